#include "platform/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <initializer_list>

#include "platform/host/dirwatch.h"
#include "platform/host/readiness.h"
#include "platform/line/line.h"
#include "platform/sysop/monitor.h"
#include "platform/sysop/terminal.h"

namespace {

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

}  // namespace

void CatchSignals() {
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

void RequestStop(int signal) {
    pendingStop = signal;
    Attend();
}

bool StopSignalPending() {
    return pendingStop != 0;
}

int PendingStopSignal() {
    return static_cast<int>(pendingStop);
}

bool TakeResize() {
    if (pendingResize == 0) return false;
    pendingResize = 0;
    return true;
}

void ForgetPendingSignals() {
    pendingStop = 0;
    pendingResize = 0;
}

bool WaitForInput(int64_t micros) {
    if (micros <= 0) return false;
    int escapeMs = TerminalPendingEscapeMs();
    int64_t wholeMs = (micros + 999) / 1000;
    int timeout = wholeMs > INT32_MAX ? INT32_MAX : static_cast<int>(wholeMs);
    if (escapeMs >= 0 && escapeMs < timeout) timeout = escapeMs;
    int helloMs = MonitorWaitMs();
    if (helloMs >= 0 && helloMs < timeout) timeout = helloMs;
    pollfd waits[10 + 1 + helloPendingLimit];
    int count = 0;
    int fds[7];
    int lines = LinePollFds(fds, 7);
    for (int i = 0; i < lines; ++i) waits[count++] = pollfd{fds[i], POLLIN, 0};
    if (TerminalInputFd() >= 0) waits[count++] = pollfd{TerminalInputFd(), POLLIN, 0};
    if (wakeRead >= 0) waits[count++] = pollfd{wakeRead, POLLIN, 0};
    // The monitor's listening socket, and the clients whose hello is still to come.
    int monitorAt = count;
    int monitorFds[1 + helloPendingLimit];
    int monitors = MonitorPollFds(monitorFds, 1 + helloPendingLimit);
    for (int i = 0; i < monitors; ++i) waits[count++] = pollfd{monitorFds[i], POLLIN, 0};
    int ready = poll(waits, static_cast<nfds_t>(count), timeout);
    if (ready > 0) NoteReady(waits, count);
    for (int i = monitorAt; i < monitorAt + monitors; ++i) {
        if (waits[i].revents != 0) MonitorNoteReady();
    }
    // A signal taken on this thread fails the poll with EINTR, which reports no events, yet
    // its byte is in the pipe; a poll that timed out had none there, and neither has one that
    // a readiness signal ended. A byte written after the look wakes the next poll at once.
    if (ready == 0) return false;
    return TakeWake();
}

int WakePipeFd() {
    return wakeRead;
}

bool TakeWake() {
    if (wakeRead < 0 || wakeWritten == 0) return false;
    wakeWritten = 0;
    return DrainWakePipe();
}

void NoteReady(const pollfd* waits, int count) {
    for (int i = 0; i < count; ++i) {
        if (waits[i].revents != 0) NoteReadable(waits[i].fd);
    }
    Attend();
}

bool TerminalSignalled() {
    int fd = TerminalInputFd();
    if (fd != terminalWatched) {
        DropReadinessWatch(terminalWatch);
        WatchReadiness(fd, terminalWatch);
        terminalWatched = fd;
    }
    return TakeReadiness(terminalWatch);
}

void KeepTerminalSignalled() {
    KeepReadiness(terminalWatch);
}

void StopFollowingTerminal() {
    EndReadinessWatch(terminalWatch);
    DropReadinessWatch(terminalWatch);
    terminalWatched = -2;
}
