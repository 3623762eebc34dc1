#include "platform/child.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <initializer_list>

#include "platform/line/line.h"
#include "platform/machine.h"
#include "platform/model/clock.h"
#include "platform/model/cpu.h"
#include "platform/model/uart.h"
#include "platform/signals.h"
#include "platform/sysop/consolepty.h"
#include "platform/sysop/monitor.h"
#include "platform/sysop/terminal.h"

namespace {

bool childTakesForegroundFirst = false;  // tests: ChildTakesForegroundFirst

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
    if (StopWaitsToEnd()) LineHangUpAll();
    if (UartService() > 0) NoteActivity();
    DispatchInterrupts();
    LineFlushAll();
}

// The ports whose line has carrier now.
unsigned CarriedPorts() {
    unsigned carried = 0;
    for (int com = 1; com <= 4; ++com) {
        unsigned bit = 1u << (com - 1);
        if ((LinePortsServed() & bit) != 0 && LineCarrier(com)) carried |= bit;
    }
    return carried;
}

// Said on an attached console's terminal, among the program's output, when the caller hangs up.
constexpr char callerLeftNotice[] =
    "\r\nvantrel: the caller has left; the door ends when the shell does\r\n";

// The caller hung up while a program runs: the node's socket name is given up at once, for
// the node's next caller's door, while the attached console stays to the program's end.
void CallerLeftDuringProgram(bool remote) {
    MonitorGiveUpName();
    if (remote) TerminalRelay(callerLeftNotice, sizeof callerLeftNotice - 1);
}

}  // namespace

void ChildTakesForegroundFirst(bool first) {
    childTakesForegroundFirst = first;
}

bool MachineRunProgram(const char* path) {
    bool shown = TerminalIsOpen();
    if (!shown && !MachineInTestMode()) return false;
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
        if (tty >= 0 && childTakesForegroundFirst) AwaitChildsOwnForeground(tty, child);
        if (tty >= 0) GiveForeground(tty, child);
        // The child's end wakes the one poll through its pidfd; without one, each tick does.
        int exited = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
        int status = 0;
        unsigned carried = CarriedPorts();
        while (waitpid(child, &status, WNOHANG) == 0) {
            ServiceLineDuringChild();
            if (carried != 0 && (CarriedPorts() & carried) == 0) {
                carried = 0;
                CallerLeftDuringProgram(remote);
            }
            pollfd waits[12];
            int count = 0;
            int fds[7];
            int lines = LinePollFds(fds, 7);
            for (int i = 0; i < lines; ++i) waits[count++] = pollfd{fds[i], POLLIN, 0};
            if (WakePipeFd() >= 0) waits[count++] = pollfd{WakePipeFd(), POLLIN, 0};
            if (exited >= 0) waits[count++] = pollfd{exited, POLLIN, 0};
            int relayed[2];
            int relays = remote ? ConsolePtyPollFds(relayed, 2) : 0;
            for (int i = 0; i < relays; ++i) waits[count++] = pollfd{relayed[i], POLLIN, 0};
            int64_t micros = MicrosToNextTick(ClockPeek());
            int timeout = static_cast<int>((micros + 999) / 1000);
            if (poll(waits, static_cast<nfds_t>(count), exited >= 0 ? timeout : 10) > 0) {
                NoteReady(waits, count);
            }
            TakeWake();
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
