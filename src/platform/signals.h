// Signals: the handlers for a stop, a resize, a descriptor's readiness and a crash; the
// self-pipe that wakes a poll a signal lands just before; the wait in poll() that a signal
// always ends; and the sysop's terminal watched for the readiness it signals.
#pragma once

#include <poll.h>

#include <csignal>
#include <cstdint>

// --- the handlers ----------------------------------------------------------------------------
// Installs them (MachineStart does): SIGTERM, SIGHUP, SIGINT and SIGQUIT stop the door at its
// next interrupt point, SIGWINCH redraws, a readiness marks its descriptor, a crash puts the
// terminals back. Tests call this in a child process of their own.
void CatchSignals();
// What the stop signals' handler does (async-signal-safe); tests call it for a signal.
void RequestStop(int signal);
// A stop signal came and the door has not yet ended for it.
bool StopSignalPending();
// The stop signal that came (SIGTERM, SIGHUP, ...); 0 while none has.
int PendingStopSignal();
// Whether SIGWINCH came since the last take, which it takes.
bool TakeResize();
// Tests (MachineTestMode): no stop and no resize has come.
void ForgetPendingSignals();

// --- waiting ---------------------------------------------------------------------------------
// Waits in poll() for terminal or line input, at most `micros`; a caught signal ends the
// wait however late in it, or however early before it, it came. True when a signal ended it.
bool WaitForInput(int64_t micros);
// The self-pipe's read end, for another poll to wait on too; -1 before the handlers are in.
int WakePipeFd();
// What the handlers wrote in the self-pipe, taken so that the next poll waits again; whether a
// signal had written any.
bool TakeWake();
// What a poll saw ready (a hang-up of a terminal or pty sends no signal) is read next.
void NoteReady(const pollfd* waits, int count);

// --- the sysop's terminal's readiness ----------------------------------------------------------
// Whether the terminal's keys are to be read now: it signalled them since the last take, which
// this takes. The watch follows TerminalInputFd: made at the first look, and again once it is
// another descriptor or back from a program; a descriptor that cannot be watched reads always.
bool TerminalSignalled();
// The next look reads again: the keyboard had no room for all that was there.
void KeepTerminalSignalled();
// Before the terminal closes or goes to a program: the keys typed there are not the door's.
void StopFollowingTerminal();
