#include "platform/machine.h"

#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/halt.h"
#include "platform/keyboard.h"
#include "platform/terminal.h"

namespace {

constexpr int64_t tickMicros = 86400LL * 1000000 / ticksPerDay;  // about 54.9 ms

struct Machine {
    int argumentCount = 0;
    char** arguments = nullptr;
    bool testMode = false;
    int idleStreak = 0;
    bool signalHalted = false;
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
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void OnTerminate() {
    TerminalEmergencyRestore();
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
        "  --help            this text\n"
        "  --version         the version\n"
        "  --                the door's arguments follow\n",
        out);
}

// Waits for terminal input, at most `micros`.
void Sleep(int64_t micros) {
    if (micros <= 0) return;
    int escapeMs = TerminalPendingEscapeMs();
    int timeout = static_cast<int>((micros + 999) / 1000);
    if (escapeMs >= 0 && escapeMs < timeout) timeout = escapeMs;
    int fd = TerminalInputFd();
    pollfd wait{fd, POLLIN, 0};
    poll(&wait, fd >= 0 ? 1 : 0, timeout);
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
    ConsoleReset(options.mono);
    ClearKeyboard();
    bool shown = options.console != ConsoleMode::None && TerminalOpen(-1);
    if (!shown && options.console == ConsoleMode::Tty) {
        std::fputs("vantrel: --console=tty, but there is no terminal to show it on\n", stderr);
        std::exit(2);
    }
    // Headless, no one sits at the keyboard: a read that would wait for a key ends instead.
    if (!shown) SetKeyboardEnded(true);
    InstallSignals();
}

void MachineStop() {
    FlushConsole();
    TerminalClose();
}

void MachineTestMode(bool mono) {
    machine = Machine{machine.argumentCount, machine.arguments, true};
    pendingStop = 0;
    pendingResize = 0;
    ConsoleReset(mono);
    ClearKeyboard();
    SetKeyboardEnded(true);  // a test whose script runs out ends rather than hangs
    UseVirtualClock(LocalMicros(1997, 3, 7, 9, 5, 3));
}

void FlushConsole() {
    if (TerminalIsOpen()) {
        TerminalRender();
    } else {
        bool bell = false;
        TakeConsoleChanges(bell);
    }
}

void InterruptPoint(bool waiting) {
    if (pendingResize != 0) {
        pendingResize = 0;
        TerminalResized();
    }
    if (pendingStop != 0 && !machine.signalHalted) {
        // Ended from outside (SIGTERM, SIGHUP, Ctrl-C from another program): the door
        // ends as the sysop's F9 would. Never inside a file operation: those have no
        // interrupt points.
        machine.signalHalted = true;
        Halt(0);
    }
    if (TerminalIsOpen() && !TerminalReadInput()) {
        SetKeyboardEnded(true);  // the terminal has gone; keep running headless
        TerminalClose();
    }
    if (!waiting) return;
    bool drew = ConsoleState().dirtyRows != 0;
    FlushConsole();
    if (drew) {
        machine.idleStreak = 0;
        return;
    }
    // Found nothing twice in a row with nothing drawn between: the door is polling.
    if (machine.idleStreak++ == 0) return;
    if (ClockIsVirtual()) {
        int64_t now = ClockNow();
        AdvanceVirtualClock(tickMicros - now % tickMicros);
    } else {
        Sleep(tickMicros - ClockNow() % tickMicros);
    }
}

void MachineWaitUntil(int64_t until) {
    for (;;) {
        InterruptPoint(false);
        FlushConsole();
        int64_t left = until - ClockNow();
        if (left <= 0) return;
        Sleep(left);
    }
}
