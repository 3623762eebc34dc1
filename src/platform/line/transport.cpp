#include "platform/line/transport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "platform/host/readiness.h"
#include "platform/host/report.h"
#include "platform/line/sockets.h"
#include "platform/line/ttydevice.h"

namespace {

// Closing waits at most this long for a terminal's output queue to empty.
constexpr int64_t drainMs = 2000;

struct Transport {
    LineKind kind = LineKind::None;
    bool ended = false;  // carrier gone for good
    int in = -1;
    int out = -1;
    bool ownsDescriptors = false;  // closed at the end (not fd 0-2)
    bool socket = false;           // `out` is a socket: send() with MSG_NOSIGNAL
    bool tty = false;              // `in` is a terminal (a device, or a tty handed over)
    bool modemLines = false;       // TIOCMGET works: DCD and CTS are real
    bool breakOn = false;
    bool dtrTaken = false;  // the door has raised DTR: from now on DTR and RTS follow it
    // What is restored when the line closes.
    SavedModes savedModes;
    int savedInFlags = -1;
    int savedOutFlags = -1;
    int savedFdFlags = -1;
    ReadinessWatch watch;  // `in` signals the machine when it has bytes
};

// A listen: line bound and not yet answered.
struct Waiting {
    int slot = -1;
    int listener = -1;
    sigset_t before{};    // the signal mask to go back to
    sigset_t waitMask{};  // the mask while waiting: the signals that end the door let through
    char message[320] = {};
};

struct Transports {
    Transport slot[lineSlots];
    Waiting waiting;
    const TransportMethods* registered = nullptr;  // the table of LineKind::Registered
};
Transports transports;

bool ValidSlot(int slot) {
    return slot >= 0 && slot < lineSlots;
}

void Complain(const LineSpec& spec, const char* what, int error) {
    char name[4200];
    DescribeLine(spec, name, sizeof name);
    char line[4600];
    if (error != 0) {
        std::snprintf(line, sizeof line, "vantrel: line %s: %s: %s", name, what,
                      std::strerror(error));
    } else {
        std::snprintf(line, sizeof line, "vantrel: line %s: %s", name, what);
    }
    Report(line);
}

// --- descriptors -------------------------------------------------------------------------------

bool SetNonBlocking(int fd, int& saved) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    saved = flags;
    return fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool IsSocket(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

// Descriptor flags and terminal modes back as they were found; async-signal-safe.
void RestoreDescriptors(const Transport& t) {
    EndReadinessWatch(t.watch);
    TtyRestore(t.in, t.savedModes);
    // Output first: when fd 0 and 1 share one open file, its flags were saved second, with
    // O_NONBLOCK already set through fd 0.
    if (t.savedOutFlags >= 0 && t.out != t.in) fcntl(t.out, F_SETFL, t.savedOutFlags);
    if (t.savedInFlags >= 0) fcntl(t.in, F_SETFL, t.savedInFlags);
    if (t.savedFdFlags >= 0) fcntl(t.in, F_SETFD, t.savedFdFlags);
}

// Waits a little until what was written has left a terminal, so that the speed restored
// after it does not garble the last bytes on a real serial line.
void Drain(const Transport& t) {
    if (t.tty && !t.ended) TtyDrain(t.out, drainMs);
}

void CloseDescriptors(Transport& t) {
    Drain(t);
    RestoreDescriptors(t);
    if (t.ownsDescriptors) {
        close(t.in);
        if (t.out != t.in) close(t.out);
    }
    t.in = t.out = -1;
    t.savedModes = SavedModes{};
    t.savedInFlags = t.savedOutFlags = t.savedFdFlags = -1;
    DropReadinessWatch(t.watch);
}

// A watched descriptor is read only when the kernel said it has something, and then until it
// has nothing: after a read that filled the buffer, the next look reads again. A read that
// took less than it asked for emptied the socket, pipe or terminal, and what comes after it
// comes with a signal of its own.
int ReceiveDescriptor(Transport& t, uint8_t* buffer, std::size_t size) {
    if (!TakeReadiness(t.watch)) return 0;
    for (;;) {
        ssize_t n = read(t.in, buffer, size);
        if (n > 0) {
            if (static_cast<std::size_t>(n) >= size) KeepReadiness(t.watch);
            return static_cast<int>(n);
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        t.ended = true;  // EOF, EIO, ECONNRESET: the caller has gone
        Attend();
        return -1;
    }
}

long SendDescriptor(Transport& t, const uint8_t* bytes, std::size_t size) {
    for (;;) {
        ssize_t n = t.socket ? send(t.out, bytes, size, MSG_NOSIGNAL) : write(t.out, bytes, size);
        if (n > 0) return n;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        t.ended = true;  // EPIPE, ECONNRESET, EIO, or a write that took nothing
        Attend();
        return -1;
    }
}

bool AwaitRoomOnDescriptor(Transport& t, int ms) {
    pollfd p{t.out, POLLOUT, 0};
    int ready = poll(&p, 1, ms);
    if (ready > 0 && (p.revents & POLLOUT) == 0) {
        t.ended = true;  // POLLHUP, POLLERR: gone
        Attend();
        return false;
    }
    return true;
}

// --- opening each kind -------------------------------------------------------------------------

bool OpenStdio(Transport& t, const LineSpec& spec) {
    t.in = STDIN_FILENO;
    t.out = STDOUT_FILENO;
    t.ownsDescriptors = false;
    if (!SetNonBlocking(t.in, t.savedInFlags)) {
        Complain(spec, "standard input", errno);
        return false;
    }
    if (!SetNonBlocking(t.out, t.savedOutFlags)) {
        Complain(spec, "standard output", errno);
        return false;
    }
    t.socket = IsSocket(t.out);
    t.tty = isatty(t.in) != 0;
    if (t.tty && !TtyEnterRaw(t.in, t.savedModes, false)) {
        Complain(spec, "raw mode", errno);
        return false;
    }
    if (t.socket) SetNoDelay(t.out);
    return true;
}

bool OpenFd(Transport& t, const LineSpec& spec) {
    int fd = spec.fd;
    int fdFlags = fcntl(fd, F_GETFD);
    if (fdFlags < 0) {
        Complain(spec, "no such descriptor", errno);
        return false;
    }
    t.in = fd;
    t.out = fd;
    t.ownsDescriptors = fd > STDERR_FILENO;
    if (fd > STDERR_FILENO) {
        // A program the sysop runs from the door must not hold the caller's line.
        t.savedFdFlags = fdFlags;
        fcntl(fd, F_SETFD, fdFlags | FD_CLOEXEC);
    }
    if (!SetNonBlocking(fd, t.savedInFlags)) {
        Complain(spec, "descriptor flags", errno);
        return false;
    }
    t.socket = IsSocket(fd);
    t.tty = isatty(fd) != 0;
    if (t.tty && !TtyEnterRaw(t.in, t.savedModes, false)) {
        Complain(spec, "raw mode", errno);
        return false;
    }
    if (t.socket) SetNoDelay(fd);
    return true;
}

// A socket of the door's own making, from accept or connect.
void Adopt(Transport& t, int fd) {
    t.in = fd;
    t.out = fd;
    t.ownsDescriptors = true;
    t.socket = true;
    int ignored = 0;
    SetNonBlocking(fd, ignored);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// The signals a watched line sends, held off while another line opens: a connect or a wait for
// a caller that one interrupted would fail. They are taken once the open is done.
void AddReadinessSignals(sigset_t& set) {
    if (ReadinessSignal() <= 0) return;
    sigaddset(&set, ReadinessSignal());
    sigaddset(&set, SIGIO);
}

// Binds the listener and leaves it waiting. Signals that end the door (SIGTERM, SIGINT,
// SIGHUP, SIGQUIT) end the wait too, a resized terminal does not. They are held back from
// before the waiting message is shown until the wait begins, so that one sent after the
// message cannot slip in ahead of the wait and go unseen.
bool OpenListen(int slot, const LineSpec& spec) {
    SocketFailure failure;
    uint16_t boundPort = 0;
    int listener = SocketListen(spec.host, spec.port, boundPort, failure);
    if (listener < 0) {
        Complain(spec, failure.what, failure.error);
        return false;
    }
    Waiting& w = transports.waiting;
    w.slot = slot;
    w.listener = listener;
    sigset_t stops;
    sigemptyset(&stops);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&stops, s);
    sigprocmask(SIG_BLOCK, &stops, &w.before);
    w.waitMask = w.before;
    sigaddset(&w.waitMask, SIGWINCH);
    AddReadinessSignals(w.waitMask);
    const char* host = spec.host[0] != 0 ? spec.host : "*";
    bool bracket = std::strchr(host, ':') != nullptr;
    std::snprintf(w.message, sizeof w.message, "Waiting for a caller on %s%s%s:%u",
                  bracket ? "[" : "", host, bracket ? "]" : "", boundPort);
    return true;
}

// The listener goes, and the signals held back for the wait are let through again: one that
// came with the caller is seen now.
void EndWaiting() {
    Waiting& w = transports.waiting;
    if (w.slot < 0) return;
    close(w.listener);
    sigprocmask(SIG_SETMASK, &w.before, nullptr);
    w = Waiting{};
}

bool OpenConnect(Transport& t, const LineSpec& spec) {
    SocketFailure failure;
    int fd = spec.kind == LineKind::ConnectUnix ? SocketConnectUnix(spec.path, failure)
                                                : SocketConnect(spec.host, spec.port, failure);
    if (fd < 0) {
        Complain(spec, failure.what, failure.error);
        return false;
    }
    Adopt(t, fd);
    if (spec.kind != LineKind::ConnectUnix) SetNoDelay(fd);
    return true;
}

bool OpenDevice(Transport& t, const LineSpec& spec) {
    int fd = open(spec.path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        Complain(spec, "cannot open", errno);
        return false;
    }
    t.in = fd;
    t.out = fd;
    t.ownsDescriptors = true;
    t.socket = IsSocket(fd);
    t.tty = isatty(fd) != 0;
    if (t.tty) {
        if (!TtyEnterRaw(t.in, t.savedModes, true)) {
            Complain(spec, "raw mode", errno);
            return false;
        }
        t.modemLines = TtyHasModemLines(fd);
    }
    return true;
}

// --- the settings of a serial device -----------------------------------------------------------

// Speed, word length, parity and stop bits from the divisor and LCR; break from LCR bit 6;
// DTR and RTS once the door has raised DTR (until then the line keeps what the BBS left, so
// the UART's power-on state does not hang up the call).
void ConfigureDevice(Transport& t, int32_t speed, uint8_t lcr, bool dtr, bool rts) {
    if (t.ended || !t.tty) return;
    TtySetFormat(t.in, speed, lcr);
    bool breakOn = (lcr & 0x40) != 0;
    if (breakOn != t.breakOn) {
        TtySetBreak(t.in, breakOn);
        t.breakOn = breakOn;
    }
    if (!t.modemLines) return;
    if (dtr) t.dtrTaken = true;
    if (t.dtrTaken) TtySetModemLines(t.in, dtr, rts);
}

// Once open, every kind but a registered one is a descriptor (two for stdio): they differ only
// in how they open and in what a serial device can be told. The other operations switch on
// this; a registered kind with no table is none.
enum class Medium : uint8_t { None, Registered, Descriptor };

Medium MediumOf(LineKind kind) {
    switch (kind) {
        case LineKind::None:
            return Medium::None;
        case LineKind::Registered:
            return transports.registered != nullptr ? Medium::Registered : Medium::None;
        case LineKind::Stdio:
        case LineKind::Fd:
        case LineKind::Listen:
        case LineKind::Connect:
        case LineKind::ConnectUnix:
        case LineKind::Device:
            return Medium::Descriptor;
    }
    return Medium::None;
}

// The table of a registered kind; MediumOf has made sure there is one.
const TransportMethods& Registered() {
    return *transports.registered;
}

}  // namespace

// --- a registered kind -------------------------------------------------------------------------

void RegisterTransport(const TransportMethods* methods) {
    transports.registered = methods;
}

// --- wiring and opening ------------------------------------------------------------------------

bool TransportOpensWhenWired(LineKind kind) {
    switch (MediumOf(kind)) {
        case Medium::Registered:
            return true;
        case Medium::None:
        case Medium::Descriptor:
            return false;
    }
    return false;
}

bool TransportDeviceExists(const char* path) {
    struct stat info {};
    return stat(path, &info) == 0 && S_ISCHR(info.st_mode);
}

void TransportReset(int slot, LineKind kind) {
    if (!ValidSlot(slot)) return;
    DropReadinessWatch(transports.slot[slot].watch);
    transports.slot[slot] = Transport{};
    transports.slot[slot].kind = kind;
}

bool TransportOpen(int slot, const LineSpec& spec) {
    if (!ValidSlot(slot)) return false;
    Transport& t = transports.slot[slot];
    t.kind = spec.kind;
    t.ended = false;
    bool ok = false;
    switch (spec.kind) {
        case LineKind::None:
            return true;
        case LineKind::Registered:
            if (MediumOf(spec.kind) == Medium::Registered) Registered().open(slot);
            return true;
        case LineKind::Listen:
            return OpenListen(slot, spec);  // watched once the caller is in
        case LineKind::Stdio:
            ok = OpenStdio(t, spec);
            break;
        case LineKind::Fd:
            ok = OpenFd(t, spec);
            break;
        case LineKind::Connect:
        case LineKind::ConnectUnix: {
            sigset_t held;
            sigset_t before;
            sigemptyset(&held);
            AddReadinessSignals(held);
            sigprocmask(SIG_BLOCK, &held, &before);
            ok = OpenConnect(t, spec);
            sigprocmask(SIG_SETMASK, &before, nullptr);
            break;
        }
        case LineKind::Device:
            ok = OpenDevice(t, spec);
            break;
    }
    if (ok) WatchReadiness(t.in, t.watch);
    return ok;
}

const char* TransportWaitingMessage() {
    return transports.waiting.slot >= 0 ? transports.waiting.message : nullptr;
}

int TransportWaitingSlot() {
    return transports.waiting.slot;
}

bool TransportAccept(int slot, const LineSpec& spec) {
    Waiting& w = transports.waiting;
    if (!ValidSlot(slot) || w.slot != slot) return false;
    SocketFailure failure;
    int fd = SocketAccept(w.listener, w.waitMask, failure);
    if (fd >= 0) {
        Adopt(transports.slot[slot], fd);
        SetNoDelay(fd);
        WatchReadiness(fd, transports.slot[slot].watch);
    } else {
        Complain(spec, failure.what, failure.error);
    }
    EndWaiting();
    return fd >= 0;
}

void TransportClose(int slot) {
    if (!ValidSlot(slot)) return;
    if (transports.waiting.slot == slot) EndWaiting();
    Transport& t = transports.slot[slot];
    switch (MediumOf(t.kind)) {
        case Medium::None:
            break;
        case Medium::Registered:
            Registered().close(slot);
            break;
        case Medium::Descriptor:
            CloseDescriptors(t);
            break;
    }
}

void TransportEmergencyRestore(int slot) {
    if (!ValidSlot(slot)) return;
    const Transport& t = transports.slot[slot];
    switch (MediumOf(t.kind)) {
        case Medium::None:
        case Medium::Registered:
            break;
        case Medium::Descriptor:
            RestoreDescriptors(t);
            break;
    }
}

// --- the byte path -----------------------------------------------------------------------------

int TransportReceive(int slot, uint8_t* buffer, std::size_t size) {
    if (!ValidSlot(slot)) return 0;
    Transport& t = transports.slot[slot];
    switch (MediumOf(t.kind)) {
        case Medium::None:
            return 0;
        case Medium::Registered:
            return Registered().receive(slot, buffer, size);
        case Medium::Descriptor:
            return ReceiveDescriptor(t, buffer, size);
    }
    return 0;
}

long TransportSend(int slot, const uint8_t* bytes, std::size_t size) {
    if (!ValidSlot(slot)) return -1;
    Transport& t = transports.slot[slot];
    switch (MediumOf(t.kind)) {
        case Medium::None:
            return -1;
        case Medium::Registered:
            Registered().send(slot, bytes, size);
            return static_cast<long>(size);
        case Medium::Descriptor:
            return SendDescriptor(t, bytes, size);
    }
    return -1;
}

bool TransportAwaitRoom(int slot, int ms) {
    if (!ValidSlot(slot)) return false;
    Transport& t = transports.slot[slot];
    switch (MediumOf(t.kind)) {
        case Medium::None:
            return false;
        case Medium::Registered:
            return true;  // it always has room
        case Medium::Descriptor:
            return AwaitRoomOnDescriptor(t, ms);
    }
    return false;
}

bool TransportTakesBytes(int slot) {
    if (!ValidSlot(slot)) return false;
    const Transport& t = transports.slot[slot];
    switch (MediumOf(t.kind)) {
        case Medium::None:
            return false;
        case Medium::Registered:
            return Registered().carrier(slot);
        case Medium::Descriptor:
            return !t.ended;
    }
    return false;
}

// --- the line's state --------------------------------------------------------------------------

bool TransportEnded(int slot) {
    return ValidSlot(slot) && transports.slot[slot].ended;
}

bool TransportSignals(int slot) {
    if (!ValidSlot(slot)) return false;
    const Transport& t = transports.slot[slot];
    return MediumOf(t.kind) == Medium::Descriptor && t.watch.entry >= 0 && !t.modemLines;
}

bool TransportCarrier(int slot) {
    if (!ValidSlot(slot)) return false;
    const Transport& t = transports.slot[slot];
    switch (MediumOf(t.kind)) {
        case Medium::None:
            return false;
        case Medium::Registered:
            return Registered().carrier(slot);
        case Medium::Descriptor:
            if (t.ended) return false;
            return !t.modemLines || TtyCarrier(t.in);  // else connected until it ends
    }
    return false;
}

bool TransportCts(int slot) {
    if (!ValidSlot(slot)) return true;
    const Transport& t = transports.slot[slot];
    switch (MediumOf(t.kind)) {
        case Medium::None:
            return true;
        case Medium::Registered:
            return Registered().cts(slot);
        case Medium::Descriptor:
            return !t.modemLines || t.ended || TtyClearToSend(t.in);
    }
    return true;
}

ModemInputs TransportModem(int slot) {
    if (!ValidSlot(slot)) return {};
    const Transport& t = transports.slot[slot];
    switch (MediumOf(t.kind)) {
        case Medium::None:
            return {};
        case Medium::Registered:
            return {Registered().carrier(slot), Registered().cts(slot)};
        case Medium::Descriptor:
            if (!t.modemLines) return {!t.ended, true};
            break;
    }
    bool cts = TransportCts(slot);
    return {TransportCarrier(slot), cts};
}

void TransportConfigure(int slot, int32_t speed, uint8_t lcr, bool dtr, bool rts) {
    if (!ValidSlot(slot)) return;
    Transport& t = transports.slot[slot];
    // Only a serial device has a speed and modem lines to set.
    if (t.kind == LineKind::Device) ConfigureDevice(t, speed, lcr, dtr, rts);
}

bool TransportWaitsForRoom(int slot) {
    if (!ValidSlot(slot)) return false;
    const Transport& t = transports.slot[slot];
    switch (MediumOf(t.kind)) {
        case Medium::None:
            return false;
        case Medium::Registered:
            return Registered().waitsForRoom(slot);
        case Medium::Descriptor:
            return !t.modemLines;
    }
    return false;
}

int TransportPollFd(int slot) {
    if (!ValidSlot(slot)) return -1;
    const Transport& t = transports.slot[slot];
    switch (MediumOf(t.kind)) {
        case Medium::None:
        case Medium::Registered:
            return -1;
        case Medium::Descriptor:
            return t.ended ? -1 : t.in;
    }
    return -1;
}

void TransportHangUp(int slot) {
    if (!ValidSlot(slot)) return;
    Transport& t = transports.slot[slot];
    switch (MediumOf(t.kind)) {
        case Medium::Registered:
            Registered().close(slot);
            break;
        case Medium::None:
        case Medium::Descriptor:
            t.ended = true;
            Attend();
            break;
    }
}
