#include "platform/host/line.h"
#include "platform/host/monotonic.h"
#include "platform/host/rawmode.h"

#include "platform/console.h"
#include "platform/machine.h"
#include "platform/host/terminal.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "platform/host/telnet.h"

namespace {

constexpr int comCount = 4;
constexpr std::size_t outputSize = 16384;  // a full screen, FFh doubled, leaves in one write
constexpr std::size_t readSize = 4096;     // one read from the descriptor
constexpr std::size_t peerInputSize = 65536;
constexpr std::size_t peerSentSize = 131072;
// A flush gives up on a line that has taken nothing for this long.
constexpr int64_t stallMs = 5000;
// Closing waits at most this long for a terminal's output queue to empty.
constexpr int64_t drainMs = 2000;

// One opened transport. Several COM ports wired to the same one share it (--line= wires
// all four, the door opens one): the first port the door raises DTR on or sends through
// takes it, and the others then have no line.
struct Channel {
    LineSpec spec;
    unsigned users = 0;  // bit n: COM(n+1) is wired here
    int claimedBy = 0;   // the COM port that took a shared line; 0 while none has
    bool open = false;
    bool closed = false;  // EOF, a read or write error, a hang-up: carrier gone for good
    int in = -1;
    int out = -1;
    bool ownsDescriptors = false;  // closed at the end (not fd 0-2)
    bool socket = false;           // `out` is a socket: send() with MSG_NOSIGNAL
    bool tty = false;              // `in` is a terminal (a device, or a tty handed over)
    bool modemLines = false;       // TIOCMGET works: DCD and CTS are real
    bool stalled = false;          // the last flush gave up: later ones do not wait
    bool breakOn = false;
    bool dtrTaken = false;  // the door has raised DTR: from now on DTR and RTS follow it
    // What is restored when the line closes.
    bool termiosSaved = false;
    termios savedTermios{};
    int savedInFlags = -1;
    int savedOutFlags = -1;
    int savedFdFlags = -1;
    TelnetState telnet;
    std::size_t heldStart = 0;  // decoded bytes the UART had no room for
    std::size_t heldEnd = 0;
    std::size_t outputLength = 0;
    // The in-process peer.
    bool peerCarrier = false;
    bool peerCts = false;
    std::size_t peerInputStart = 0;
    std::size_t peerInputEnd = 0;
    std::size_t peerSentLength = 0;
    std::size_t peerDropped = 0;  // the door's bytes no test took before the record filled
};

// The last settings the UART asked of each COM port, applied when it takes its line.
struct PortSettings {
    bool known = false;
    int32_t speed = 0;
    uint8_t lcr = 0;
    bool dtr = false;
    bool rts = false;
};

// The buffers, apart from the records so that resetting a channel never copies them.
struct Buffers {
    uint8_t held[readSize];
    uint8_t raw[readSize];
    uint8_t output[outputSize];
    uint8_t peerInput[peerInputSize];
    uint8_t peerSent[peerSentSize];
};

struct Lines {
    Channel channel[comCount];
    int channelOf[comCount] = {-1, -1, -1, -1};  // per COM port, -1 for no line
    PortSettings settings[comCount];
    bool exitHookInstalled = false;
};
Lines lines;
Buffers buffers[comCount];

// --- small helpers -------------------------------------------------------------------------

bool ValidCom(int com) {
    return com >= 1 && com <= comCount;
}

int UserCount(const Channel& c) {
    return std::popcount(c.users);
}

bool SameLine(const LineSpec& a, const LineSpec& b) {
    return a.kind == b.kind && a.telnet == b.telnet && a.fd == b.fd && a.port == b.port &&
           std::strcmp(a.host, b.host) == 0 && std::strcmp(a.path, b.path) == 0;
}

// The line as the sysop named it, for messages.
void Describe(const LineSpec& spec, char* out, std::size_t size) {
    switch (spec.kind) {
        case LineKind::None:
            std::snprintf(out, size, "no line");
            break;
        case LineKind::Stdio:
            std::snprintf(out, size, "stdio");
            break;
        case LineKind::Fd:
            std::snprintf(out, size, "fd:%d", spec.fd);
            break;
        case LineKind::Listen:
            std::snprintf(out, size, "listen:%s:%u", spec.host, spec.port);
            break;
        case LineKind::Connect:
            std::snprintf(out, size, "connect:%s:%u", spec.host, spec.port);
            break;
        case LineKind::ConnectUnix:
            std::snprintf(out, size, "connect:unix:%s", spec.path);
            break;
        case LineKind::Device:
            std::snprintf(out, size, "%s", spec.path);
            break;
        case LineKind::Peer:
            std::snprintf(out, size, "peer");
            break;
    }
}

void Complain(const Channel& c, const char* what, int error) {
    char name[4200];
    Describe(c.spec, name, sizeof name);
    if (error != 0) {
        std::fprintf(stderr, "vantrel: line %s: %s: %s\n", name, what, std::strerror(error));
    } else {
        std::fprintf(stderr, "vantrel: line %s: %s\n", name, what);
    }
}

// How COM `com` stands to its line.
enum class Access : uint8_t {
    None,     // not wired, or the line is another port's now
    Waiting,  // a shared line no port has taken yet: carrier shows, bytes wait
    Mine,
};

Access AccessOf(int com, Channel*& channel) {
    channel = nullptr;
    if (!ValidCom(com)) return Access::None;
    int index = lines.channelOf[com - 1];
    if (index < 0) return Access::None;
    Channel& c = lines.channel[index];
    channel = &c;
    if (c.claimedBy == com || (c.claimedBy == 0 && UserCount(c) == 1)) return Access::Mine;
    if (c.claimedBy != 0) {
        channel = nullptr;
        return Access::None;
    }
    return Access::Waiting;
}

void ApplySettings(Channel& c, const PortSettings& s);

// COM `com` takes a shared line.
void Claim(int com, Channel& c) {
    c.claimedBy = com;
    if (lines.settings[com - 1].known) ApplySettings(c, lines.settings[com - 1]);
}

// --- descriptors ---------------------------------------------------------------------------

bool SetNonBlocking(int fd, int& saved) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    saved = flags;
    return fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

void SetNoDelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // fails harmlessly off TCP
}

bool IsSocket(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

bool EnterRaw(Channel& c, bool device) {
    if (tcgetattr(c.in, &c.savedTermios) != 0) return false;
    c.termiosSaved = true;
    termios t = c.savedTermios;
    // VMIN 1 with O_NONBLOCK: nothing gives EAGAIN, so a read of 0 is an end.
    MakeRaw(t, 1);
    if (device) {
        // Carrier is watched (CLOCAL off), and closing the device keeps the call up for
        // the BBS (HUPCL off).
        t.c_cflag &= static_cast<tcflag_t>(~(CLOCAL | HUPCL));
        t.c_cflag |= CREAD;
    }
    return tcsetattr(c.in, TCSANOW, &t) == 0;
}

// Descriptor flags and terminal modes back as they were found; async-signal-safe.
void RestoreDescriptors(const Channel& c) {
    if (c.termiosSaved) tcsetattr(c.in, TCSANOW, &c.savedTermios);
    // Output first: when fd 0 and 1 share one open file, its flags were saved second, with
    // O_NONBLOCK already set through fd 0.
    if (c.savedOutFlags >= 0 && c.out != c.in) fcntl(c.out, F_SETFL, c.savedOutFlags);
    if (c.savedInFlags >= 0) fcntl(c.in, F_SETFL, c.savedInFlags);
    if (c.savedFdFlags >= 0) fcntl(c.in, F_SETFD, c.savedFdFlags);
}

// Whether the device reports modem lines (a pty has none).
bool HasModemLines(int fd) {
    int bits = 0;
    return ioctl(fd, TIOCMGET, &bits) == 0;
}

int ModemBits(const Channel& c) {
    int bits = 0;
    if (ioctl(c.in, TIOCMGET, &bits) != 0) return -1;
    return bits;
}

// --- opening each kind ---------------------------------------------------------------------

bool OpenStdio(Channel& c) {
    c.in = STDIN_FILENO;
    c.out = STDOUT_FILENO;
    c.ownsDescriptors = false;
    if (!SetNonBlocking(c.in, c.savedInFlags)) {
        Complain(c, "standard input", errno);
        return false;
    }
    if (!SetNonBlocking(c.out, c.savedOutFlags)) {
        Complain(c, "standard output", errno);
        return false;
    }
    c.socket = IsSocket(c.out);
    c.tty = isatty(c.in) != 0;
    if (c.tty && !EnterRaw(c, false)) {
        Complain(c, "raw mode", errno);
        return false;
    }
    if (c.socket) SetNoDelay(c.out);
    return true;
}

bool OpenFd(Channel& c) {
    int fd = c.spec.fd;
    int fdFlags = fcntl(fd, F_GETFD);
    if (fdFlags < 0) {
        Complain(c, "no such descriptor", errno);
        return false;
    }
    c.in = fd;
    c.out = fd;
    c.ownsDescriptors = fd > STDERR_FILENO;
    if (fd > STDERR_FILENO) {
        // A program the sysop runs from the door must not hold the caller's line.
        c.savedFdFlags = fdFlags;
        fcntl(fd, F_SETFD, fdFlags | FD_CLOEXEC);
    }
    if (!SetNonBlocking(fd, c.savedInFlags)) {
        Complain(c, "descriptor flags", errno);
        return false;
    }
    c.socket = IsSocket(fd);
    c.tty = isatty(fd) != 0;
    if (c.tty && !EnterRaw(c, false)) {
        Complain(c, "raw mode", errno);
        return false;
    }
    if (c.socket) SetNoDelay(fd);
    return true;
}

void Adopt(Channel& c, int fd) {
    c.in = fd;
    c.out = fd;
    c.ownsDescriptors = true;
    c.socket = true;
    int ignored = 0;
    SetNonBlocking(fd, ignored);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Waits for a caller on `listener`. Signals that end the door (SIGTERM, SIGINT, SIGHUP,
// SIGQUIT) end the wait too, a resized terminal does not. They are held back from before
// the waiting message is shown until the wait begins, so that one sent after the message
// cannot slip in ahead of the wait and go unseen.
bool WaitForCaller(Channel& c, int listener, const sigset_t& waitMask) {
    for (;;) {
        pollfd p{listener, POLLIN, 0};
        int ready = ppoll(&p, 1, nullptr, &waitMask);
        if (ready < 0 && errno == EINTR) {
            Complain(c, "stopped while waiting for a caller", 0);
            return false;
        }
        if (ready < 0) {
            Complain(c, "poll", errno);
            return false;
        }
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            Adopt(c, fd);
            SetNoDelay(fd);
            return true;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED && errno != EINTR) {
            Complain(c, "accept", errno);
            return false;
        }
    }
}

bool OpenListen(Channel& c) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    char port[8];
    std::snprintf(port, sizeof port, "%u", c.spec.port);
    addrinfo* found = nullptr;
    int status = getaddrinfo(c.spec.host[0] != 0 ? c.spec.host : nullptr, port, &hints, &found);
    if (status != 0) {
        Complain(c, gai_strerror(status), 0);
        return false;
    }
    int listener = -1;
    int error = 0;
    for (addrinfo* a = found; a != nullptr && listener < 0; a = a->ai_next) {
        int fd =
            socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 1) == 0) {
            listener = fd;
        } else {
            error = errno;
            close(fd);
        }
    }
    freeaddrinfo(found);
    if (listener < 0) {
        Complain(c, "cannot listen", error);
        return false;
    }
    // Port 0 lets the system choose; the message names the port it chose.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    unsigned boundPort = c.spec.port;
    if (getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
        if (bound.ss_family == AF_INET) {
            boundPort = ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
        } else if (bound.ss_family == AF_INET6) {
            boundPort = ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
        }
    }
    sigset_t stops, before;
    sigemptyset(&stops);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&stops, s);
    sigprocmask(SIG_BLOCK, &stops, &before);
    sigset_t waitMask = before;
    sigaddset(&waitMask, SIGWINCH);
    const char* host = c.spec.host[0] != 0 ? c.spec.host : "*";
    bool bracket = std::strchr(host, ':') != nullptr;
    char waiting[320];
    std::snprintf(waiting, sizeof waiting, "Waiting for a caller on %s%s%s:%u", bracket ? "[" : "",
                  host, bracket ? "]" : "", boundPort);
    // On the sysop's console, and on standard error for whoever started the door (the
    // console writes there itself when no terminal shows it).
    ConsoleReport(waiting);
    FlushConsole();
    if (TerminalIsOpen() && isatty(STDERR_FILENO) == 0) {
        std::fprintf(stderr, "%s\n", waiting);
        std::fflush(stderr);
    }
    bool ok = WaitForCaller(c, listener, waitMask);
    close(listener);
    sigprocmask(SIG_SETMASK, &before, nullptr);  // one that came with the caller is seen now
    return ok;
}

// A blocking connect (a signal ends it), then the socket is made non-blocking.
bool ConnectTo(Channel& c, int family, const sockaddr* address, socklen_t length, int& error) {
    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno;
        return false;
    }
    if (connect(fd, address, length) != 0) {
        error = errno;
        close(fd);
        return false;
    }
    Adopt(c, fd);
    if (family != AF_UNIX) SetNoDelay(fd);
    return true;
}

bool OpenConnect(Channel& c) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    char port[8];
    std::snprintf(port, sizeof port, "%u", c.spec.port);
    addrinfo* found = nullptr;
    int status = getaddrinfo(c.spec.host, port, &hints, &found);
    if (status != 0) {
        Complain(c, gai_strerror(status), 0);
        return false;
    }
    int error = 0;
    bool ok = false;
    for (addrinfo* a = found; a != nullptr && !ok; a = a->ai_next) {
        ok = ConnectTo(c, a->ai_family, a->ai_addr, a->ai_addrlen, error);
    }
    freeaddrinfo(found);
    if (!ok) Complain(c, "cannot connect", error);
    return ok;
}

bool OpenConnectUnix(Channel& c) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // ParseLineSpec refused paths longer than sun_path holds.
    std::memcpy(address.sun_path, c.spec.path, strnlen(c.spec.path, sizeof address.sun_path - 1));
    int error = 0;
    if (!ConnectTo(c, AF_UNIX, reinterpret_cast<sockaddr*>(&address), sizeof address, error)) {
        Complain(c, "cannot connect", error);
        return false;
    }
    return true;
}

bool OpenDevice(Channel& c) {
    int fd = open(c.spec.path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        Complain(c, "cannot open", errno);
        return false;
    }
    c.in = fd;
    c.out = fd;
    c.ownsDescriptors = true;
    c.socket = IsSocket(fd);
    c.tty = isatty(fd) != 0;
    if (c.tty) {
        if (!EnterRaw(c, true)) {
            Complain(c, "raw mode", errno);
            return false;
        }
        c.modemLines = HasModemLines(fd);
    }
    return true;
}

// --- output --------------------------------------------------------------------------------

// Writes out what is queued. A line that takes nothing for stallMs has its output
// dropped, and later flushes drop at once what it does not take until it takes a byte
// again: a caller who stopped reading costs the door one wait, not one per screen. A
// write error or a hang-up is carrier loss.
void Flush(Channel& c, int index) {
    Buffers& b = buffers[index];
    if (c.outputLength == 0) return;
    if (c.spec.kind == LineKind::Peer) {
        std::size_t room = peerSentSize - c.peerSentLength;
        std::size_t n = c.outputLength < room ? c.outputLength : room;
        std::memcpy(b.peerSent + c.peerSentLength, b.output, n);
        c.peerSentLength += n;
        c.peerDropped += c.outputLength - n;
        c.outputLength = 0;
        return;
    }
    if (!c.open || c.closed) {
        c.outputLength = 0;
        return;
    }
    std::size_t done = 0;
    int64_t progress = MonotonicMs();
    while (done < c.outputLength) {
        const uint8_t* from = b.output + done;
        std::size_t left = c.outputLength - done;
        ssize_t n = c.socket ? send(c.out, from, left, MSG_NOSIGNAL) : write(c.out, from, left);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            c.stalled = false;
            progress = MonotonicMs();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (c.stalled) break;
            int64_t wait = stallMs - (MonotonicMs() - progress);
            if (wait <= 0) {
                c.stalled = true;
                break;
            }
            pollfd p{c.out, POLLOUT, 0};
            int ready = poll(&p, 1, static_cast<int>(wait));
            if (ready > 0 && (p.revents & POLLOUT) == 0) {
                c.closed = true;  // POLLHUP, POLLERR: gone
                break;
            }
            continue;
        }
        c.closed = true;  // EPIPE, ECONNRESET, EIO, or a write that took nothing
        break;
    }
    c.outputLength = 0;
}

// Appends bytes to the output queue as they are, flushing whenever it fills.
void QueueRaw(Channel& c, int index, const uint8_t* bytes, std::size_t size) {
    Buffers& b = buffers[index];
    while (size > 0) {
        std::size_t room = outputSize - c.outputLength;
        std::size_t n = size < room ? size : room;
        std::memcpy(b.output + c.outputLength, bytes, n);
        c.outputLength += n;
        bytes += n;
        size -= n;
        if (c.outputLength == outputSize) Flush(c, index);
    }
}

// --- input ---------------------------------------------------------------------------------

// Reads what the transport has into `raw`: >0 bytes, 0 nothing now, -1 closed.
ssize_t ReadRaw(Channel& c, int index) {
    Buffers& b = buffers[index];
    if (c.spec.kind == LineKind::Peer) {
        std::size_t waiting = c.peerInputEnd - c.peerInputStart;
        if (waiting == 0) return c.peerCarrier ? 0 : -1;
        std::size_t n = waiting < readSize ? waiting : readSize;
        std::memcpy(b.raw, b.peerInput + c.peerInputStart, n);
        c.peerInputStart += n;
        if (c.peerInputStart == c.peerInputEnd) c.peerInputStart = c.peerInputEnd = 0;
        return static_cast<ssize_t>(n);
    }
    for (;;) {
        ssize_t n = read(c.in, b.raw, readSize);
        if (n > 0) return n;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        c.closed = true;  // EOF, EIO, ECONNRESET: the caller has gone
        return -1;
    }
}

// Fills the held buffer from the transport, telnet-decoded; the negotiation's answers are
// sent at once. Returns false when the line is closed.
bool Refill(Channel& c, int index) {
    Buffers& b = buffers[index];
    c.heldStart = c.heldEnd = 0;
    for (;;) {
        ssize_t n = ReadRaw(c, index);
        if (n < 0) return false;
        if (n == 0) return true;
        std::size_t size = static_cast<std::size_t>(n);
        if (!c.spec.telnet) {
            std::memcpy(b.held, b.raw, size);
            c.heldEnd = size;
            return true;
        }
        std::size_t consumed = 0;
        bool replied = false;
        while (consumed < size) {
            uint8_t reply[192];
            TelnetDecoded d = TelnetDecode(c.telnet, b.raw + consumed, size - consumed,
                                           b.held + c.heldEnd, reply, sizeof reply);
            consumed += d.consumed;
            c.heldEnd += d.data;
            if (d.reply > 0) {
                QueueRaw(c, index, reply, d.reply);
                replied = true;
            }
        }
        if (replied) Flush(c, index);
        // A read of commands only: look again, the data may be right behind them.
        if (c.heldEnd > 0 || size < readSize) return true;
    }
}

// --- the settings of a real line -----------------------------------------------------------

struct Rate {
    int32_t bits;
    speed_t code;
};
constexpr Rate rates[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800},
};

// The standard rate nearest to what the divisor gives (115200 / 7 is 16457: 19200).
speed_t NearestRate(int32_t speed) {
    const Rate* best = &rates[0];
    for (const Rate& r : rates) {
        int64_t off = static_cast<int64_t>(r.bits) - speed;
        int64_t bestOff = static_cast<int64_t>(best->bits) - speed;
        if ((off < 0 ? -off : off) < (bestOff < 0 ? -bestOff : bestOff)) best = &r;
    }
    return best->code;
}

// Speed, word length, parity and stop bits from the divisor and LCR; break from LCR bit 6;
// DTR and RTS once the door has raised DTR (until then the line keeps what the BBS left, so
// the UART's power-on state does not hang up the call).
void ApplySettings(Channel& c, const PortSettings& s) {
    if (c.spec.kind != LineKind::Device || !c.open || c.closed || !c.tty) return;
    termios t{};
    if (tcgetattr(c.in, &t) == 0) {
        if (s.speed > 0) cfsetspeed(&t, NearestRate(s.speed));
        t.c_cflag &= static_cast<tcflag_t>(~(CSIZE | PARENB | PARODD | CSTOPB | CMSPAR));
        constexpr tcflag_t sizes[4] = {CS5, CS6, CS7, CS8};
        t.c_cflag |= sizes[s.lcr & 0x03];
        if ((s.lcr & 0x04) != 0) t.c_cflag |= CSTOPB;
        if ((s.lcr & 0x08) != 0) {
            t.c_cflag |= PARENB;
            if ((s.lcr & 0x10) == 0) t.c_cflag |= PARODD;  // EPS clear: odd (stick: mark)
            if ((s.lcr & 0x20) != 0) t.c_cflag |= CMSPAR;
        }
        tcsetattr(c.in, TCSANOW, &t);
    }
    bool breakOn = (s.lcr & 0x40) != 0;
    if (breakOn != c.breakOn) {
        ioctl(c.in, breakOn ? TIOCSBRK : TIOCCBRK);
        c.breakOn = breakOn;
    }
    if (!c.modemLines) return;
    if (s.dtr) c.dtrTaken = true;
    if (!c.dtrTaken) return;
    int dtr = TIOCM_DTR, rts = TIOCM_RTS;
    ioctl(c.in, s.dtr ? TIOCMBIS : TIOCMBIC, &dtr);
    ioctl(c.in, s.rts ? TIOCMBIS : TIOCMBIC, &rts);
}

// --- channels ------------------------------------------------------------------------------

void ResetChannel(Channel& c) {
    c = Channel{};
}

// Waits a little until what was written has left a terminal, so that the speed restored
// after it does not garble the last bytes on a real serial line.
void Drain(const Channel& c) {
    if (!c.tty || c.closed) return;
    int64_t end = MonotonicMs() + drainMs;
    int queued = 0;
    while (ioctl(c.out, TIOCOUTQ, &queued) == 0 && queued > 0 && MonotonicMs() < end) {
        poll(nullptr, 0, 10);
    }
}

void CloseChannel(Channel& c, int index) {
    Flush(c, index);
    if (c.spec.kind != LineKind::Peer) {
        Drain(c);
        RestoreDescriptors(c);
        if (c.ownsDescriptors) {
            close(c.in);
            if (c.out != c.in) close(c.out);
        }
        c.in = c.out = -1;
        c.termiosSaved = false;
        c.savedInFlags = c.savedOutFlags = c.savedFdFlags = -1;
    }
    c.open = false;
    c.peerCarrier = false;
}

bool OpenChannel(Channel& c, int index) {
    c.closed = false;
    c.heldStart = c.heldEnd = 0;
    c.outputLength = 0;
    c.telnet = TelnetState{};
    bool ok = false;
    switch (c.spec.kind) {
        case LineKind::None:
        case LineKind::Peer:  // open since it was wired
            return true;
        case LineKind::Stdio:
            ok = OpenStdio(c);
            break;
        case LineKind::Fd:
            ok = OpenFd(c);
            break;
        case LineKind::Listen:
            ok = OpenListen(c);
            break;
        case LineKind::Connect:
            ok = OpenConnect(c);
            break;
        case LineKind::ConnectUnix:
            ok = OpenConnectUnix(c);
            break;
        case LineKind::Device:
            ok = OpenDevice(c);
            break;
    }
    c.open = true;  // so that a failed open is undone by CloseChannel
    if (!ok) return false;
    if (c.spec.telnet) {
        uint8_t offers[telnetOpeningSize];
        QueueRaw(c, index, offers, TelnetOpening(c.telnet, offers));
        Flush(c, index);
    }
    return true;
}

void RestoreAtExit() {
    LineEmergencyRestore();
}

// --- spec parsing --------------------------------------------------------------------------

bool Fail(char* error, std::size_t size, const char* format, const char* text) {
    if (size > 0) std::snprintf(error, size, format, text);
    return false;
}

// Digits only, at most `limit`.
bool ParseNumber(const char* text, long limit, long& value) {
    if (*text == 0) return false;
    value = 0;
    for (const char* p = text; *p != 0; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        if (value > limit) return false;
    }
    return true;
}

// HOST:PORT, the host possibly in brackets ([::1]:23) or empty for every interface.
bool ParseHostPort(const char* text, LineSpec& spec, bool listening, char* error,
                   std::size_t size) {
    const char* colon = std::strrchr(text, ':');
    if (colon == nullptr) {
        return Fail(error, size, "'%s' wants HOST:PORT, as in 127.0.0.1:2323", text);
    }
    const char* host = text;
    std::size_t hostLength = static_cast<std::size_t>(colon - text);
    if (hostLength >= 2 && host[0] == '[' && host[hostLength - 1] == ']') {
        ++host;
        hostLength -= 2;
    }
    if (hostLength == 1 && host[0] == '*' && listening) hostLength = 0;  // every interface
    if (hostLength >= sizeof spec.host) {
        return Fail(error, size, "host name too long in '%s'", text);
    }
    if (hostLength == 0 && !listening) return Fail(error, size, "no host in '%s'", text);
    long port = 0;
    if (!ParseNumber(colon + 1, 65535, port) || (port == 0 && !listening)) {
        return Fail(error, size,
                    listening ? "bad port number in '%s' (0 to 65535)"
                              : "bad port number in '%s' (1 to 65535)",
                    text);
    }
    std::memcpy(spec.host, host, hostLength);
    spec.host[hostLength] = 0;
    spec.port = static_cast<uint16_t>(port);
    return true;
}

}  // namespace

// --- wiring and opening --------------------------------------------------------------------

bool ParseLineSpec(const char* text, LineSpec& spec, char* error, std::size_t errorSize) {
    spec = LineSpec{};
    if (errorSize > 0) error[0] = 0;
    char body[sizeof spec.path + 16];
    if (std::strlen(text) >= sizeof body) return Fail(error, errorSize, "%s", "line too long");
    std::snprintf(body, sizeof body, "%s", text);
    int telnet = -1;  // -1: the kind's default
    char* comma = std::strrchr(body, ',');
    if (comma != nullptr) {
        if (std::strcmp(comma + 1, "telnet") == 0) {
            telnet = 1;
        } else if (std::strcmp(comma + 1, "raw") == 0) {
            telnet = 0;
        } else {
            return Fail(error, errorSize, "unknown suffix ',%s' (,telnet or ,raw)", comma + 1);
        }
        *comma = 0;
    }
    if (body[0] == 0) return Fail(error, errorSize, "%s", "no line given");
    if (std::strcmp(body, "none") == 0) {
        spec.kind = LineKind::None;  // no line, not even the default device
    } else if (std::strcmp(body, "stdio") == 0) {
        spec.kind = LineKind::Stdio;
    } else if (std::strncmp(body, "fd:", 3) == 0) {
        long fd = 0;
        if (!ParseNumber(body + 3, 1 << 30, fd)) {
            return Fail(error, errorSize, "'%s' wants a descriptor number, as in fd:3", body);
        }
        spec.kind = LineKind::Fd;
        spec.fd = static_cast<int>(fd);
    } else if (std::strncmp(body, "listen:", 7) == 0) {
        spec.kind = LineKind::Listen;
        if (!ParseHostPort(body + 7, spec, true, error, errorSize)) return false;
    } else if (std::strncmp(body, "connect:unix:", 13) == 0) {
        spec.kind = LineKind::ConnectUnix;
        const char* path = body + 13;
        if (*path == 0) return Fail(error, errorSize, "'%s' wants a socket path", body);
        if (std::strlen(path) >= sizeof(sockaddr_un{}.sun_path)) {
            return Fail(error, errorSize, "socket path too long in '%s' (at most 107 bytes)", body);
        }
        std::memcpy(spec.path, path, std::strlen(path) + 1);
    } else if (std::strncmp(body, "connect:", 8) == 0) {
        spec.kind = LineKind::Connect;
        if (!ParseHostPort(body + 8, spec, false, error, errorSize)) return false;
    } else if (body[0] == '/') {
        spec.kind = LineKind::Device;
        if (std::strlen(body) >= sizeof spec.path) {
            return Fail(error, errorSize, "%s", "device path too long");
        }
        std::memcpy(spec.path, body, std::strlen(body) + 1);
    } else {
        return Fail(error, errorSize,
                    "unknown line '%s': stdio, fd:N, listen:HOST:PORT, connect:HOST:PORT, "
                    "connect:unix:PATH or a device path",
                    body);
    }
    spec.telnet = telnet < 0 ? spec.kind == LineKind::Listen : telnet == 1;
    return true;
}

void WireLine(int com, const LineSpec& spec) {
    if (!ValidCom(com)) return;
    unsigned bit = 1u << (com - 1);
    int old = lines.channelOf[com - 1];
    if (old >= 0) {
        Channel& c = lines.channel[old];
        c.users &= ~bit;
        if (c.claimedBy == com) c.claimedBy = 0;
        if (c.users == 0) {
            if (c.open) CloseChannel(c, old);
            ResetChannel(c);
        }
    }
    lines.channelOf[com - 1] = -1;
    lines.settings[com - 1] = PortSettings{};
    if (spec.kind == LineKind::None) return;
    // The same line wired to several ports is one line (a peer is each port's own).
    if (spec.kind != LineKind::Peer) {
        for (int i = 0; i < comCount; ++i) {
            Channel& c = lines.channel[i];
            if (c.users != 0 && SameLine(c.spec, spec)) {
                c.users |= bit;
                lines.channelOf[com - 1] = i;
                return;
            }
        }
    }
    for (int i = 0; i < comCount; ++i) {
        Channel& c = lines.channel[i];
        if (c.users != 0) continue;
        ResetChannel(c);
        c.spec = spec;
        c.users = bit;
        lines.channelOf[com - 1] = i;
        if (spec.kind == LineKind::Peer) {
            c.open = true;
            c.peerCarrier = true;
            c.peerCts = true;
        }
        return;
    }
}

void WireDefaultDevices(unsigned wiredByOption) {
    for (int com = 1; com <= comCount; ++com) {
        if (lines.channelOf[com - 1] >= 0 || (wiredByOption & (1u << (com - 1))) != 0) continue;
        LineSpec spec;
        spec.kind = LineKind::Device;
        spec.onDemand = true;
        std::snprintf(spec.path, sizeof spec.path, "/dev/ttyS%d", com - 1);
        struct stat info {};
        if (stat(spec.path, &info) != 0 || !S_ISCHR(info.st_mode)) continue;
        WireLine(com, spec);
    }
}

bool OpenLines() {
    if (!lines.exitHookInstalled) {
        std::atexit(RestoreAtExit);  // std::exit() on any path still gives the tty back
        lines.exitHookInstalled = true;
    }
    for (int i = 0; i < comCount; ++i) {
        Channel& c = lines.channel[i];
        if (c.users == 0 || c.spec.kind == LineKind::Peer || c.open || c.spec.onDemand) continue;
        if (!OpenChannel(c, i)) {
            CloseLines();
            return false;
        }
    }
    return true;
}

void CloseLines() {
    for (int i = 0; i < comCount; ++i) {
        Channel& c = lines.channel[i];
        if (c.open) CloseChannel(c, i);
        c.claimedBy = 0;
        c.closed = false;
        c.stalled = false;
        c.dtrTaken = false;
        c.breakOn = false;
    }
}

void LineEmergencyRestore() {
    for (const Channel& c : lines.channel) {
        if (c.open && c.spec.kind != LineKind::Peer) RestoreDescriptors(c);
    }
}

// --- the line side of one COM port ---------------------------------------------------------

int LineReceive(int com, uint8_t* buffer, std::size_t size) {
    Channel* c = nullptr;
    Access access = AccessOf(com, c);
    if (access == Access::None || !c->open) return 0;
    if (access == Access::Waiting) return c->closed ? -1 : 0;
    if (size == 0) return 0;
    int index = lines.channelOf[com - 1];
    if (c->heldStart == c->heldEnd) {
        if (c->closed) return -1;
        if (!Refill(*c, index)) return -1;
    }
    std::size_t held = c->heldEnd - c->heldStart;
    std::size_t n = held < size ? held : size;
    std::memcpy(buffer, buffers[index].held + c->heldStart, n);
    c->heldStart += n;
    return static_cast<int>(n);
}

void LineSend(int com, const uint8_t* bytes, std::size_t size) {
    Channel* c = nullptr;
    Access access = AccessOf(com, c);
    if (access == Access::None || !c->open) return;
    if (access == Access::Waiting) Claim(com, *c);
    if (c->closed || (c->spec.kind == LineKind::Peer && !c->peerCarrier)) return;
    int index = lines.channelOf[com - 1];
    if (!c->spec.telnet) {
        QueueRaw(*c, index, bytes, size);
        return;
    }
    Buffers& b = buffers[index];
    while (size > 0) {
        std::size_t consumed = 0;
        c->outputLength += TelnetEncode(bytes, size, b.output + c->outputLength,
                                        outputSize - c->outputLength, consumed);
        bytes += consumed;
        size -= consumed;
        if (size > 0) Flush(*c, index);
    }
}

void LineFlush(int com) {
    Channel* c = nullptr;
    if (AccessOf(com, c) == Access::None) return;
    Flush(*c, lines.channelOf[com - 1]);
}

void LineFlushAll() {
    for (int i = 0; i < comCount; ++i) Flush(lines.channel[i], i);
}

bool LineCarrier(int com) {
    Channel* c = nullptr;
    if (AccessOf(com, c) == Access::None || !c->open || c->closed) return false;
    if (c->spec.kind == LineKind::Peer) return c->peerCarrier;
    if (c->modemLines) {
        int bits = ModemBits(*c);
        return bits < 0 || (bits & TIOCM_CAR) != 0;
    }
    return true;
}

bool LineCts(int com) {
    Channel* c = nullptr;
    if (AccessOf(com, c) == Access::None || !c->open) return true;
    if (c->spec.kind == LineKind::Peer) return c->peerCts;
    if (c->modemLines && !c->closed) {
        int bits = ModemBits(*c);
        return bits < 0 || (bits & TIOCM_CTS) != 0;
    }
    return true;
}

void LineConfigure(int com, int32_t speed, uint8_t lcr, bool dtr, bool rts) {
    if (!ValidCom(com)) return;
    PortSettings& s = lines.settings[com - 1];
    s = PortSettings{true, speed, lcr, dtr, rts};
    Channel* c = nullptr;
    Access access = AccessOf(com, c);
    if (access == Access::None) return;
    if (c->spec.onDemand && !c->open && !c->closed) {
        // The default device opens when the door first raises DTR on it; one that will not
        // open is no line at all, as a COM port without a modem behind it.
        if (!dtr) return;
        int index = lines.channelOf[com - 1];
        if (!OpenChannel(*c, index)) {
            CloseChannel(*c, index);
            c->closed = true;
            return;
        }
        access = AccessOf(com, c);
    }
    if (access == Access::Waiting) {
        if (!dtr) return;  // not this port's line until the door raises DTR on it
        Claim(com, *c);    // applies `s`
        return;
    }
    ApplySettings(*c, s);
}

int LinePollFds(int* fds, int capacity) {
    int count = 0;
    for (const Channel& c : lines.channel) {
        if (count >= capacity) break;
        if (c.open && !c.closed && c.in >= 0) fds[count++] = c.in;
    }
    return count;
}

void LineHangUpAll() {
    for (Channel& c : lines.channel) {
        if (c.users == 0) continue;
        c.closed = c.spec.kind != LineKind::Peer;
        c.peerCarrier = false;
        c.outputLength = 0;
    }
}

// --- the in-process peer -------------------------------------------------------------------

namespace {

Channel* PeerOf(int com, int& index) {
    if (!ValidCom(com)) return nullptr;
    index = lines.channelOf[com - 1];
    if (index < 0 || lines.channel[index].spec.kind != LineKind::Peer) return nullptr;
    return &lines.channel[index];
}

}  // namespace

void PeerFeed(int com, const uint8_t* bytes, std::size_t size) {
    int index = -1;
    Channel* c = PeerOf(com, index);
    if (c == nullptr) return;
    Buffers& b = buffers[index];
    if (c->peerInputStart > 0) {
        std::size_t waiting = c->peerInputEnd - c->peerInputStart;
        std::memmove(b.peerInput, b.peerInput + c->peerInputStart, waiting);
        c->peerInputStart = 0;
        c->peerInputEnd = waiting;
    }
    std::size_t room = peerInputSize - c->peerInputEnd;
    std::size_t n = size < room ? size : room;  // a test that feeds more than 64 KiB is cut
    std::memcpy(b.peerInput + c->peerInputEnd, bytes, n);
    c->peerInputEnd += n;
}

std::size_t PeerTake(int com, uint8_t* out, std::size_t capacity) {
    int index = -1;
    Channel* c = PeerOf(com, index);
    if (c == nullptr) return 0;
    Buffers& b = buffers[index];
    std::size_t n = c->peerSentLength < capacity ? c->peerSentLength : capacity;
    std::memcpy(out, b.peerSent, n);
    std::memmove(b.peerSent, b.peerSent + n, c->peerSentLength - n);
    c->peerSentLength -= n;
    return n;
}

void PeerSetCarrier(int com, bool present) {
    int index = -1;
    Channel* c = PeerOf(com, index);
    if (c != nullptr) c->peerCarrier = present;
}

void PeerSetCts(int com, bool clear) {
    int index = -1;
    Channel* c = PeerOf(com, index);
    if (c != nullptr) c->peerCts = clear;
}
