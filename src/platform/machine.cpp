#include "platform/machine.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>

#include "platform/haltrequest.h"
#include "platform/host/line.h"
#include "platform/host/lineoptions.h"
#include "platform/host/terminal.h"
#include "platform/model/bus.h"
#include "platform/model/clock.h"
#include "platform/model/console.h"
#include "platform/model/cpu.h"
#include "platform/model/keyboard.h"
#include "platform/model/pic.h"
#include "platform/model/uart.h"

namespace {

// The line is read at every 16th interrupt point while the door is busy (SendByte polls
// the UART several times a byte; a read of the socket each time would cost more than
// the byte), and at once when the door waits.
constexpr int lineServicePoints = 16;

struct Machine {
    int argumentCount = 0;
    char** arguments = nullptr;
    bool testMode = false;
    int idleStreak = 0;
    bool signalHalted = false;
    uint64_t activity = 0;        // bumped by NoteActivity
    uint64_t lastActivity = 0;    // as the last interrupt point saw it
    uint32_t lastKeysPushed = 0;  // the keyboard's count, as the last interrupt point saw it
    int pointsSinceService = 0;
    unsigned wiredPorts = 0;  // bit n-1: COMn named by --line= or --comN=
};
Machine machine;

volatile sig_atomic_t pendingStop = 0;
volatile sig_atomic_t pendingResize = 0;

void OnStopSignal(int) {
    pendingStop = 1;
}
void OnResize(int) {
    pendingResize = 1;
}

void OnCrash(int signal) {
    TerminalEmergencyRestore();
    LineEmergencyRestore();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void OnTerminate() {
    TerminalEmergencyRestore();
    LineEmergencyRestore();
    std::abort();
}

void InstallSignals() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = OnStopSignal;
    for (int s : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) sigaction(s, &action, nullptr);
    action.sa_handler = OnResize;
    sigaction(SIGWINCH, &action, nullptr);
    action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &action, nullptr);
    action.sa_handler = OnCrash;
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(s, &action, nullptr);
    std::set_terminate(OnTerminate);
}

void Usage(FILE* out) {
    std::fputs(
        "Usage: vantrel [machine options] CONFIG [/L | IRQ]\n"
        "\n"
        "  CONFIG            the door's configuration file\n"
        "  /L                a local logon at the sysop's console\n"
        "  IRQ               the serial port's interrupt line, 0 to 15\n"
        "\n"
        "Machine options (before the door's arguments):\n"
        "  --console=MODE    auto (the default): the terminal if there is one;\n"
        "                    tty: the terminal, or fail; none: headless\n"
        "  --mono            a monochrome display (video memory at B000h)\n"
        "  --line=SPEC       the caller's line on every COM port; SPEC is one of\n"
        "                    stdio, fd:N, listen:HOST:PORT, connect:HOST:PORT,\n"
        "                    connect:unix:PATH, a serial device path or none,\n"
        "                    optionally followed by ,telnet or ,raw (telnet is on\n"
        "                    for listen:) and ,utf8 (a UTF-8 caller, not code page\n"
        "                    437); without one, COMn is /dev/ttyS(n-1)\n"
        "                    when that device exists\n"
        "  --com1=SPEC .. --com4=SPEC   one COM port's line\n"
        "  --help            this text\n"
        "  --version         the version\n"
        "  --                the door's arguments follow\n",
        out);
}

// Waits for terminal or line input, at most `micros`.
void Sleep(int64_t micros) {
    if (micros <= 0) return;
    int escapeMs = TerminalPendingEscapeMs();
    int timeout = static_cast<int>((micros + 999) / 1000);
    if (escapeMs >= 0 && escapeMs < timeout) timeout = escapeMs;
    pollfd waits[8];
    int count = 0;
    int fds[7];
    int lines = LinePollFds(fds, 7);
    for (int i = 0; i < lines; ++i) waits[count++] = pollfd{fds[i], POLLIN, 0};
    if (TerminalInputFd() >= 0) waits[count++] = pollfd{TerminalInputFd(), POLLIN, 0};
    poll(waits, static_cast<nfds_t>(count), timeout);
}

// Everything the door has sent or drawn goes out now.
void FlushOutput() {
    LineFlushAll();
    FlushConsole();
}

bool IsControllingTerminal(int descriptor) {
    if (isatty(descriptor) == 0) return false;
    struct stat mine {
    }, controlling{};
    int fd = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    bool same = fstat(descriptor, &mine) == 0 && fstat(fd, &controlling) == 0 &&
                mine.st_rdev == controlling.st_rdev;
    close(fd);
    return same;
}

bool StdinIsControllingTerminal() {
    return IsControllingTerminal(STDIN_FILENO);
}

// While a listen: line waits for its caller: on the sysop's console, and on standard error
// for whoever started the door (the console writes there itself when no terminal shows it).
void ShowWaiting(const char* waiting) {
    ConsoleReport(waiting);
    FlushConsole();
    if (TerminalIsOpen() && isatty(STDERR_FILENO) == 0) {
        std::fprintf(stderr, "%s\n", waiting);
        std::fflush(stderr);
    }
}

void CloseTerminal() {
    TerminalClose();
    SetConsoleShown(false);
}

// Whether anything the door would wait for happened since the last interrupt point.
bool TakeActivity() {
    uint32_t keys = KeysPushed();
    bool active = machine.activity != machine.lastActivity || keys != machine.lastKeysPushed;
    machine.lastActivity = machine.activity;
    machine.lastKeysPushed = keys;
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

int ParseMachineOptions(int argc, char** argv, MachineOptions& options, int& exitCode) {
    int i = 1;
    for (; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strncmp(a, "--", 2) != 0) break;
        if (std::strcmp(a, "--") == 0) return i + 1;
        if (std::strcmp(a, "--help") == 0) {
            Usage(stdout);
            exitCode = 0;
            return -1;
        }
        if (std::strcmp(a, "--version") == 0) {
            std::puts("Vantrel 4.0 for Linux");
            exitCode = 0;
            return -1;
        }
        if (std::strcmp(a, "--mono") == 0) {
            options.mono = true;
        } else if (std::strncmp(a, "--line=", 7) == 0 ||
                   (std::strncmp(a, "--com", 5) == 0 && a[5] >= '1' && a[5] <= '4' &&
                    a[6] == '=')) {
            bool every = a[2] == 'l';
            const char* text = a + 7;  // "--line=" and "--comN=" are both 7 long
            LineSpec spec;
            char error[160] = {};
            if (!ParseLineSpec(text, spec, error, sizeof error)) {
                std::fprintf(stderr, "vantrel: %s: %s\n", a, error);
                exitCode = 2;
                return -1;
            }
            if (spec.kind == LineKind::Stdio) options.stdioLine = true;
            for (int com = 1; com <= 4; ++com) {
                if (!every && com != a[5] - '0') continue;
                WireLine(com, spec);
                options.wiredPorts |= 1u << (com - 1);
            }
        } else if (std::strcmp(a, "--console=auto") == 0) {
            options.console = ConsoleMode::Auto;
        } else if (std::strcmp(a, "--console=tty") == 0) {
            options.console = ConsoleMode::Tty;
        } else if (std::strcmp(a, "--console=none") == 0) {
            options.console = ConsoleMode::None;
        } else {
            std::fprintf(stderr, "vantrel: unknown machine option '%s' (see --help)\n", a);
            exitCode = 2;
            return -1;
        }
    }
    return i;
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
    // With the caller on standard I/O, the sysop's console is the controlling terminal only
    // when that is another device than the caller's.
    bool callerOnTerminal = options.stdioLine && StdinIsControllingTerminal();
    bool shown = options.console != ConsoleMode::None && !callerOnTerminal && TerminalOpen(-1);
    SetConsoleShown(shown);
    if (!shown && options.console == ConsoleMode::Tty) {
        std::fputs("vantrel: --console=tty, but there is no terminal to show it on\n", stderr);
        std::exit(2);
    }
    // Headless, no one sits at the keyboard: a read that would wait for a key ends instead.
    if (!shown) SetKeyboardEnded(true);
    InstallSignals();
    WireDefaultDevices(options.wiredPorts);
    bool opened = PrepareLines();
    while (opened && LineWaitingMessage() != nullptr) {
        ShowWaiting(LineWaitingMessage());
        opened = AcceptLines();
    }
    if (!opened) {
        TerminalClose();
        std::exit(2);
    }
}

void MachineStop() {
    FlushOutput();
    CloseLines();
    CloseTerminal();
}

void MachineTestMode(bool mono) {
    machine = Machine{machine.argumentCount, machine.arguments, true};
    pendingStop = 0;
    pendingResize = 0;
    ResetHardware(mono);
    ClearKeyboard();
    machine.lastKeysPushed = KeysPushed();  // keys of earlier tests are no news
    SetKeyboardEnded(true);                 // a test whose script runs out ends rather than hangs
    UseVirtualClock(LocalMicros(1997, 3, 7, 9, 5, 3));
}

bool ComPortWiredByOption(int com) {
    return com >= 1 && com <= 4 && (machine.wiredPorts & (1u << (com - 1))) != 0;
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
    // The sysop watches on that terminal: the caller's bytes must never reach it as keys, nor
    // the door's screens for the caller be drawn over the sysop's.
    if (terminal && TerminalIsOpen() && IsControllingTerminal(fd)) return false;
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

void InterruptPoint(bool waiting) {
    if (pendingResize != 0) {
        pendingResize = 0;
        TerminalResized();
    }
    if (pendingStop != 0 && !machine.signalHalted && !InHandler()) {
        // Ended from outside (SIGTERM, SIGHUP, Ctrl-C from another program): the caller's
        // line is dropped and the door ends as the sysop's F9 would. Never inside a file
        // operation, which has no interrupt points, nor inside an interrupt handler.
        machine.signalHalted = true;
        LineHangUpAll();
        Halt(0);
    }
    if (TerminalIsOpen() && !TerminalReadInput()) {
        SetKeyboardEnded(true);  // the terminal has gone; keep running headless
        CloseTerminal();
    }
    if (waiting || ClockIsVirtual() || ++machine.pointsSinceService >= lineServicePoints) {
        machine.pointsSinceService = 0;
        if (UartService() > 0) NoteActivity();
    }
    DispatchInterrupts();

    PumpChoice choice =
        ChoosePumpAction({waiting, TakeActivity(), machine.idleStreak, ClockIsVirtual()});
    machine.idleStreak = choice.idleStreak;
    switch (choice.action) {
        case PumpAction::Run:
            break;
        case PumpAction::Flush:
            FlushOutput();
            break;
        case PumpAction::Sleep:
            FlushOutput();
            Sleep(MicrosToNextTick(ClockNow()));
            break;
        case PumpAction::Skip:
            FlushOutput();
            AdvanceVirtualClock(MicrosToNextTick(ClockNow()));
            break;
    }
}

void NoteActivity() {
    ++machine.activity;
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
