// `vantrel --attach`: the sysop's own terminal as the console of a door that listens on a
// monitor socket. A program of its own in the same binary; the door's machine is not started.
#pragma once

// The key that detaches, as telnet's escape: Ctrl-].
constexpr unsigned char detachKey = 0x1D;

// Attaches to the socket at `target`, or to the one door listening in `target` when it ends in
// '/' (listing them when there are several), and relays until the sysop detaches or the door
// ends or refuses. The exit code: 0 detached or ended, 1 the connection lost, 2 nothing to
// attach to, no terminal, or the console held by another.
int RunConsoleClient(const char* target, bool force);
