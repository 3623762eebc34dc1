// The sysop's terminal: the console's video memory drawn on the terminal the door runs in,
// and the terminal's keys decoded into BIOS keys. Used only by the machine.
#pragma once

#include <cstddef>
#include <cstdint>

// A lone ESC waits this long for the rest of a sequence.
constexpr int escapeWaitMs = 30;

// --- opening and closing -------------------------------------------------------------------

// Opens the controlling terminal (or fails: headless). `fd` < 0 means /dev/tty.
// Puts it in raw mode, learns its capabilities from terminfo, clears it.
bool TerminalOpen(int fd);
bool TerminalIsOpen();
// An attached console: the terminal is the connection `fd` of the client (`--attach`), which
// said its TERM and size; frames carry its keys and what it is to show. False when a terminal
// is open already. The descriptor is the terminal's from now on.
bool TerminalAttach(int fd, const char* term, int rows, int columns);
bool TerminalIsRemote();
// As TerminalClose, and an attached console is told `why` it is over.
void TerminalDetach(const char* why);
// Draws the last frame, puts the cursor below it, restores modes and termios.
void TerminalClose();
// As TerminalClose, but the cursor stays where others' writes after the last frame left it
// (at the start of its row): what they wrote stays in sight.
void TerminalCloseInPlace();
// Lets a local terminal go as it was found, having drawn nothing on it when no frame has been
// drawn yet (a door whose caller turned out to be handed over by its host).
void TerminalWithdraw();
// From a signal handler: restores termios and the cursor with async-signal-safe calls.
void TerminalEmergencyRestore();
// While the machine waits outside the pump, where no key is read: on, the terminal's Ctrl-C
// raises SIGINT (nothing flushed, the other signal keys off); off, every byte is a key again.
void TerminalKeySignals(bool on);
// For a program the sysop runs on it: the last frame drawn, then the terminal as the door
// found it (its own modes, cursor visible, attributes reset); the door reads no key meanwhile.
void TerminalHandOver();
// Taken again after that program: raw once more, cleared, and redrawn whole at the next frame.
void TerminalTakeBack();
// The terminal's descriptor (-1 when closed), to give its foreground to that program.
int TerminalFd();
// While a program runs on a pty for an attached console: its output sent on as it is, and
// the console's keys for it (at most `capacity`; 0 when none now, -1 when the console has
// gone); `resized` says the console took a new size (TerminalSize).
void TerminalRelay(const char* bytes, std::size_t length);
int TerminalReadRelayed(uint8_t* keyBytes, std::size_t capacity, bool& resized);
void TerminalSize(int& rows, int& columns);

// --- drawing -------------------------------------------------------------------------------

// Draws the rows the console marks changed, the cursor and its shape; one write.
void TerminalRender();
// After SIGWINCH: learns the new size and redraws everything.
void TerminalResized();

// --- keys ----------------------------------------------------------------------------------

// The descriptor to wait on for keys (-1 when closed).
int TerminalInputFd();
// Reads what the terminal has sent and pushes the decoded keys (non-blocking).
// Returns false when the terminal has gone (EOF, EIO).
bool TerminalReadInput();
// Milliseconds until a pending lone ESC becomes a key (-1 when none is pending).
int TerminalPendingEscapeMs();
