// Sockets for the caller's line: a listener that waits for one caller, and a connection out
// to the BBS over TCP or a unix socket. Each call gives a descriptor or says why not.
#pragma once

#include <signal.h>

#include <cstdint>

// Why a call failed: what to tell the sysop, and the errno behind it (0: `what` says it all).
struct SocketFailure {
    const char* what = nullptr;
    int error = 0;
};

// --- a listener --------------------------------------------------------------------------------

// Binds and listens on HOST:PORT, an empty host meaning every interface; port 0 lets the
// system choose, and `boundPort` says what it chose. The listener, or -1.
int SocketListen(const char* host, uint16_t port, uint16_t& boundPort, SocketFailure& failure);

// Waits on `listener` for one caller with `waitMask` as the signal mask meanwhile, so that a
// signal it lets through ends the wait. The caller's socket (non-blocking, close-on-exec), or
// -1.
int SocketAccept(int listener, const sigset_t& waitMask, SocketFailure& failure);

// --- a connection to the BBS -------------------------------------------------------------------

// A blocking connect to the first address of HOST that answers; a caught signal ends it, and
// the addresses after it are not tried. The socket (close-on-exec, still blocking), or -1.
int SocketConnect(const char* host, uint16_t port, SocketFailure& failure);
int SocketConnectUnix(const char* path, SocketFailure& failure);

// --- options -----------------------------------------------------------------------------------

// Keys and echoes leave at once, not gathered into fewer packets; harmless off TCP.
void SetNoDelay(int fd);
