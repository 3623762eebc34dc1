// The machine as a whole: options, start and stop, the sysop's terminal, test mode, and
// the pump: the interrupt points where it services the outside world, and its waits. Its
// signals are in platform/signals.h, a program run on the sysop's terminal in
// platform/child.h; what the pump keeps to skip work, and what makes each fresh again, is
// listed in doc/internals.md ("What the machine keeps").
#pragma once

#include <cstdint>

#include "platform/host/readiness.h"
#include "platform/model/pic.h"
#include "platform/options.h"

// Interrupt points in a row that found nothing new before the machine sleeps: a door that
// polls (a key wait, a CTS or XOFF wait) passes them in microseconds, while output (every
// byte is a port write) and input reset the count.
constexpr int idlePointsBeforeSleep = 32;

// The door's command line: argument 1 onwards, as DOS's ParamStr gave it.
void SetDoorArguments(int count, char** arguments);
int ParamCount();
const char* ParamStr(int index);  // 1-based; "" past the end

// --- start and stop -------------------------------------------------------------------------
// Enters --dir, starts the console on the sysop's terminal (or headless) and installs the
// handlers that put the terminal back on every way out. Allocates what it needs here, never
// later. The console is never on a terminal that carries a caller's line, nor on one the
// door is not in the foreground of; standard error gets nothing when it carries a caller.
void MachineStart(const MachineOptions& options);
// Draws the last frame, leaves it visible with the cursor below it, restores the terminal.
void MachineStop();
// The door has read its drop file and knows its node: a `--monitor=DIR/` socket (node<N>.sock)
// opens now. One that will not open ends the door with exit code 2, the reason on standard
// error.
void MachineNodeKnown(int node);
// Tests: virtual clock, headless console, scripted keyboard, no signal handlers.
void MachineTestMode(bool mono = false);
// Whether MachineTestMode set the machine up (until MachineStart).
bool MachineInTestMode();
// On a virtual clock the caller's line is serviced at every interrupt point, so that a test
// stepping the UART sees a byte at the next port access. False (until the next
// MachineTestMode) services it as at run time: every 64th point while busy (4096th while every
// line signals its input), at once when the door waits or a line signalled. A caller's input
// fed whole and read through key waits needs no more, and each byte sent then costs less.
void ServiceLineAtEveryPoint(bool every);

// --- the caller's line, once the door knows where its caller is -------------------------------
// Whether COMn (1-4) was given its line by a machine option (--line= or --comN=): the sysop's
// wiring, which a drop file never overrides.
bool ComPortWiredByOption(int com);
// Whether a sysop can be at the door's console: a terminal shows it, or a --monitor socket is
// there for one to attach (in test mode the scripted keyboard stands for it). Headless without
// a monitor, no key from the console ever comes.
bool MachineHasConsole();
// Tests: the ports to count as named by a machine option (bit n-1: COMn).
void SetPortsWiredByOption(unsigned wiredPorts);
// Puts COMn's line on an inherited descriptor, raw, after the machine has started and before
// the door opens the port. False, and the port keeps the line it had, when `fd` is not an
// open socket or terminal, is the sysop's own terminal, or will not open.
bool WireInheritedLine(int com, int fd);

// --- stops from outside ----------------------------------------------------------------------
// A stop signal (platform/signals.h) ends the door at the next interrupt point that may end it.
// The signal (SIGTERM, SIGHUP, ...) that ended the door at an interrupt point; 0 while none.
int StopSignal();
// While held, a stop signal waits: the door holds stops from the start of a file operation
// until its log line is written, so that a stop never leaves the one without the other.
// Released, the next interrupt point ends the door.
void HoldStops(bool held);
// A stop signal came and the door has not yet ended for it: held, or come inside an interrupt
// handler or while a program runs.
bool StopWaitsToEnd();

// --- interrupt points -----------------------------------------------------------------------
// What the next interrupt points need to know without a look at the devices: a signal came
// (a stop, a resize, a descriptor's readiness) or a poll saw something ready, so the next
// point does the whole round; and how many busy points may still pass before one does it
// anyway (the line's pace, the idle count). A point is passed by every port access, so the
// common one is these two words.
extern int pointsBeforeRound;
// The whole round of an interrupt point (below); InterruptPoint's slow side. Its steps, in
// order: the points passed since the last round counted and the attention taken; signals
// noticed (a resize redraws, a stop ends the door); the console's keys read; the monitor
// served; the line serviced, when asked or at its pace; latched interrupts delivered; the
// round's news taken; then a busy door carries on, paced to its next round, and a door that
// waits or has polled long enough runs, flushes, sleeps or skips as ChoosePumpAction says.
void InterruptPointRound(bool waiting);

// An interrupt point: input from the terminal is decoded into keys, the line is serviced,
// interrupts are delivered, signals are noticed. `waiting` says the door found nothing to
// do: what it sent and drew goes out. After idlePointsBeforeSleep points in a row with
// nothing new, the machine sleeps until input or the next clock tick (the next second while
// the door reads the clock no finer than that and every line signals). A busy point with
// nothing signalled and no interrupt latched only counts, until the round is due.
inline void InterruptPoint(bool waiting) {
    if (--pointsBeforeRound > 0 && !waiting && pointAttention == 0 && !PicHasRequests()) return;
    InterruptPointRound(waiting);
}
// Draws what changed on the sysop's terminal now.
void FlushConsole();
// Everything the door has sent or drawn goes out now.
void FlushOutput();
// The console has gone (the terminal hung up, the client detached): the door runs on
// headless, as one that never had a console.
void LoseTerminal();
// Something happened that a polling door would wait for (a port written): the machine
// does not sleep at the next interrupt points.
extern uint64_t pointActivity;
inline void NoteActivity() {
    ++pointActivity;
}
// Interrupt points and sleeps, output flushed, until the clock reaches `until` (local
// microseconds): Delay on the real clock.
void MachineWaitUntil(int64_t until);
// The exclusive flock on `fd`, tried at once and again after each interrupt point and sleep
// until the clock reaches `until` (local microseconds): 0 once it is held; -1 with errno
// EWOULDBLOCK when another process still holds it then, or with the failed call's errno.
// A stop that arrives meanwhile ends the door at an interrupt point, the lock not taken.
int MachineWaitForLock(int fd, int64_t until);

// --- what an interrupt point does once it has serviced the devices (pure) ---------------
enum class PumpAction : uint8_t {
    Run,    // carry on at once
    Flush,  // write out what the door sent and drew, then carry on
    Sleep,  // write out, then wait in poll() for input, at most until the next tick or second
    Skip,   // write out, then move the virtual clock on to its next tick or second
};

struct PumpSeen {
    bool waiting = false;       // the door found nothing to do
    bool activity = false;      // a port written, a key or a received byte since the last point
    int idleStreak = 0;         // the points in a row before this one that saw nothing new
    bool virtualClock = false;  // time moves only when the machine moves it
};

struct PumpChoice {
    PumpAction action = PumpAction::Run;
    int idleStreak = 0;  // what the next point starts counting from
};

PumpChoice ChoosePumpAction(const PumpSeen& seen);
