#include "platform/machine.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>

#include "platform/callerfiles.h"
#include "platform/haltrequest.h"
#include "platform/host/consolepty.h"
#include "platform/host/dirwatch.h"
#include "platform/host/keys.h"
#include "platform/host/line.h"
#include "platform/host/lineoptions.h"
#include "platform/host/monitor.h"
#include "platform/host/readiness.h"
#include "platform/host/report.h"
#include "platform/host/syscalls.h"
#include "platform/host/terminal.h"
#include "platform/model/bus.h"
#include "platform/model/clock.h"
#include "platform/model/console.h"
#include "platform/model/cpu.h"
#include "platform/model/keyboard.h"
#include "platform/model/pic.h"
#include "platform/model/uart.h"

int pointsBeforeRound = 1;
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
    bool servicedAtEveryPoint = true;        // on a virtual clock
    unsigned wiredPorts = 0;                 // bit n-1: COMn named by --line= or --comN=
    bool childTakesForegroundFirst = false;  // tests: ChildTakesForegroundFirst
    bool consoleAuto = false;  // --console=auto: a console only for a call the door owns
};
Machine machine;

volatile sig_atomic_t pendingStop = 0;
volatile sig_atomic_t pendingResize = 0;

// The sysop's terminal signals its keys as the caller's line does (platform/host/readiness.h).
ReadinessWatch terminalWatch;
int terminalWatched = -2;  // the descriptor watched, or -2 before the first look

// The self-pipe: a signal that lands between the door's look at pendingStop and the poll()
// of a pause would otherwise wait for the pause to end. The handler writes a byte, the poll
// waits on the read end too, and so always wakes.
int wakeRead = -1;
int wakeWrite = -1;
volatile sig_atomic_t wakeWritten = 0;  // a byte may be in the pipe: a readiness writes none

void Wake() {
    if (wakeWrite < 0) return;
    int saved = errno;
    wakeWritten = 1;
    char byte = 0;
    // A full pipe already wakes the poll: the byte is not needed.
    [[maybe_unused]] ssize_t ignored = write(wakeWrite, &byte, 1);
    errno = saved;
}

void OnStopSignal(int signal) {
    RequestStop(signal);
    Wake();
}
void OnResize(int) {
    pendingResize = 1;
    Attend();
    Wake();
}

// A descriptor has bytes or hung up: it is read at the next look. The poll the machine sleeps
// in is woken by the signal itself (EINTR), and a readiness just before it shows there as
// POLLIN: no byte in the self-pipe is needed.
void OnReadiness(int signal, siginfo_t* info, void*) {
    bool band =
        signal == ReadinessSignal() && info->si_code >= POLL_IN && info->si_code <= POLL_HUP;
    if (band && info->si_code == POLL_OUT) return;         // room to write: nothing waits for it
    if (band && NoteDirectoryChange(info->si_fd)) return;  // no line to read
    // SIGIO: the queue of readiness signals overflowed, which descriptor is unknown.
    if (!band) NoteDirectoryDoubt();
    if (!band || !NoteReadable(info->si_fd)) NoteAllReadable();
    Attend();
}

void OpenWakePipe() {
    if (wakeRead >= 0) return;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    wakeRead = ends[0];
    wakeWrite = ends[1];
}

// What the handlers wrote, taken so that the next poll waits again; whether there was any.
bool DrainWakePipe() {
    char bytes[64];
    bool any = false;
    while (read(wakeRead, bytes, sizeof bytes) > 0) any = true;
    return any;
}

void OnCrash(int signal) {
    EndReadinessWatch(terminalWatch);
    TerminalEmergencyRestore();
    LineEmergencyRestore();
    MonitorEmergencyRemove();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void OnTerminate() {
    EndReadinessWatch(terminalWatch);
    TerminalEmergencyRestore();
    LineEmergencyRestore();
    MonitorEmergencyRemove();
    std::abort();
}

void InstallSignals() {
    OpenWakePipe();
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = OnStopSignal;
    for (int s : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) sigaction(s, &action, nullptr);
    action.sa_handler = OnResize;
    sigaction(SIGWINCH, &action, nullptr);
    action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &action, nullptr);
    struct sigaction ready {};
    sigemptyset(&ready.sa_mask);
    ready.sa_sigaction = OnReadiness;
    ready.sa_flags = SA_SIGINFO | SA_RESTART;
    sigaction(SIGRTMIN, &ready, nullptr);
    sigaction(SIGIO, &ready, nullptr);
    UseReadinessSignal(SIGRTMIN);
    UseDirectoryWatch(SIGRTMIN);
    action.sa_handler = OnCrash;
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(s, &action, nullptr);
    std::set_terminate(OnTerminate);
}

void Sleep(int64_t micros) {
    WaitForInput(micros);
}

// Everything the door has sent or drawn goes out now.
void FlushOutput() {
    LineFlushAll();
    FlushConsole();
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
// for whoever started the door (the console writes there itself when no terminal shows it).
void ShowWaiting(const char* waiting) {
    ConsoleReport(waiting);
    FlushConsole();
    if (TerminalIsOpen() && ConsoleErrorOutput() >= 0 && isatty(STDERR_FILENO) == 0) {
        std::fprintf(stderr, "%s\n", waiting);
        std::fflush(stderr);
    }
}

// Before the terminal closes or goes to a program: the keys typed there are not the door's.
void StopFollowingTerminal() {
    EndReadinessWatch(terminalWatch);
    DropReadinessWatch(terminalWatch);
    terminalWatched = -2;
}

// The terminal's keys, read when it signalled them (watched from the first look at it, and
// again once it is another descriptor or back from a program), or while a lone ESC waits for
// its pause to pass. What the keyboard had no room for is still in the tty: looked for again
// at the next point. False when the terminal has gone.
bool ReadTerminal() {
    int fd = TerminalInputFd();
    if (fd != terminalWatched) {
        DropReadinessWatch(terminalWatch);
        WatchReadiness(fd, terminalWatch);
        terminalWatched = fd;
    }
    if (!TakeReadiness(terminalWatch) && TerminalPendingEscapeMs() < 0) return true;
    bool open = TerminalReadInput();
    if (KeyboardRoom() <= static_cast<int>(keyPendingLimit) + 1) KeepReadiness(terminalWatch);
    return open;
}

// What the poll saw ready (a hang-up of a terminal or pty sends no signal) is read next.
void NoteReady(const pollfd* waits, int count) {
    for (int i = 0; i < count; ++i) {
        if (waits[i].revents != 0) NoteReadable(waits[i].fd);
    }
    Attend();
}

void CloseTerminal() {
    StopFollowingTerminal();
    TerminalClose();
    SetConsoleShown(false);
}

// The console has gone (the terminal hung up, the client detached): the door runs on
// headless, as one that never had a console.
void LoseTerminal() {
    LoseKeyboardSource();
    CloseTerminal();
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

void GiveForeground(int tty, pid_t group);

// Tests (ChildTakesForegroundFirst): waits until the child has the foreground it gave itself,
// has stopped, or has ended (five seconds at most), so that the child's call comes while its
// group is still in the background. The child stays waitable.
void AwaitChildsOwnForeground(int tty, pid_t child) {
    for (int i = 0; i < 5000; ++i) {
        if (tcgetpgrp(tty) == child) return;
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(child), &info,
                   WEXITED | WSTOPPED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == child) {
            return;
        }
        timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
}

// The child's side of MachineRunProgram, between fork and exec: only async-signal-safe calls.
[[noreturn]] void StartChild(const char* path, int tty, int ptySlave) {
    if (ptySlave >= 0) {
        // A session of its own on the pty, which becomes its controlling terminal.
        setsid();
        ioctl(ptySlave, TIOCSCTTY, 0);
        for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(ptySlave, fd);
    } else {
        setpgid(0, 0);
    }
    if (tty >= 0) {
        // Its group is in the background until one of the two calls is made: unheld, its
        // SIGTTOU would stop the child for good, before the door's call and before its exec.
        GiveForeground(tty, getpgrp());
    } else if (ptySlave < 0) {
        int empty = open("/dev/null", O_RDONLY);
        if (empty >= 0) dup2(empty, STDIN_FILENO);
    }
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = SIG_DFL;
    for (int s : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGWINCH, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU,
                  SIGCHLD}) {
        sigaction(s, &action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execl(path, path, static_cast<char*>(nullptr));
    _exit(127);
}

// Gives the terminal's foreground to `group`: from the background a tcsetpgrp raises SIGTTOU,
// which would stop the process that calls, so it is held off for the call. The door and the
// program's child both make the call, whichever runs first (async-signal-safe: the child's).
void GiveForeground(int tty, pid_t group) {
    sigset_t ttou;
    sigset_t before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &before);
    tcsetpgrp(tty, group);
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

// The caller's line while the child runs: bytes into the UART and through the installed
// handler into the ring, telnet answered; a stop drops carrier at once, the ending waits.
void ServiceLineDuringChild() {
    if (pendingStop != 0 && !machine.signalHalted) LineHangUpAll();
    if (UartService() > 0) NoteActivity();
    DispatchInterrupts();
    LineFlushAll();
}

void ResetHardware(bool mono) {
    BusReset();
    CpuReset();
    PicReset();
    UartReset();
    ConsoleReset(mono);
}

}  // namespace

bool WaitForInput(int64_t micros) {
    if (micros <= 0) return false;
    int escapeMs = TerminalPendingEscapeMs();
    int64_t wholeMs = (micros + 999) / 1000;
    int timeout = wholeMs > INT32_MAX ? INT32_MAX : static_cast<int>(wholeMs);
    if (escapeMs >= 0 && escapeMs < timeout) timeout = escapeMs;
    pollfd waits[12];
    int count = 0;
    int fds[7];
    int lines = LinePollFds(fds, 7);
    for (int i = 0; i < lines; ++i) waits[count++] = pollfd{fds[i], POLLIN, 0};
    if (TerminalInputFd() >= 0) waits[count++] = pollfd{TerminalInputFd(), POLLIN, 0};
    if (wakeRead >= 0) waits[count++] = pollfd{wakeRead, POLLIN, 0};
    int monitorAt = -1;
    if (MonitorListenFd() >= 0) {
        monitorAt = count;
        waits[count++] = pollfd{MonitorListenFd(), POLLIN, 0};
    }
    int ready = poll(waits, static_cast<nfds_t>(count), timeout);
    if (ready > 0) NoteReady(waits, count);
    if (monitorAt >= 0 && (waits[monitorAt].revents & POLLIN) != 0) MonitorNoteReady();
    // A signal taken on this thread fails the poll with EINTR, which reports no events, yet
    // its byte is in the pipe; a poll that timed out had none there, and neither has one that
    // a readiness signal ended. A byte written after the look wakes the next poll at once.
    if (wakeRead < 0 || ready == 0 || wakeWritten == 0) return false;
    wakeWritten = 0;
    return DrainWakePipe();
}

void CatchSignals() {
    InstallSignals();
}

bool StopSignalPending() {
    return pendingStop != 0;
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
    SetConsoleErrorOutput(StandardErrorCarriesCaller(NamedCallerFiles()) ? -1 : STDERR_FILENO);
    SetReportOutput(ConsoleErrorOutput());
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
    InstallSignals();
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
        const char* refusal = MonitorPrepare(options.monitor);
        if (refusal != nullptr) {
            TerminalCloseInPlace();
            FailStart("vantrel: --monitor=%s: %s\n", options.monitor, refusal);
        }
        std::atexit(MonitorClose);  // std::exit() on any path still removes it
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
    pendingStop = 0;
    pendingResize = 0;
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
    return machine.testMode || ConsoleShown() || MonitorListenFd() >= 0 || MonitorWaitsForNode();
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

void InterruptPointRound(bool waiting) {
    // The points passed since the last round, this one included: the busy ones only counted.
    int passed = machine.roundPace - pointsBeforeRound;
    if (passed < 1) passed = 1;
    bool attention = pointAttention != 0;
    pointAttention = 0;  // before the looks: what comes during them is for the next round
    if (pendingResize != 0) {
        pendingResize = 0;
        TerminalResized();
    }
    if (pendingStop != 0 && !machine.signalHalted && !machine.stopsHeld && !InHandler()) {
        // Ended from outside (SIGTERM, SIGHUP, Ctrl-C from another program): the caller's
        // line is dropped and the door ends as the sysop's F9 would. Never inside a file
        // operation, which has no interrupt points, nor inside an interrupt handler, nor
        // while the door holds stops until an operation and its log line agree.
        machine.signalHalted = true;
        machine.stopSignal = static_cast<int>(pendingStop);
        LineHangUpAll();
        Halt(0);
    }
    // A stop held back is looked at again at every round until it is acted on.
    if (pendingStop != 0 && !machine.signalHalted) pointAttention = 1;
    // The console's keys are read when its descriptor signalled them, a local terminal's or
    // an attached console's alike: a busy door's points cost no read of it.
    if (TerminalIsOpen() && !ReadTerminal()) LoseTerminal();
    if (MonitorReady()) MonitorService();
    // The line: at once when a descriptor signalled, else at the line's pace (on a virtual
    // clock, in tests, at every point). A door that waits has it served at once unless every
    // line tells of its input by itself and nothing waits in a receiver: then a wait costs
    // no look at the line.
    machine.pointsSinceService += passed;
    bool everyPoint = machine.servicedAtEveryPoint && ClockIsVirtual();
    int servicePace = machine.linesSignal ? signalledLineServicePoints : lineServicePoints;
    bool asked = waiting && !machine.linesSignal;
    if (asked || attention || machine.pointsSinceService >= servicePace || everyPoint) {
        machine.pointsSinceService = 0;
        if (UartService() > 0) NoteActivity();
        machine.linesSignal = LinePortsToAsk() == 0 && !UartAwaitsService();
        servicePace = machine.linesSignal ? signalledLineServicePoints : lineServicePoints;
    }
    if (PicHasRequests()) DispatchInterrupts();

    // The busy points between two rounds count as points with nothing new unless the round
    // sees something new: the door sleeps after at least idlePointsBeforeSleep of them, never
    // before.
    bool active = TakeActivity();
    if (active) ForgetFineClockReads();  // what it reads from now on tells when a wait can end
    int before = active ? 0 : machine.idleStreak + passed - 1;
    int streak = active ? 0 : before + 1;
    if (!waiting && streak < idlePointsBeforeSleep) {
        machine.idleStreak = streak;
        // A busy door's rounds come at the line's pace; once the points stop being busy the
        // idle count needs its round within idlePointsBeforeSleep, and the first round after
        // a busy stretch counts every point since it as idle.
        int pace = everyPoint ? 1 : servicePace - machine.pointsSinceService;
        if (!active && idlePointsBeforeSleep - streak < pace) pace = idlePointsBeforeSleep - streak;
        machine.roundPace = pace < 1 ? 1 : pace;
        pointsBeforeRound = machine.roundPace;
        return;
    }
    PumpChoice choice = ChoosePumpAction({waiting, active, before, ClockIsVirtual()});
    machine.idleStreak = choice.idleStreak;
    machine.roundPace = 1;  // after a wait, flush or sleep the next point looks again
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

void RequestStop(int signal) {
    pendingStop = signal;
    Attend();
}

int StopSignal() {
    return machine.stopSignal;
}

void HoldStops(bool held) {
    machine.stopsHeld = held;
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

void ChildTakesForegroundFirst(bool first) {
    machine.childTakesForegroundFirst = first;
}

bool MachineRunProgram(const char* path) {
    bool shown = TerminalIsOpen();
    if (!shown && !machine.testMode) return false;
    FlushOutput();
    // An attached console is a connection: the program gets a pty, relayed to it.
    bool remote = TerminalIsRemote();
    int ptySlave = remote ? ConsolePtyOpen() : -1;
    if (remote && ptySlave < 0) return false;
    int tty = remote ? -1 : TerminalFd();
    pid_t ourGroup = getpgrp();
    StopFollowingTerminal();
    TerminalHandOver();
    pid_t child = fork();
    if (child == 0) StartChild(path, tty, ptySlave);
    if (ptySlave >= 0) close(ptySlave);
    bool started = child > 0;
    if (started) {
        // Both sides, whichever runs first; but a child that is to lead a session of its
        // own must not be made a group leader first, or its setsid() fails.
        if (!remote) setpgid(child, child);
        if (tty >= 0 && machine.childTakesForegroundFirst) AwaitChildsOwnForeground(tty, child);
        if (tty >= 0) GiveForeground(tty, child);
        // The child's end wakes the one poll through its pidfd; without one, each tick does.
        int exited = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
        int status = 0;
        while (waitpid(child, &status, WNOHANG) == 0) {
            ServiceLineDuringChild();
            pollfd waits[12];
            int count = 0;
            int fds[7];
            int lines = LinePollFds(fds, 7);
            for (int i = 0; i < lines; ++i) waits[count++] = pollfd{fds[i], POLLIN, 0};
            if (wakeRead >= 0) waits[count++] = pollfd{wakeRead, POLLIN, 0};
            if (exited >= 0) waits[count++] = pollfd{exited, POLLIN, 0};
            int relayed[2];
            int relays = remote ? ConsolePtyPollFds(relayed, 2) : 0;
            for (int i = 0; i < relays; ++i) waits[count++] = pollfd{relayed[i], POLLIN, 0};
            int64_t micros = MicrosToNextTick(ClockPeek());
            int timeout = static_cast<int>((micros + 999) / 1000);
            if (poll(waits, static_cast<nfds_t>(count), exited >= 0 ? timeout : 10) > 0) {
                NoteReady(waits, count);
            }
            if (wakeRead >= 0 && wakeWritten != 0) {
                wakeWritten = 0;
                DrainWakePipe();
            }
            if (remote) ConsolePtyService();
            if (ClockIsVirtual()) AdvanceVirtualClock(micros);
        }
        if (exited >= 0) close(exited);
        // An exec that failed is a program that could not start: not reported.
        started = !(WIFEXITED(status) && WEXITSTATUS(status) == 127);
        if (tty >= 0) GiveForeground(tty, ourGroup);
        ServiceLineDuringChild();
    }
    if (remote) {
        ConsolePtyClose();
        // A console that left during the program does not come back with it.
        if (ConsolePtyConsoleGone()) {
            LoseTerminal();
            return started;
        }
    }
    TerminalTakeBack();
    return started;
}
