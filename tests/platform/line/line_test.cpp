// The caller's line over each transport: a socketpair as an inherited descriptor, TCP on
// loopback both ways, a unix socket, a pty as a device, and the in-process peer.
#include "platform/line/line.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/line/lineoptions.h"
#include "platform/line/telnet.h"
#include "platform/line/transport.h"
#include "support/peer.h"

namespace {

using std::chrono::steady_clock;
using namespace std::string_literals;

std::string Hex(const std::string& bytes) {
    std::string s;
    char hex[4];
    for (char b : bytes) {
        std::snprintf(hex, sizeof hex, "%02X ", static_cast<unsigned char>(b));
        s += hex;
    }
    return s;
}

LineSpec Spec(const std::string& text) {
    LineSpec spec;
    char error[160];
    EXPECT_TRUE(ParseLineSpec(text.c_str(), spec, error, sizeof error)) << text << ": " << error;
    return spec;
}

// Reads from `fd` until `size` bytes came or the other side closed (10 s at most).
std::string ReadFrom(int fd, std::size_t size) {
    std::string got;
    auto end = steady_clock::now() + std::chrono::seconds(10);
    while (got.size() < size && steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[8192];
        ssize_t n = read(fd, buffer, std::min(sizeof buffer, size - got.size()));
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

// Everything the door side closes with: the bytes until EOF.
std::string ReadToEnd(int fd) {
    std::string got;
    for (;;) {
        std::string more = ReadFrom(fd, 65536);
        if (more.empty()) return got;
        got += more;
    }
}

void WriteTo(int fd, const std::string& bytes) {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Receives through COMn, `chunk` bytes a call, until `size` arrived or the line closed.
std::string Receive(int com, std::size_t size, std::size_t chunk = 64) {
    std::string got;
    auto end = steady_clock::now() + std::chrono::seconds(10);
    while (got.size() < size && steady_clock::now() < end) {
        uint8_t buffer[256];
        int n = LineReceive(com, buffer, std::min(chunk, sizeof buffer));
        if (n < 0) break;
        if (n > 0) {
            EXPECT_LE(static_cast<std::size_t>(n), chunk);
            got.append(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(n));
            continue;
        }
        int fds[4];
        int count = LinePollFds(fds, 4);
        pollfd waits[4];
        for (int i = 0; i < count; ++i) waits[i] = pollfd{fds[i], POLLIN, 0};
        poll(waits, static_cast<nfds_t>(count), 50);
    }
    return got;
}

// Receives until the line reports closed; true when it did within 10 s.
bool ReceiveUntilClosed(int com) {
    auto end = steady_clock::now() + std::chrono::seconds(10);
    while (steady_clock::now() < end) {
        uint8_t buffer[64];
        if (LineReceive(com, buffer, sizeof buffer) < 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void Send(int com, const std::string& bytes) {
    LineSend(com, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

uint16_t FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    bool bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                 getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0;
    close(fd);
    return bound ? ntohs(a.sin_port) : 0;
}

// A listening socket of the test's own; its port in `port`.
int ListenOn(int family, uint16_t& port) {
    int fd = socket(family, SOCK_STREAM, 0);
    sockaddr_storage storage{};
    socklen_t length;
    if (family == AF_INET) {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        length = sizeof *a;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || listen(fd, 1) != 0) {
        close(fd);
        return -1;
    }
    getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
    port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                   : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
    return fd;
}

const std::string opening = {'\xFF', '\xFB', '\x01', '\xFF', '\xFB', '\x03', '\xFF', '\xFB',
                             '\x00', '\xFF', '\xFD', '\x00', '\xFF', '\xFD', '\x03'};

class Line : public ::testing::Test {
  protected:
    void TearDown() override {
        CloseLines();
        for (int com = 1; com <= 4; ++com) WireLine(com, LineSpec{});
    }
};

// --- an inherited descriptor -------------------------------------------------------------

// A port that has RTS down is not woken by its line's bytes: the descriptor is left out of the
// ones the machine waits on until RTS is up again, and the socket's bytes wait in it. RTS low
// before the door first raised DTR is the UART's power-on state, and holds nothing.
TEST_F(Line, ALineHeldByRtsIsNotWaitedOn) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    WireLine(1, Spec("fd:" + std::to_string(pair[0])));
    ASSERT_TRUE(OpenLines());
    int fds[4];
    LineConfigure(1, 0, 0x03, false, false);
    EXPECT_EQ(LinePollFds(fds, 4), 1) << "DTR never raised";
    LineConfigure(1, 38400, 0x03, true, false);
    EXPECT_EQ(LinePollFds(fds, 4), 0);
    WriteTo(pair[1], "x");
    uint8_t got[4];
    EXPECT_EQ(LineReceive(1, got, sizeof got), 0) << "held";
    LineConfigure(1, 38400, 0x03, true, true);
    ASSERT_EQ(LinePollFds(fds, 4), 1);
    EXPECT_EQ(fds[0], pair[0]);
    EXPECT_EQ(Receive(1, 1), "x");
    close(pair[1]);
}

// A line every COM port was wired to is read by none until a port takes it: until then it is
// not waited on either, whether bytes wait in it or its caller has gone (a pause would wake
// at once, again and again, for what no one reads). Once taken it is waited on again.
TEST_F(Line, ASharedLineNoPortHasTakenIsNotWaitedOn) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    for (int com = 1; com <= 4; ++com) WireLine(com, Spec("fd:" + std::to_string(pair[0])));
    ASSERT_TRUE(OpenLines());
    int fds[4];
    EXPECT_EQ(LinePollFds(fds, 4), 0) << "nothing waiting";
    WriteTo(pair[1], "x");
    EXPECT_EQ(LinePollFds(fds, 4), 0) << "a byte waiting";
    close(pair[1]);
    EXPECT_EQ(LinePollFds(fds, 4), 0) << "the caller gone";
    Send(2, "taken");
    ASSERT_EQ(LinePollFds(fds, 4), 1) << "taken by COM2";
    EXPECT_EQ(fds[0], pair[0]);
    EXPECT_EQ(Receive(2, 1), "x");
    EXPECT_TRUE(ReceiveUntilClosed(2));
    EXPECT_EQ(LinePollFds(fds, 4), 0) << "ended";
}

TEST_F(Line, InheritedSocketPassesBytesAndKeepsWhatTheUartCannotHold) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    WireLine(1, Spec("fd:" + std::to_string(pair[0])));
    ASSERT_TRUE(OpenLines());
    EXPECT_TRUE(LineCarrier(1));
    EXPECT_TRUE(LineCts(1));
    EXPECT_NE(fcntl(pair[0], F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(pair[0], F_GETFD) & FD_CLOEXEC, 0);
    int fds[4];
    ASSERT_EQ(LinePollFds(fds, 4), 1);
    EXPECT_EQ(fds[0], pair[0]);

    // Raw: CR LF, FFh and NUL pass untouched; one byte a call loses nothing.
    std::string typed = "ab\r\n\xFF\xFF\x00z"s;
    typed += std::string(3000, 'k');
    WriteTo(pair[1], typed);
    std::string got = Receive(1, typed.size(), 1);
    EXPECT_EQ(Hex(got.substr(0, 8)), Hex(typed.substr(0, 8)));
    EXPECT_TRUE(got == typed) << got.size() << " of " << typed.size();

    // A 4000-byte screen, sent in pieces, arrives whole on one flush.
    std::string screen;
    for (int i = 0; i < 4000; ++i) screen += static_cast<char>(i % 256);
    for (std::size_t at = 0; at < screen.size(); at += 80) Send(1, screen.substr(at, 80));
    LineFlush(1);
    EXPECT_EQ(ReadFrom(pair[1], screen.size()), screen);

    // The caller hangs up: closed from then on, and sending is harmless.
    close(pair[1]);
    EXPECT_TRUE(ReceiveUntilClosed(1));
    uint8_t buffer[8];
    EXPECT_EQ(LineReceive(1, buffer, sizeof buffer), -1);
    EXPECT_FALSE(LineCarrier(1));
    EXPECT_EQ(LinePollFds(fds, 4), 0);
    Send(1, std::string(20000, 'x'));  // no SIGPIPE, no error
    LineFlush(1);
    EXPECT_EQ(LineReceive(1, buffer, sizeof buffer), -1);
}

TEST_F(Line, ReceiveKeepsEveryByteOfALongBurst) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    WireLine(1, Spec("fd:" + std::to_string(pair[0])));
    ASSERT_TRUE(OpenLines());
    std::string typed;
    for (int i = 0; i < 20000; ++i) typed += static_cast<char>('A' + i % 26);
    std::thread writer([&] { WriteTo(pair[1], typed); });
    std::string got = Receive(1, typed.size(), 7);
    writer.join();
    EXPECT_EQ(got.size(), typed.size());
    EXPECT_TRUE(got == typed);
    close(pair[1]);
}

TEST_F(Line, TelnetOnAnInheritedSocket) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    WireLine(1, Spec("fd:" + std::to_string(pair[0]) + ",telnet"));
    ASSERT_TRUE(OpenLines());
    EXPECT_EQ(Hex(ReadFrom(pair[1], opening.size())), Hex(opening));

    // The client answers, offers a terminal type, and types a line with FFh in it.
    const std::string client = {'\xFF', '\xFD', '\x01', '\xFF', '\xFB', '\x18', 'h',
                                'i',    '\xFF', '\xFF', '\r',   '\n',   '\xFF', '\xFA',
                                '\x18', '\x00', 'x',    '\xFF', '\xF0', '!'};
    WriteTo(pair[1], client);
    EXPECT_EQ(Hex(Receive(1, 5, 2)), Hex("hi\xFF\r!"));
    EXPECT_EQ(Hex(ReadFrom(pair[1], 3)), Hex("\xFF\xFE\x18"));  // DONT TERMINAL-TYPE

    Send(1, "\xFF\x1B[0m");
    LineFlush(1);
    EXPECT_EQ(Hex(ReadFrom(pair[1], 6)), Hex("\xFF\xFF\x1B[0m"));
    // Byte by byte, as the UART sends: doubled all the same.
    for (uint8_t byte : {uint8_t{'a'}, uint8_t{0xFF}, uint8_t{'b'}}) LineSend(1, &byte, 1);
    LineFlush(1);
    EXPECT_EQ(Hex(ReadFrom(pair[1], 4)), Hex("a\xFF\xFF"
                                             "b"));
    close(pair[1]);
}

// --- TCP on loopback ---------------------------------------------------------------------

TEST_F(Line, ListenWaitsForOneCallerWithTelnet) {
    uint16_t port = FreePort();
    WireLine(1, Spec("listen:127.0.0.1:" + std::to_string(port)));
    int client = -1;
    std::thread caller([&] {
        auto end = steady_clock::now() + std::chrono::seconds(10);
        while (steady_clock::now() < end) {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                client = fd;
                return;
            }
            close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    bool opened = OpenLines();
    caller.join();
    ASSERT_TRUE(opened);
    ASSERT_GE(client, 0);
    EXPECT_EQ(Hex(ReadFrom(client, opening.size())), Hex(opening));
    EXPECT_TRUE(LineCarrier(1));

    WriteTo(client, "\xFF\xFD\x01\xFF\xFD\x03\xFF\xFB\x00y\r\x00"s);
    EXPECT_EQ(Hex(Receive(1, 2)), Hex("y\r"));
    Send(1, "\x1B[0;1;32;40mGoodbye\r\n");
    LineFlush(1);
    EXPECT_EQ(ReadFrom(client, 21), "\x1B[0;1;32;40mGoodbye\r\n");

    close(client);
    EXPECT_TRUE(ReceiveUntilClosed(1));
    EXPECT_FALSE(LineCarrier(1));
}

// The port a waiting message names: what follows its last colon.
int PortNamedIn(const char* message) {
    const char* colon = message != nullptr ? std::strrchr(message, ':') : nullptr;
    return colon != nullptr ? std::atoi(colon + 1) : 0;
}

// A caller's connect to loopback: the listener's backlog answers it before the door accepts.
int CallLoopback(int family, int port) {
    int fd = socket(family, SOCK_STREAM, 0);
    sockaddr_storage storage{};
    socklen_t length;
    if (family == AF_INET) {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(port));
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<uint16_t>(port));
        a->sin6_addr = in6addr_loopback;
        length = sizeof *a;
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool StopSignalHeldBack() {
    sigset_t now;
    sigprocmask(SIG_BLOCK, nullptr, &now);
    return sigismember(&now, SIGTERM) == 1;
}

// Binding and waiting are apart, so that whoever opens the lines shows the waiting message
// between them; the signals that end the door are held back from the bind to the wait.
TEST_F(Line, ListenIsBoundAndNamedBeforeItWaits) {
    struct Case {
        const char* option;
        const char* named;  // the message up to the port
        int family;         // how the caller reaches it
    };
    const Case cases[] = {
        {"listen:127.0.0.1:0", "Waiting for a caller on 127.0.0.1:", AF_INET},
        {"listen:*:0", "Waiting for a caller on *:", AF_INET},
        {"listen:[::1]:0", "Waiting for a caller on [::1]:", AF_INET6},
    };
    for (const Case& c : cases) {
        uint16_t probe = 0;
        int usable = ListenOn(c.family, probe);
        if (usable < 0) continue;  // no IPv6 here
        close(usable);
        WireLine(1, Spec(c.option));
        ASSERT_FALSE(StopSignalHeldBack()) << c.option;
        ASSERT_TRUE(PrepareLines()) << c.option;
        const char* message = LineWaitingMessage();
        ASSERT_NE(message, nullptr) << c.option;
        EXPECT_EQ(std::string(message).rfind(c.named, 0), 0u) << c.option << ": " << message;
        int port = PortNamedIn(message);
        EXPECT_GT(port, 0) << c.option << ": " << message;
        EXPECT_TRUE(StopSignalHeldBack()) << c.option;
        int caller = CallLoopback(c.family, port);
        ASSERT_GE(caller, 0) << c.option;
        ASSERT_TRUE(AcceptLines()) << c.option;
        EXPECT_EQ(LineWaitingMessage(), nullptr) << c.option;
        EXPECT_FALSE(StopSignalHeldBack()) << c.option;
        EXPECT_EQ(Hex(ReadFrom(caller, opening.size())), Hex(opening)) << c.option;
        EXPECT_TRUE(LineCarrier(1)) << c.option;
        CloseLines();
        close(caller);
    }
}

TEST_F(Line, TwoListenLinesWaitInTurn) {
    WireLine(1, Spec("listen:127.0.0.1:0"));
    WireLine(2, Spec("listen:127.0.0.1:0,raw"));
    ASSERT_TRUE(PrepareLines());
    int first = PortNamedIn(LineWaitingMessage());
    int caller1 = CallLoopback(AF_INET, first);
    ASSERT_GE(caller1, 0);
    ASSERT_TRUE(AcceptLines());
    int second = PortNamedIn(LineWaitingMessage());
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
    int caller2 = CallLoopback(AF_INET, second);
    ASSERT_GE(caller2, 0);
    ASSERT_TRUE(AcceptLines());
    EXPECT_EQ(LineWaitingMessage(), nullptr);
    EXPECT_EQ(Hex(ReadFrom(caller1, opening.size())), Hex(opening));
    Send(2, "\xFF");  // raw: no offers came first, FFh single
    LineFlush(2);
    EXPECT_EQ(Hex(ReadFrom(caller2, 1)), Hex("\xFF"));
    close(caller1);
    close(caller2);
}

TEST_F(Line, ClosingABoundListenerGivesBackThePortAndTheSignals) {
    WireLine(1, Spec("listen:127.0.0.1:0"));
    ASSERT_TRUE(PrepareLines());
    int port = PortNamedIn(LineWaitingMessage());
    ASSERT_GT(port, 0);
    CloseLines();
    EXPECT_EQ(LineWaitingMessage(), nullptr);
    EXPECT_FALSE(StopSignalHeldBack());
    EXPECT_LT(CallLoopback(AF_INET, port), 0);  // no one listens there now
    EXPECT_FALSE(LineCarrier(1));
}

TEST_F(Line, ConnectReachesTheBbsOverIpv4AndIpv6) {
    for (int family : {AF_INET, AF_INET6}) {
        uint16_t port = 0;
        int listener = ListenOn(family, port);
        if (listener < 0) continue;  // no IPv6 here
        std::string host = family == AF_INET ? "127.0.0.1" : "[::1]";
        WireLine(1, Spec("connect:" + host + ":" + std::to_string(port)));
        ASSERT_TRUE(OpenLines()) << host;
        int bbs = accept(listener, nullptr, nullptr);
        ASSERT_GE(bbs, 0);
        close(listener);
        EXPECT_TRUE(LineCarrier(1));
        Send(1, "\xFF\r\n");  // raw by default: FFh stays single
        LineFlush(1);
        EXPECT_EQ(Hex(ReadFrom(bbs, 3)), Hex("\xFF\r\n")) << host;
        WriteTo(bbs, "\r\nq");
        EXPECT_EQ(Hex(Receive(1, 3)), Hex("\r\nq")) << host;
        CloseLines();
        EXPECT_EQ(ReadToEnd(bbs), "");  // the door's side closed
        close(bbs);
    }
}

TEST_F(Line, ConnectFailsWithAReason) {
    uint16_t port = FreePort();
    WireLine(1, Spec("connect:127.0.0.1:" + std::to_string(port)));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(OpenLines());
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("Connection refused"), std::string::npos) << said;
    EXPECT_FALSE(LineCarrier(1));
}

// --- a unix socket -----------------------------------------------------------------------

TEST_F(Line, ConnectUnixSocket) {
    std::string path =
        (std::filesystem::temp_directory_path() / ("vantrel-line-" + std::to_string(getpid())))
            .string();
    unlink(path.c_str());
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    WireLine(1, Spec("connect:unix:" + path));
    ASSERT_TRUE(OpenLines());
    int bbs = accept(listener, nullptr, nullptr);
    ASSERT_GE(bbs, 0);
    WriteTo(bbs, "node 1");
    EXPECT_EQ(Receive(1, 6), "node 1");
    Send(1, "ok");
    LineFlush(1);
    EXPECT_EQ(ReadFrom(bbs, 2), "ok");
    shutdown(bbs, SHUT_RDWR);
    EXPECT_TRUE(ReceiveUntilClosed(1));
    EXPECT_FALSE(LineCarrier(1));
    close(bbs);
    close(listener);
    unlink(path.c_str());
}

// --- a pty as a device -------------------------------------------------------------------

TEST_F(Line, PtyDeviceIsRawFollowsTheUartAndLosesCarrierWithTheOtherSide) {
    int master = -1, slave = -1;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    WireLine(1, Spec(name));
    ASSERT_TRUE(OpenLines());
    EXPECT_TRUE(LineCarrier(1));  // no modem lines: the other side is open
    EXPECT_TRUE(LineCts(1));

    termios t{};
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_iflag & ICRNL, 0u);
    EXPECT_EQ(t.c_cflag & CLOCAL, 0u);

    WriteTo(master, "a\rb\n\x03\x7F");
    EXPECT_EQ(Hex(Receive(1, 6)), Hex("a\rb\n\x03\x7F"));
    Send(1, "x\ny\r\n");
    LineFlush(1);
    EXPECT_EQ(Hex(ReadFrom(master, 5)), Hex("x\ny\r\n"));

    // A pty keeps the speed and the stop bits and parity sense it is given (it forces CS8
    // and no parity whatever it is told, so word length and parity enable show only on a
    // real serial device).
    struct Case {
        int32_t speed;
        uint8_t lcr;
        speed_t rate;
        bool odd, twoStops;
    };
    const Case cases[] = {
        {38400, 0x03, B38400, false, false},   // 8N1
        {2400, 0x1A, B2400, false, false},     // 7E1
        {16457, 0x0E, B19200, true, true},     // divisor 7: the nearest rate; 7O2
        {115200, 0x07, B115200, false, true},  // 8N2
        {50, 0x0B, B50, true, false},          // 8O1
    };
    for (const Case& c : cases) {
        LineConfigure(1, c.speed, c.lcr, true, true);
        ASSERT_EQ(tcgetattr(slave, &t), 0);
        EXPECT_EQ(cfgetospeed(&t), c.rate) << c.speed;
        EXPECT_EQ((t.c_cflag & PARODD) != 0, c.odd) << c.speed;
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStops) << c.speed;
    }

    close(master);
    EXPECT_TRUE(ReceiveUntilClosed(1));
    EXPECT_FALSE(LineCarrier(1));
    Send(1, "gone");
    LineFlush(1);
    CloseLines();
    close(slave);
}

TEST_F(Line, CloseLinesRestoresAHandedOverTerminal) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before{};
    tcgetattr(slave, &before);
    int flags = fcntl(slave, F_GETFL);
    // A tty handed over on a low descriptor number stays open after the door.
    int saved = dup(2);
    ASSERT_EQ(dup2(slave, 2), 2);
    WireLine(1, Spec("fd:2"));
    bool opened = OpenLines();
    termios during{};
    tcgetattr(2, &during);
    CloseLines();
    termios after{};
    tcgetattr(2, &after);
    int flagsAfter = fcntl(2, F_GETFL);
    dup2(saved, 2);
    close(saved);
    ASSERT_TRUE(opened);
    EXPECT_EQ(during.c_lflag & ICANON, 0u);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(flagsAfter, flags);
    close(master);
    close(slave);
}

// --- one line on several ports -----------------------------------------------------------

TEST_F(Line, PortsWiredAlikeShareTheLineUntilTheDoorTakesOne) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    LineSpec spec = Spec("fd:" + std::to_string(pair[0]));
    for (int com = 1; com <= 4; ++com) WireLine(com, spec);
    ASSERT_TRUE(OpenLines());
    int fds[4];
    EXPECT_EQ(LinePollFds(fds, 4), 0) << "read by no port yet, so not waited on";
    WriteTo(pair[1], "early");
    // No port has it yet: every one shows carrier, none takes the caller's bytes.
    uint8_t buffer[16];
    for (int com = 1; com <= 4; ++com) {
        EXPECT_TRUE(LineCarrier(com)) << com;
        EXPECT_EQ(LineReceive(com, buffer, sizeof buffer), 0) << com;
    }
    // The door's driver opens COM2: divisor and format first, then DTR.
    LineConfigure(2, 38400, 0x03, false, false);
    EXPECT_EQ(LineReceive(2, buffer, sizeof buffer), 0);
    LineConfigure(2, 38400, 0x03, true, true);
    EXPECT_EQ(LinePollFds(fds, 4), 1) << "COM2's now";
    EXPECT_EQ(Receive(2, 5), "early");
    for (int com : {1, 3, 4}) {
        EXPECT_FALSE(LineCarrier(com)) << com;
        Send(com, "lost");
        LineFlush(com);
    }
    Send(2, "mine");
    LineFlush(2);
    EXPECT_EQ(ReadFrom(pair[1], 4), "mine");
    close(pair[1]);
}

TEST_F(Line, HangUpDropsEveryLine) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    WireLine(1, Spec("fd:" + std::to_string(pair[0])));
    LineSpec peer = PeerLine();
    WireLine(2, peer);
    ASSERT_TRUE(OpenLines());
    Send(1, "queued before");
    LineHangUpAll();
    uint8_t buffer[8];
    for (int com : {1, 2}) {
        EXPECT_FALSE(LineCarrier(com)) << com;
        EXPECT_EQ(LineReceive(com, buffer, sizeof buffer), -1) << com;
    }
    int fds[4];
    EXPECT_EQ(LinePollFds(fds, 4), 0);
    Send(1, "after");
    Send(2, "after");
    CloseLines();
    EXPECT_EQ(ReadToEnd(pair[1]), "");
    EXPECT_EQ(PeerTake(2, buffer, sizeof buffer), 0u);
    close(pair[1]);
}

TEST_F(Line, UnwiredPortHasNoLine) {
    ASSERT_TRUE(OpenLines());
    uint8_t buffer[8];
    EXPECT_EQ(LineReceive(3, buffer, sizeof buffer), 0);
    EXPECT_FALSE(LineCarrier(3));
    EXPECT_TRUE(LineCts(3));
    Send(3, "nobody");
    LineFlush(3);
    LineConfigure(3, 2400, 0x03, true, true);
    int fds[4];
    EXPECT_EQ(LinePollFds(fds, 4), 0);
    EXPECT_EQ(LineReceive(0, buffer, sizeof buffer), 0);
    EXPECT_FALSE(LineCarrier(5));
}

// --- the in-process peer -----------------------------------------------------------------

// The first 64 bytes the door sends on a fresh line, or after the machine's flush at a wait,
// leave at once, the rest of the screen at the next wait in one more write; an echo stays
// queued until then.
TEST_F(Line, AScreenAfterAWaitLeavesItsFirstPartEarly) {
    LineSpec peer = PeerLine();
    WireLine(1, peer);
    uint8_t buffer[1024];
    auto sendBytes = [](std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            auto byte = static_cast<uint8_t>('a' + i % 26);
            LineSend(1, &byte, 1);  // one at a time, as the UART hands them over
        }
    };
    sendBytes(64);
    EXPECT_EQ(PeerTake(1, buffer, sizeof buffer), 64u) << "the first screen starts early";
    LineFlushAll();
    sendBytes(3);
    EXPECT_EQ(PeerTake(1, buffer, sizeof buffer), 0u) << "an echo waits for the door's wait";
    LineFlushAll();
    EXPECT_EQ(PeerTake(1, buffer, sizeof buffer), 3u);

    sendBytes(63);
    EXPECT_EQ(PeerTake(1, buffer, sizeof buffer), 0u);
    sendBytes(1);
    EXPECT_EQ(PeerTake(1, buffer, sizeof buffer), 64u) << "the first part leaves at once";
    sendBytes(700);
    EXPECT_EQ(PeerTake(1, buffer, sizeof buffer), 0u) << "the rest waits for the wait";
    LineFlushAll();
    EXPECT_EQ(PeerTake(1, buffer, sizeof buffer), 700u);
    // Flushed otherwise than at a wait (the door's own flush), the next screen is not early.
    sendBytes(10);
    LineFlush(1);
    EXPECT_EQ(PeerTake(1, buffer, sizeof buffer), 10u);
    sendBytes(100);
    EXPECT_EQ(PeerTake(1, buffer, sizeof buffer), 0u);
}

// The transmitter hands a run of bytes over at once where nothing stops it between them: they
// must leave in the writes, and as the bytes, that one byte at a time would, the early part of
// a screen included, FFh doubled on a telnet line even where the doubling meets the early
// write's end.
TEST_F(Line, BytesHandedOverAtOnceLeaveAsOneAtATimeWould) {
    struct Step {
        std::size_t count;
        int flush;  // 0 none, 1 the machine's at a wait, 2 the door's own
    };
    const std::vector<Step> script = {{64, 0}, {3, 1},   {63, 0},  {1, 0},  {700, 1},
                                      {10, 2}, {100, 1}, {200, 1}, {62, 0}, {5, 1}};
    for (bool telnet : {false, true}) {
        auto run = [&](bool atOnce) {
            CloseLines();
            LineSpec peer = PeerLine();
            peer.telnet = telnet;
            WireLine(1, peer);
            std::vector<std::string> writes;
            uint8_t buffer[20000];
            std::size_t sent = 0;
            for (const Step& step : script) {
                std::vector<uint8_t> bytes(step.count);
                for (uint8_t& b : bytes) {
                    // An FFh now and then, and one just before the early write's end.
                    b = sent % 37 == 20 || sent == 63 ? 0xFF
                                                      : static_cast<uint8_t>('a' + sent % 26);
                    ++sent;
                }
                if (atOnce) {
                    LineSend(1, bytes.data(), bytes.size());
                } else {
                    for (uint8_t b : bytes) LineSend(1, &b, 1);
                }
                if (step.flush == 1) LineFlushAll();
                if (step.flush == 2) LineFlush(1);
                for (std::size_t n; (n = PeerTake(1, buffer, sizeof buffer)) > 0;) {
                    writes.emplace_back(reinterpret_cast<char*>(buffer), n);
                }
                writes.emplace_back("|");  // where a step ended
            }
            return writes;
        };
        std::vector<std::string> one = run(false);
        std::vector<std::string> many = run(true);
        EXPECT_EQ(many, one) << (telnet ? "telnet" : "raw");
        EXPECT_EQ(one.front().size(), 64u) << (telnet ? "telnet" : "raw");
    }
}

TEST_F(Line, PeerFeedsTakesAndHoldsWhatTheReceiverCannotTake) {
    LineSpec peer = PeerLine();
    WireLine(1, peer);
    EXPECT_TRUE(LineCarrier(1));
    EXPECT_TRUE(LineCts(1));
    PeerFeed(1, reinterpret_cast<const uint8_t*>("hello\r\n"), 7);
    uint8_t buffer[16];
    ASSERT_EQ(LineReceive(1, buffer, 2), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 2), "he");
    ASSERT_EQ(LineReceive(1, buffer, sizeof buffer), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "llo\r\n");
    EXPECT_EQ(LineReceive(1, buffer, sizeof buffer), 0);

    Send(1, "\xFF out");
    EXPECT_EQ(PeerTake(1, buffer, sizeof buffer), 0u);  // queued until flushed
    LineFlushAll();
    ASSERT_EQ(PeerTake(1, buffer, 3), 3u);
    ASSERT_EQ(PeerTake(1, buffer + 3, sizeof buffer), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "\xFF out");

    PeerSetCts(1, false);
    EXPECT_FALSE(LineCts(1));
    PeerFeed(1, reinterpret_cast<const uint8_t*>("z"), 1);
    PeerSetCarrier(1, false);
    EXPECT_FALSE(LineCarrier(1));
    EXPECT_EQ(LineReceive(1, buffer, sizeof buffer), 1);  // what came before the drop
    EXPECT_EQ(LineReceive(1, buffer, sizeof buffer), -1);
    PeerSetCarrier(1, true);
    EXPECT_TRUE(LineCarrier(1));
    EXPECT_EQ(LineReceive(1, buffer, sizeof buffer), 0);
}

// A registered kind is served by the table registered for it; with none it is no line at all,
// as a port wired to "none" is: no carrier, CTS clear, nothing received, and what is sent
// reaches no one.
TEST_F(Line, ARegisteredLineWithoutATableIsNoLine) {
    LineSpec registered;
    registered.kind = LineKind::Registered;
    RegisterTransport(nullptr);
    WireLine(1, registered);
    ASSERT_TRUE(OpenLines());
    EXPECT_FALSE(LineCarrier(1));
    EXPECT_TRUE(LineCts(1));
    uint8_t buffer[16];
    EXPECT_EQ(LineReceive(1, buffer, sizeof buffer), 0);
    Send(1, "lost");
    LineFlushAll();
    WireLine(1, PeerLine());  // the peer's table again, for the tests after this one
    EXPECT_TRUE(LineCarrier(1));
    EXPECT_EQ(PeerTake(1, buffer, sizeof buffer), 0u);
}

}  // namespace
