#include "platform/machine.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/callerfiles.h"
#include "platform/haltrequest.h"
#include "platform/host/readiness.h"
#include "platform/host/report.h"
#include "platform/host/syscalls.h"
#include "platform/line/line.h"
#include "platform/line/lineoptions.h"
#include "platform/model/bus.h"
#include "platform/model/clock.h"
#include "platform/model/console.h"
#include "platform/model/cpu.h"
#include "platform/model/keyboard.h"
#include "platform/model/pic.h"
#include "platform/model/uart.h"
#include "platform/notices.h"
#include "platform/signals.h"
#include "platform/sysop/keys.h"
#include "platform/sysop/monitor.h"
#include "platform/sysop/terminal.h"

int pointsBeforeRound = 1;

namespace {

// The cards' line side is the caller's line, wired before anything runs: the models know no
// transport.
constexpr UartLineSide callerLine{LinePortsServed, LinePortsToAsk, LineReceive,
                                  LineSend,        LineModem,      LineConfigure};
const bool uartWired = (UartWireLineSide(callerLine), true);
static_assert(uartLineCarrier == lineCarrier && uartLineCts == lineCts,
              "the cards read the line's modem bits as the line gives them");

}  // namespace
uint64_t pointActivity = 0;

namespace {

// The line is read at every 64th interrupt point while the door is busy (SendByte polls
// the UART several times a byte; a read of the socket each time would cost more than
// the byte), and at once when the door waits. When every line signals its input and its
// hang-up and nothing waits in a receiver, what arrives comes with a signal anyway, and the
// next point looks at once: then only at every 4096th, a few hundred bytes of a screen.
constexpr int lineServicePoints = 64;
constexpr int signalledLineServicePoints = 4096;

// How long a wait for a lock sleeps between tries: a save holds the lock for a few
// milliseconds, and a try costs one system call.
constexpr int64_t lockRetryMicros = 10000;

struct Machine {
    int argumentCount = 0;
    char** arguments = nullptr;
    bool testMode = false;
    int idleStreak = 0;
    bool signalHalted = false;
    int stopSignal = 0;           // the signal that ended the door; 0 while none has
    bool stopsHeld = false;       // a file operation and its log line are under way
    uint64_t lastActivity = 0;    // pointActivity as the last round saw it
    uint32_t lastKeysPushed = 0;  // the keyboard's count, as the last interrupt point saw it
    uint32_t lastBytesRead = 0;   // the UARTs' count of received bytes read, likewise
    int pointsSinceService = 0;
    int roundPace = 1;  // pointsBeforeRound as the last round set it
    // As the last service of the line found: every line signals its input and nothing waits in
    // a receiver. Until it changes, a wait needs no look at the line, and a busy door one at
    // every signalledLineServicePoints. Wiring a line, a signal and a poll all bring a service.
    bool linesSignal = false;
    bool servicedAtEveryPoint = true;  // on a virtual clock
    unsigned wiredPorts = 0;           // bit n-1: COMn named by --line= or --comN=
    bool consoleAuto = false;          // --console=auto: a console only for a call the door owns
};
Machine machine;

void Sleep(int64_t micros) {
    WaitForInput(micros);
}

// A start-up failure of the machine, for whoever started the door (never for a caller).
[[noreturn]] void FailStart(const char* format, const char* what, const char* why) {
    char line[2 * 4096];
    std::snprintf(line, sizeof line, format, what, why);
    std::size_t length = std::strlen(line);
    if (length > 0 && line[length - 1] == '\n') line[length - 1] = '\0';
    Report(line);
    std::exit(2);
}

void EnterDirectory(const char* directory) {
    if (directory == nullptr) return;
    if (SysChdir(directory) != 0) {
        FailStart("vantrel: --dir=%s: cannot enter it (%s)\n", directory, std::strerror(errno));
    }
}

// While a listen: line waits for its caller: on the sysop's console, and on standard error
// for whoever started the door (the console's report goes there too when no terminal shows it).
void ShowWaiting(const char* waiting) {
    ConsoleReport(waiting);
    FlushConsole();
    if (TerminalIsOpen() && ReportOutput() >= 0 && isatty(STDERR_FILENO) == 0) {
        std::fprintf(stderr, "%s\n", waiting);
        std::fflush(stderr);
    }
}

// The terminal's keys, read when it signalled them (TerminalSignalled), or while a lone ESC
// waits for its pause to pass. What the keyboard had no room for is still in the tty: looked
// for again at the next point. False when the terminal has gone.
bool ReadTerminal() {
    if (!TerminalSignalled() && TerminalPendingEscapeMs() < 0) return true;
    bool open = TerminalReadInput();
    if (KeyboardRoom() <= static_cast<int>(keyPendingLimit) + 1) KeepTerminalSignalled();
    return open;
}

void CloseTerminal() {
    StopFollowingTerminal();
    TerminalClose();
    SetConsoleShown(false);
}

// Whether anything the door would wait for happened since the last interrupt point.
bool TakeActivity() {
    uint32_t keys = KeysPushed();
    uint32_t bytes = UartBytesRead();
    bool active = pointActivity != machine.lastActivity || keys != machine.lastKeysPushed ||
                  bytes != machine.lastBytesRead;
    machine.lastActivity = pointActivity;
    machine.lastKeysPushed = keys;
    machine.lastBytesRead = bytes;
    return active;
}

void ResetHardware(bool mono) {
    BusReset();
    CpuReset();
    PicReset();
    UartReset();
    ConsoleReset(mono);
}

}  // namespace

void FlushOutput() {
    LineFlushAll();
    FlushConsole();
}

void LoseTerminal() {
    LoseKeyboardSource();
    CloseTerminal();
}

void SetDoorArguments(int count, char** arguments) {
    machine.argumentCount = count;
    machine.arguments = arguments;
}

int ParamCount() {
    return machine.argumentCount;
}

const char* ParamStr(int index) {
    if (index < 1 || index > machine.argumentCount) return "";
    return machine.arguments[index - 1];
}

void MachineStart(const MachineOptions& options) {
    tzset();  // the time zone is read now, not on the first clock read
    machine.testMode = false;
    machine.wiredPorts = options.wiredPorts;
    ResetHardware(options.mono);
    ClearKeyboard();
    SetReportOutput(StandardErrorCarriesCaller(NamedCallerFiles()) ? -1 : STDERR_FILENO);
    SetReportConfiguration(ParamStr(1));
    EnterDirectory(options.directory);
    CallerFiles callers = NamedCallerFiles();  // a device path named relative to --dir
    // A door whose caller a host hands over never asks the terminal anything unless told to:
    // the terminal it inherited is the host's (a daemon's, started from a shell), and keys
    // typed there are not the sysop's.
    bool handed = HostHandsCaller();
    machine.consoleAuto = options.console == ConsoleMode::Auto;
    bool asks = options.console == ConsoleMode::Tty || (machine.consoleAuto && !handed);
    const char* terminalRefusal = asks ? ConsoleRefusal(callers) : nullptr;
    bool shown = false;
    switch (ChooseConsole(options.console, handed, terminalRefusal != nullptr)) {
        case ConsoleChoice::Open:
            shown = TerminalOpen(-1);
            if (!shown && options.console == ConsoleMode::Tty) {
                FailStart("vantrel: --console=%s, but %s\n", "tty",
                          "there is no terminal to show it on");
            }
            break;
        case ConsoleChoice::Refuse:
            FailStart("vantrel: --console=%s, but %s\n", "tty", terminalRefusal);
        case ConsoleChoice::Headless:
            break;
    }
    SetConsoleShown(shown);
    // Headless, no one sits at the keyboard: a read that would wait for a key ends instead.
    if (!shown) SetKeyboardEnded(true);
    CatchSignals();
    WireDefaultDevices(options.wiredPorts);
    bool opened = PrepareLines();
    while (opened && LineWaitingMessage() != nullptr) {
        // Nothing reads the keys while the door waits for its caller: Ctrl-C at the console
        // is to end the wait as SIGINT does, from the moment the wait is shown.
        TerminalKeySignals(true);
        ShowWaiting(LineWaitingMessage());
        opened = AcceptLines();
        TerminalKeySignals(false);
    }
    if (!opened) {
        // The reason went to standard error after the last frame: the terminal is left with
        // the cursor below it, so the waiting message and the reason both stay in sight.
        TerminalCloseInPlace();
        std::exit(2);
    }
    if (options.monitor != nullptr) {
        MonitorStart(options.monitor);  // refused, the call goes on without it
        std::atexit(MonitorClose);      // std::exit() on any path still removes it
    }
}

void MachineNodeKnown(int node) {
    SetReportNode(node);
    if (MonitorWaitsForNode()) MonitorOpenForNode(node);
}

void MachineStop() {
    FlushOutput();
    CloseLines();
    CloseTerminal();
    MonitorClose();
}

void MachineTestMode(bool mono) {
    machine = Machine{machine.argumentCount, machine.arguments, true};
    ResetReports();
    ForgetPendingSignals();
    ResetHardware(mono);
    ClearKeyboard();
    machine.lastKeysPushed = KeysPushed();  // keys of earlier tests are no news
    machine.lastBytesRead = UartBytesRead();
    machine.lastActivity = pointActivity;  // nor their ports written
    SetKeyboardEnded(true);                // a test whose script runs out ends rather than hangs
    UseVirtualClock(LocalMicros(1997, 3, 7, 9, 5, 3));
    ForgetFineClockReads();
    machine.servicedAtEveryPoint = true;
    machine.pointsSinceService = 0;
    ClearMachineNotices();  // nor the notices an earlier test left for the log
    pointsBeforeRound = 1;
    pointAttention = 0;
}

void ServiceLineAtEveryPoint(bool every) {
    machine.servicedAtEveryPoint = every;
}

bool ComPortWiredByOption(int com) {
    return com >= 1 && com <= 4 && (machine.wiredPorts & (1u << (com - 1))) != 0;
}

bool MachineHasConsole() {
    return machine.testMode || ConsoleShown() || MonitorListening() || MonitorWaitsForNode();
}

void SetPortsWiredByOption(unsigned wiredPorts) {
    machine.wiredPorts = wiredPorts;
}

bool WireInheritedLine(int com, int fd) {
    if (fd < 0) return false;
    struct stat status {};
    if (fstat(fd, &status) != 0) return false;
    bool terminal = isatty(fd) != 0;
    if (!S_ISSOCK(status.st_mode) && !terminal) return false;
    // A host that hands the door its caller's descriptor started the door for that caller:
    // under --console=auto the terminal the door found is the host's, and is let go untouched.
    if (machine.consoleAuto && TerminalIsOpen() && !TerminalIsRemote()) {
        StopFollowingTerminal();
        TerminalWithdraw();
        SetConsoleShown(false);
        SetKeyboardEnded(true);
    }
    // The sysop watches on that terminal: the caller's bytes must never reach it as keys, nor
    // the door's screens for the caller be drawn over the sysop's.
    if (terminal && TerminalIsOpen() && IsConsoleTerminal(fd)) return false;
    LineSpec spec;
    spec.kind = LineKind::Fd;
    spec.fd = fd;
    return WireLineNow(com, spec);
}

void FlushConsole() {
    if (TerminalIsOpen()) {
        TerminalRender();
    } else {
        bool bell = false;
        TakeConsoleChanges(bell);
    }
}

PumpChoice ChoosePumpAction(const PumpSeen& seen) {
    PumpAction busy = seen.waiting ? PumpAction::Flush : PumpAction::Run;
    if (seen.activity) return {busy, 0};
    int streak = seen.idleStreak + 1;
    if (streak < idlePointsBeforeSleep) return {busy, streak};
    // The door is polling: sleep until input arrives or the clock ticks.
    return {seen.virtualClock ? PumpAction::Skip : PumpAction::Sleep, 0};
}

// --- the round of an interrupt point, step by step ----------------------------------------
namespace {

// The points passed since the last round, this one included: the busy ones only counted.
int PointsPassed() {
    int passed = machine.roundPace - pointsBeforeRound;
    return passed < 1 ? 1 : passed;
}

// Whether a signal or a poll asked for a look since the last round. Taken before the looks:
// what comes during them is for the next round.
bool TakeAttention() {
    bool attention = pointAttention != 0;
    pointAttention = 0;
    return attention;
}

// A resize redraws the terminal; a stop ends the door here.
void NoticeSignals() {
    if (TakeResize()) TerminalResized();
    if (StopSignalPending() && !machine.signalHalted && !machine.stopsHeld && !InHandler()) {
        // Ended from outside (SIGTERM, SIGHUP, Ctrl-C from another program): the caller's
        // line is dropped and the door ends as the sysop's F9 would. Never inside a file
        // operation, which has no interrupt points, nor inside an interrupt handler, nor
        // while the door holds stops until an operation and its log line agree.
        machine.signalHalted = true;
        machine.stopSignal = PendingStopSignal();
        LineHangUpAll();
        Halt(0);
    }
    // A stop held back is looked at again at every round until it is acted on.
    if (StopWaitsToEnd()) pointAttention = 1;
}

// The console's keys are read when its descriptor signalled them, a local terminal's or an
// attached console's alike: a busy door's points cost no read of it.
void ReadConsole() {
    if (TerminalIsOpen() && !ReadTerminal()) LoseTerminal();
}

// The --monitor socket: a client to take in, or a hello come.
void ServiceMonitor() {
    if (MonitorReady()) MonitorService();
}

int LineServicePace() {
    return machine.linesSignal ? signalledLineServicePoints : lineServicePoints;
}

// The line: at once when a descriptor signalled, else at the line's pace (on a virtual clock,
// in tests, at every point). A door that waits has it served at once unless every line tells
// of its input by itself and nothing waits in a receiver: then a wait costs no look at the
// line. Returns the line's pace from here on.
int ServiceLine(bool waiting, bool attention, int passed, bool everyPoint) {
    machine.pointsSinceService += passed;
    bool asked = waiting && !machine.linesSignal;
    if (asked || attention || machine.pointsSinceService >= LineServicePace() || everyPoint) {
        machine.pointsSinceService = 0;
        if (UartService() > 0) NoteActivity();
        machine.linesSignal = LinePortsToAsk() == 0 && !UartAwaitsService();
    }
    return LineServicePace();
}

// An interrupt the PIC latched runs its handler now, as a real IRQ between two instructions.
void DeliverInterrupts() {
    if (PicHasRequests()) DispatchInterrupts();
}

// Whether the round saw something new; from then on, what the door reads of the clock tells
// when a wait can end.
bool TakeNews() {
    bool active = TakeActivity();
    if (active) ForgetFineClockReads();
    return active;
}

// A busy door short of idlePointsBeforeSleep points in a row with nothing new carries on: its
// next round comes at the line's pace, or once the idle count needs it, and the first round
// after a busy stretch counts every point since it as idle (so the door sleeps after at least
// idlePointsBeforeSleep of them, never before). False when the door waits or the count is
// full: the pump then chooses.
bool PaceBusyRound(bool waiting, bool active, int before, bool everyPoint, int servicePace) {
    int streak = active ? 0 : before + 1;
    if (waiting || streak >= idlePointsBeforeSleep) return false;
    machine.idleStreak = streak;
    int pace = everyPoint ? 1 : servicePace - machine.pointsSinceService;
    if (!active && idlePointsBeforeSleep - streak < pace) pace = idlePointsBeforeSleep - streak;
    machine.roundPace = pace < 1 ? 1 : pace;
    pointsBeforeRound = machine.roundPace;
    return true;
}

// What ChoosePumpAction chose, done. After a wait, flush or sleep the next point looks again.
void CarryOut(const PumpChoice& choice) {
    machine.idleStreak = choice.idleStreak;
    machine.roundPace = 1;
    pointsBeforeRound = 1;
    switch (choice.action) {
        case PumpAction::Run:
            break;
        case PumpAction::Flush:
            FlushOutput();
            break;
        case PumpAction::Sleep:
            // Until what the door read of the clock as it polled can change, at most a tick
            // while a line must be asked: a key, a byte, a hang-up or a signal ends it at once.
            FlushOutput();
            Sleep(TakeMicrosToClockChange(!machine.linesSignal));
            break;
        case PumpAction::Skip:
            FlushOutput();
            AdvanceVirtualClock(TakeMicrosToClockChange(!machine.linesSignal));
            break;
    }
}

}  // namespace

void InterruptPointRound(bool waiting) {
    int passed = PointsPassed();
    bool attention = TakeAttention();
    NoticeSignals();
    ReadConsole();
    ServiceMonitor();
    bool everyPoint = machine.servicedAtEveryPoint && ClockIsVirtual();
    int servicePace = ServiceLine(waiting, attention, passed, everyPoint);
    DeliverInterrupts();
    bool active = TakeNews();
    int before = active ? 0 : machine.idleStreak + passed - 1;
    if (PaceBusyRound(waiting, active, before, everyPoint, servicePace)) return;
    CarryOut(ChoosePumpAction({waiting, active, before, ClockIsVirtual()}));
}

int StopSignal() {
    return machine.stopSignal;
}

void HoldStops(bool held) {
    machine.stopsHeld = held;
}

bool StopWaitsToEnd() {
    return StopSignalPending() && !machine.signalHalted;
}

bool MachineInTestMode() {
    return machine.testMode;
}

void MachineWaitUntil(int64_t until) {
    for (;;) {
        InterruptPoint(false);
        FlushOutput();
        int64_t left = until - ClockNow();
        if (left <= 0) return;
        Sleep(left);
    }
}

int MachineWaitForLock(int fd, int64_t until) {
    for (;;) {
        if (SysFlock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno != EWOULDBLOCK) return -1;
        // A blocking flock would see neither the stop signals nor the caller's line: the
        // wait is the pump's, and a stop ends the door here.
        InterruptPoint(true);
        int64_t left = until - ClockNow();
        if (left <= 0) {
            errno = EWOULDBLOCK;
            return -1;
        }
        int64_t nap = left < lockRetryMicros ? left : lockRetryMicros;
        // The holder is another process, on the host's time: a virtual clock moves on by
        // the sleep, and the sleep is real all the same.
        Sleep(nap);
        if (ClockIsVirtual()) AdvanceVirtualClock(nap);
    }
}
