// Readiness as an event, as a UART's interrupt line tells the PIC: a watched descriptor makes
// the kernel send the process one signal (O_ASYNC, F_SETOWN, F_SETSIG, the descriptor in
// si_fd) when it has bytes or hangs up, and is read only after that. A flag per descriptor
// holds the readiness from the signal to the next look; it is taken just before the read, so
// one that comes between the two is never lost.
#pragma once

#include <csignal>

// Whether the machine's next interrupt point must look at everything: set by the signals'
// handlers, by a poll that saw something ready, and by a line whose state changed under the
// door (it ended, it was opened or closed), so that nothing the devices were told of a line
// outlives it. Async-signal-safe.
inline volatile sig_atomic_t pointAttention = 0;
inline void Attend() {
    pointAttention = 1;
}

// What a watch is, and what is given back when it ends.
struct ReadinessWatch {
    int fd = -1;
    int entry = -1;  // in the table the signal's handler looks in; -1: not watched
    int savedSignal = 0;
    int savedOwnerType = 0;
    int savedOwner = 0;
};

// The signal that readiness comes as, once its handler is installed; 0 (tests without
// handlers) watches nothing, and every look reads.
void UseReadinessSignal(int signal);
int ReadinessSignal();
// Watches `fd` when it can be: a socket, a pipe or a terminal that signals no one yet (one
// handed over with O_ASYNC set is left alone). False otherwise: the descriptor is then read
// at every look. Its first look reads.
bool WatchReadiness(int fd, ReadinessWatch& watch);
// The descriptor's signalling as it was before the watch; async-signal-safe.
void EndReadinessWatch(const ReadinessWatch& watch);
// Forgets the watch (the descriptor was closed, or its signalling given back).
void DropReadinessWatch(ReadinessWatch& watch);
// Whether to read now: always for a descriptor not watched; for a watched one, whether
// readiness came since the last take, which it takes.
bool TakeReadiness(const ReadinessWatch& watch);
// The next look reads again: a read got bytes and more may be behind them, or the reader
// had no room for them.
void KeepReadiness(const ReadinessWatch& watch);

// From the signal's handler, or after a poll saw `fd` ready: false when no watch has `fd`.
bool NoteReadable(int fd);
// Every watched descriptor is read at its next look (the signal queue overflowed).
void NoteAllReadable();
