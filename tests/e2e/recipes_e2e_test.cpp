// The door entries of the README's "Running it on your BBS", run as each kind of host runs
// them: the caller on standard I/O of a pty that is the door's controlling terminal, on an
// inherited socket (clean, and raw telnet), and at the other end of a connection the door
// makes over TCP and over a unix socket. Every entry is headless (--console=none) and reads
// DOOR.SYS; the caller walks to the menu and leaves with C.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "pty_session.h"

namespace {

double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

enum class Way : uint8_t {
    StdioOnTheControllingPty,  // Synchronet "Standard", Mystic, ENiGMA stdio, WWIV STDIO, Talisman
    InheritedSocket,           // Synchronet "Socket" (%H), WWIV DOOR32/Normal (%H, telnet)
    ConnectBackTcp,            // ENiGMA io: socket ({srvPort}), WWIV Listen Socket Port (%Z)
    ConnectBackUnix,           // WWIV Listen UNIX Socket (%Z)
};

struct Recipe {
    const char* name;
    Way way;
    const char* suffix;  // after the line's address: "" or ",telnet"
};

const Recipe recipes[] = {
    {"StdioOnThePty", Way::StdioOnTheControllingPty, ""},
    {"InheritedSocket", Way::InheritedSocket, ""},
    {"InheritedTelnetSocket", Way::InheritedSocket, ",telnet"},
    {"ConnectBackOverTcp", Way::ConnectBackTcp, ""},
    {"ConnectBackOverAUnixSocket", Way::ConnectBackUnix, ""},
};

void PrintTo(const Recipe& r, std::ostream* out) {
    *out << r.name;
}

// The descriptor number a host hands its socket door, as %H would name it.
constexpr int inheritedFd = 5;

const std::string prompt = "ontinue to the BBS";
const std::string goodbye = "Thank you for using";
// The status line's help hint: the sysop's, never the caller's.
const std::string statusLine = "For Help";

// Reads from `fd` until `text` has come (true), the other side closed or `seconds` passed.
bool ReadUntil(int fd, std::string& got, const std::string& text, double seconds = 10) {
    double end = Now() + seconds;
    while (got.find(text) == std::string::npos && Now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buffer[4096];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got.find(text) != std::string::npos;
}

// A listening socket on the loopback (TCP, port chosen by the system) or at `path`.
int Listen(const std::string& path, uint16_t& port) {
    if (path.empty()) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0) {
            close(fd);
            return -1;
        }
        socklen_t length = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
        return fd;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    path.copy(a.sun_path, sizeof a.sun_path - 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One connection taken from `listener`, or -1 after `seconds`.
int AcceptWithin(int listener, double seconds) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(seconds * 1000)) <= 0) return -1;
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

int ConnectTcp(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The door as a host starts it: a session of its own, in its directory, headless. With a
// pty, the pty is its controlling terminal and its standard input, output and error;
// otherwise these are the null device and a file, and `inherited` (when given) is handed
// on as descriptor 5.
struct Door {
    pid_t pid = -1;
    int status = -1;
    bool exited = false;

    ~Door() {
        if (pid > 0 && !exited) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    void Start(const TempDirectory& dir, const std::string& line, int ptySlave, int inherited) {
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid != 0) return;
        setsid();
        if (ptySlave >= 0) {
            ioctl(ptySlave, TIOCSCTTY, 0);
            for (int fd = 0; fd <= 2; ++fd) dup2(ptySlave, fd);
        } else {
            int null = open("/dev/null", O_RDWR);
            int error = open((dir.path / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(null, 0);
            dup2(null, 1);
            dup2(error, 2);
        }
        if (inherited == inheritedFd) {
            fcntl(inherited, F_SETFD, 0);  // dup2 onto itself would keep close-on-exec
        } else if (inherited >= 0) {
            dup2(inherited, inheritedFd);
        }
        if (chdir(dir.path.c_str()) != 0) _exit(126);
        std::string binary = VANTREL_BINARY;
        std::string option = "--line=" + line, console = "--console=none", cfg = "telnet.cfg";
        char* argv[] = {binary.data(), option.data(), console.data(), cfg.data(), nullptr};
        execv(binary.c_str(), argv);
        _exit(127);
    }

    // The exit code, or -1 when it has not ended after `seconds`.
    int WaitExit(double seconds = 15) {
        double end = Now() + seconds;
        while (!exited && Now() < end) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                exited = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!exited) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

class BbsRecipe : public ::testing::TestWithParam<Recipe> {};

TEST_P(BbsRecipe, WalksToTheMenuAndLeavesWithC) {
    const Recipe& r = GetParam();
    TempDirectory dir;
    for (const char* name : {"VNTREL.STR", "telnet.cfg", "DOOR.SYS"}) {
        dir.Write(name, DemoFile(name));
    }
    Door door;
    int caller = -1;  // the caller's end: the pty's master or a socket
    switch (r.way) {
        case Way::StdioOnTheControllingPty: {
            int slave = -1;
            winsize size{};
            size.ws_row = 25;
            size.ws_col = 80;
            ASSERT_EQ(openpty(&caller, &slave, nullptr, nullptr, &size), 0);
            fcntl(caller, F_SETFD, FD_CLOEXEC);
            door.Start(dir, std::string("stdio") + r.suffix, slave, -1);
            close(slave);
            break;
        }
        case Way::InheritedSocket: {
            uint16_t port = 0;
            int listener = Listen("", port);
            ASSERT_GE(listener, 0);
            caller = ConnectTcp(port);
            int doorsEnd = AcceptWithin(listener, 5);
            close(listener);
            ASSERT_GE(caller, 0);
            ASSERT_GE(doorsEnd, 0);
            door.Start(dir, "fd:" + std::to_string(inheritedFd) + r.suffix, -1, doorsEnd);
            close(doorsEnd);
            break;
        }
        case Way::ConnectBackTcp:
        case Way::ConnectBackUnix: {
            bool tcp = r.way == Way::ConnectBackTcp;
            std::string path = tcp ? "" : (dir.path / "door.sock").string();
            uint16_t port = 0;
            int listener = Listen(path, port);
            ASSERT_GE(listener, 0);
            std::string address = tcp ? "127.0.0.1:" + std::to_string(port) : "unix:" + path;
            door.Start(dir, "connect:" + address + r.suffix, -1, -1);
            caller = AcceptWithin(listener, 10);
            close(listener);
            ASSERT_GE(caller, 0) << "the door never connected; " << dir.Read("stderr.txt");
            break;
        }
    }
    std::string got;
    EXPECT_TRUE(ReadUntil(caller, got, prompt)) << got << dir.Read("stderr.txt");
    ASSERT_EQ(write(caller, "C", 1), 1);
    EXPECT_TRUE(ReadUntil(caller, got, goodbye)) << got;
    EXPECT_EQ(door.WaitExit(), 0) << dir.Read("stderr.txt");
    EXPECT_EQ(got.find(statusLine), std::string::npos)
        << "the sysop's status line reached the caller";
    close(caller);
    std::string log = dir.Read("VNTREL.LOG");
    EXPECT_NE(log.find("\xFE Gil Tanner exited Vantrel at "), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(RunningItOnYourBbs, BbsRecipe, ::testing::ValuesIn(recipes),
                         [](const ::testing::TestParamInfo<Recipe>& p) { return p.param.name; });

}  // namespace
