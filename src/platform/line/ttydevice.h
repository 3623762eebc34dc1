// A terminal device under the caller's line: raw mode and back, the speed and format the
// UART's divisor and LCR ask for, break, the modem lines, and draining what was written.
#pragma once

#include <termios.h>

#include <cstdint>

// The modes a device had before the door changed them.
struct SavedModes {
    bool taken = false;
    termios modes{};
};

// --- modes -------------------------------------------------------------------------------------

// Saves the modes in `saved` and makes the device raw. A serial device (`serial`) also has
// carrier watched (CLOCAL off) and the call kept up when it closes (HUPCL off).
bool TtyEnterRaw(int fd, SavedModes& saved, bool serial);
// The saved modes back; async-signal-safe.
void TtyRestore(int fd, const SavedModes& saved);
// Speed (the standard rate nearest `speed`; none when 0), word length, parity and stop bits
// from LCR.
void TtySetFormat(int fd, int32_t speed, uint8_t lcr);
void TtySetBreak(int fd, bool on);
// Waits at most `ms` until what was written has left the device.
void TtyDrain(int fd, int64_t ms);

// --- modem lines -------------------------------------------------------------------------------

// Whether the device reports modem lines (a pty has none).
bool TtyHasModemLines(int fd);
// DCD and CTS; each true when the lines cannot be read.
bool TtyCarrier(int fd);
bool TtyClearToSend(int fd);
void TtySetModemLines(int fd, bool dtr, bool rts);
