// The one raw-mode recipe for a terminal device: the caller's tty line and the sysop's
// terminal both take it.
#pragma once

#include <termios.h>

// Bytes pass untouched both ways, no signals from keys, no echo, no line editing, 8 bits
// (what cfmakeraw gives). A read returns once `minBytes` are there (0: at once).
inline void MakeRaw(termios& t, cc_t minBytes) {
    cfmakeraw(&t);
    t.c_cc[VMIN] = minBytes;
    t.c_cc[VTIME] = 0;
}
