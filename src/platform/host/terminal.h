// The sysop's terminal: the console's video memory drawn on the terminal the door runs in,
// and the terminal's keys decoded into BIOS keys. Used only by the machine.
#pragma once

#include <cstddef>
#include <cstdint>

// Opens the controlling terminal (or fails: headless). `fd` < 0 means /dev/tty.
// Puts it in raw mode, learns its capabilities from terminfo, clears it.
bool TerminalOpen(int fd);
bool TerminalIsOpen();
// The descriptor to wait on for keys (-1 when closed).
int TerminalInputFd();
// Draws the rows the console marks changed, the cursor and its shape; one write.
void TerminalRender();
// Reads what the terminal has sent and pushes the decoded keys (non-blocking).
// Returns false when the terminal has gone (EOF, EIO).
bool TerminalReadInput();
// A lone ESC waits this long for the rest of a sequence.
constexpr int escapeWaitMs = 30;
// Milliseconds until a pending lone ESC becomes a key (-1 when none is pending).
int TerminalPendingEscapeMs();
// After SIGWINCH: learns the new size and redraws everything.
void TerminalResized();
// Draws the last frame, puts the cursor below it, restores modes and termios.
void TerminalClose();
// From a signal handler: restores termios and the cursor with async-signal-safe calls.
void TerminalEmergencyRestore();

// --- the pure parts, for tests and fuzzing -----------------------------------------------

// Code page 437 byte -> Unicode code point (the glyphs of the PC's character ROM,
// control range included: 01h is a smiling face, 1Bh a left arrow).
uint32_t Cp437ToUnicode(uint8_t byte);
// Unicode -> code page 437 byte, or -1 when the code page has no such glyph.
int UnicodeToCp437(uint32_t codePoint);

// Terminal input bytes -> BIOS keys.
struct DecodedKey {
    char character;  // 0 for an extended key
    uint8_t scan;
};
struct KeyDecoder {
    uint8_t pending[32] = {};
    uint8_t pendingLength = 0;
};
// Feeds bytes; decoded keys go to `out` (at most `capacity`), the count is returned.
// An incomplete sequence stays pending in the decoder.
std::size_t DecodeKeys(KeyDecoder& decoder, const uint8_t* bytes, std::size_t length,
                       DecodedKey* out, std::size_t capacity);
// The pause after a pending ESC ran out: what is pending is taken as typed.
std::size_t FlushPendingKeys(KeyDecoder& decoder, DecodedKey* out, std::size_t capacity);
