// Guarded key input and the clock arithmetic of the call.
#pragma once

#include <cstdint>

// The next key from the local keyboard or the caller. While it waits it refreshes the
// status line, hands the sysop's function keys to SysopKey, and ends the call when the
// caller has been idle three minutes, has no time left, or has lost carrier.
uint8_t GetKey();
// Whole minutes since the door started (across midnight too).
int16_t TimeOn();
// minutesLeft less TimeOn.
int16_t TimeLeft();
// The next received byte within `seconds`, or -1; ends the program when carrier is lost.
int16_t WaitByte(uint16_t seconds);
// The caller's terminal answered an ANSI cursor-position request (a local caller: true).
bool DetectAnsi();
