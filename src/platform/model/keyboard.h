// The BIOS keyboard buffer: keys, each a character and a scan code, pushed by the sysop's
// terminal (or a test) and taken by the door's keyboard calls.
#pragma once

#include <cstdint>
#include <string_view>

// Scan codes of the keys the door and the machine name.
constexpr uint8_t scanF1 = 0x3B;
constexpr uint8_t scanF6 = 0x40;
constexpr uint8_t scanF7 = 0x41;
constexpr uint8_t scanF9 = 0x43;
constexpr uint8_t scanF10 = 0x44;
constexpr uint8_t scanHome = 0x47;
constexpr uint8_t scanUp = 0x48;
constexpr uint8_t scanPgUp = 0x49;
constexpr uint8_t scanLeft = 0x4B;
constexpr uint8_t scanRight = 0x4D;
constexpr uint8_t scanEnd = 0x4F;
constexpr uint8_t scanDown = 0x50;
constexpr uint8_t scanPgDn = 0x51;
constexpr uint8_t scanIns = 0x52;
constexpr uint8_t scanDel = 0x53;
constexpr uint8_t scanAltD = 0x20;

struct KeyStroke {
    char character = 0;  // 0 for an extended key
    uint8_t scan = 0;
};

// The scan code of Alt with a letter a-z (either case); 0 for anything else.
uint8_t AltLetterScan(char letter);

// --- what the terminal and tests feed in ---------------------------------------------------
// A key: `character` 0 for an extended key with `scan`. Dropped when the buffer is full.
void PushKey(char character, uint8_t scan = 0);
void PushKeys(std::string_view characters);
// How many more keys the buffer takes; the terminal reads no more bytes than that, so a
// paste waits in the terminal rather than being lost.
int KeyboardRoom();
// Every key the buffer took since the program started; a clear does not set it back. The
// machine compares it between interrupt points to see that a key came.
uint32_t KeysPushed();
// Empties the buffer and forgets a held scan code; the keyboard has a source again.
void ClearKeyboard();
// The keyboard has no source left (the terminal closed, or a test's script ran out):
// a read that would wait for ever ends the program instead.
void SetKeyboardEnded(bool ended);
bool KeyboardEnded();
// The keyboard lost the source it had (the sysop's terminal hung up, an attached console
// detached): it is ended, and the count of such losses moves on.
void LoseKeyboardSource();
// How many times the keyboard has lost its source since the program started (a clear does not
// set it back): a wait that only the sysop's key can end notes it, and ends as that key would
// once it has moved on.
uint32_t KeyboardSourcesLost();

// --- what the keyboard calls take out -------------------------------------------------------
bool KeyInBuffer();
// The oldest key; only when KeyInBuffer().
KeyStroke TakeKey();
// The second half of an extended key: a read gave its 0, the next read gives this scan code.
void HoldScan(uint8_t scan);
bool ScanHeld();
uint8_t TakeHeldScan();
