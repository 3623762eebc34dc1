// The caller's bytes read without the guard: a byte within a time, and the probe of the
// caller's terminal for ANSI. Below the sysop keys, so that the chat can use them.
#pragma once

#include <cstdint>

// The next received byte within `seconds`, or -1; ends the program when carrier is lost.
int16_t WaitByte(uint16_t seconds);
// The caller's terminal answered an ANSI cursor-position request (a local caller: true).
bool DetectAnsi();
