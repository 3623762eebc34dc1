// The built door with its caller on each kind of line: a TCP caller on listen: (telnet
// negotiated), the system's telnet client on a pty, a pty as a serial device, standard I/O
// on a socket and on pipes, and the caller going away (the socket closed, SIGHUP). Each
// caller reads the wall up to its prompt and leaves with C, or hangs up there.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "pty_session.h"

namespace {

using e2e::Now;
using e2e::ReadUntil;
using e2e::Type;

using std::chrono::steady_clock;

// The closing banner's first colour: bright green on black.
const std::string green = "\x1B[0;1;32;40m";
// The end of the wall's prompt, "[C]ontinue to the BBS", after its colour change.
const std::string prompt = "ontinue to the BBS";
const std::string opening = {'\xFF', '\xFB', '\x01', '\xFF', '\xFB', '\x03', '\xFF', '\xFB',
                             '\x00', '\xFF', '\xFD', '\x00', '\xFF', '\xFD', '\x03'};

// A telnet caller on COM1: at 38400, as a present-day BBS writes it.
const char* const doorSysLines[] = {
    "COM1:",
    "38400",
    "8",
    "1",
    "38400",
    "Y",
    "Y",
    "Y",
    "Y",
    "Gil Tanner",
    "Port Ashby, ME",
    "207-555-0142",
    "207-555-0199",
    "",
    "50",
    "12",
    "12/21/26",
    "7200",
    "120",
    "GR",
    "24",
    "Y",
    "",
    "",
    "12/31/99",
    "7",
    "",
    "0",
    "0",
    "0",
    "8N1",
    "0",
    "0",
    "0",
    "0",
    "Gil",
    "00:00",
    "Y",
    "N",
    "Y",
    "7",
    "0",
    "01/01/26",
    "00:00",
    "00:00",
    "32768",
    "0",
    "0",
    "0",
    "Telnet caller",
    "0",
    "0",
};

const char* const configLines[] = {
    "GAP",
    ".",
    "Harbour Lights BBS",
    "Mara Quill",
    "0",
    "Vantrel 4.0 line test: lines 7 to 16 are the wall's settings",
    "10",
    "255",
    "Y",
    "Y",
    "Y",
    "Y",
    "Y",
    ".",
    "*",
    "A Quiet Stranger",
};

// A door directory: the configuration and DOOR.SYS beside it, and the demo's screen texts.
void WriteDoorDirectory(const TempDirectory& dir) {
    std::string doorSys, config;
    for (const char* line : doorSysLines) doorSys += std::string(line) + "\r\n";
    for (const char* line : configLines) config += std::string(line) + "\n";
    dir.Write("DOOR.SYS", doorSys);
    dir.Write("line.cfg", config);
    const std::filesystem::path demo = std::filesystem::path(VANTREL_SOURCE_DIR) / "demo";
    for (const char* name : {"VNTREL.STR", "VNTREL.EMO", "VNTREL.LAN", "VNTREL.TWT"}) {
        std::error_code ignored;
        std::filesystem::copy_file(demo / name, dir.path / name, ignored);
    }
}

// The built door, started without a terminal: `in` and `out` become its fd 0 and 1 (the
// null device when -1), its standard error is kept.
struct Door {
    pid_t pid = -1;
    int error = -1;  // read end of its standard error
    std::string said;
    int status = -1;
    bool exited = false;

    ~Door() {
        if (pid > 0 && !exited) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (error >= 0) close(error);
    }

    void Start(const std::string& line, const TempDirectory& dir, int in = -1, int out = -1) {
        Start(std::vector<std::string>{"--line=" + line}, dir, in, out);
    }

    // With these machine options (`--console=none` comes first).
    void Start(std::vector<std::string> options, const TempDirectory& dir, int in = -1,
               int out = -1) {
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setsid();  // no controlling terminal: the sysop's console is headless
            int null = open("/dev/null", O_RDWR);
            dup2(in >= 0 ? in : null, 0);
            dup2(out >= 0 ? out : null, 1);
            dup2(pipeFds[1], 2);
            close(pipeFds[0]);
            if (chdir(dir.path.c_str()) != 0) _exit(126);
            std::string binary = VANTREL_BINARY;
            std::string console = "--console=none", cfg = "line.cfg";
            std::vector<char*> argv{binary.data(), console.data()};
            for (std::string& option : options) argv.push_back(option.data());
            argv.push_back(cfg.data());
            argv.push_back(nullptr);
            execv(binary.c_str(), argv.data());
            _exit(127);
        }
        close(pipeFds[1]);
        error = pipeFds[0];
        fcntl(error, F_SETFL, O_NONBLOCK);
    }

    void ReadError() {
        char buffer[512];
        ssize_t n;
        while ((n = read(error, buffer, sizeof buffer)) > 0) {
            said.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // The port of "Waiting for a caller on HOST:PORT", or 0 after 10 s.
    int ListeningPort() {
        double end = Now() + 10;
        while (Now() < end) {
            ReadError();
            std::size_t at = said.find("Waiting for a caller on ");
            std::size_t eol = at == std::string::npos ? at : said.find('\n', at);
            if (eol != std::string::npos) {
                std::size_t colon = said.rfind(':', eol);
                return std::atoi(said.substr(colon + 1, eol - colon - 1).c_str());
            }
            pollfd p{error, POLLIN, 0};
            poll(&p, 1, 50);
        }
        return 0;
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
        ReadError();
        if (!exited) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

int ConnectTo(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads to the other side's end (or 10 s).
void ReadToEnd(int fd, std::string& got) {
    ReadUntil(fd, got, std::string(1, '\0') + "never sent", 10);
}

std::string Printable(const std::string& bytes) {
    std::string s;
    char hex[8];
    for (char byte : bytes) {
        auto c = static_cast<unsigned char>(byte);
        if (c >= 0x20 && c < 0x7F) {
            s += byte;
        } else {
            std::snprintf(hex, sizeof hex, "<%02X>", c);
            s += hex;
        }
    }
    return s;
}

// --- TCP -----------------------------------------------------------------------------------

TEST(LineEndToEnd, TcpCallerIsNegotiatedFirstThenReadsTheWallAndLeaves) {
    TempDirectory dir;
    WriteDoorDirectory(dir);
    Door door;
    door.Start("listen:127.0.0.1:0", dir);
    int port = door.ListeningPort();
    ASSERT_GT(port, 0) << door.said;
    EXPECT_NE(door.said.find("Waiting for a caller on 127.0.0.1:"), std::string::npos);
    int caller = ConnectTo(port);
    ASSERT_GE(caller, 0);
    std::string got;
    ASSERT_TRUE(ReadUntil(caller, got, opening)) << Printable(got);
    EXPECT_EQ(got.substr(0, opening.size()), opening) << Printable(got);
    // A client's answers, as any would send them.
    Type(caller, {'\xFF', '\xFD', '\x01', '\xFF', '\xFD', '\x03', '\xFF', '\xFD', '\x00', '\xFF',
                  '\xFB', '\x00', '\xFF', '\xFB', '\x18'});
    ASSERT_TRUE(ReadUntil(caller, got, prompt)) << Printable(got);
    // Our answers were not answered again: the only command after the offers refuses the
    // terminal type.
    std::string afterOffers = got.substr(opening.size());
    EXPECT_EQ(afterOffers.find('\xFF'), afterOffers.find("\xFF\xFE\x18")) << Printable(got);
    got.clear();
    Type(caller, "C");
    EXPECT_TRUE(ReadUntil(caller, got, green)) << Printable(got);
    ReadToEnd(caller, got);
    EXPECT_EQ(door.WaitExit(), 0) << door.said;
    close(caller);
}

TEST(LineEndToEnd, TelnetClientOnAPtyReadsTheWallAndLeaves) {
    TempDirectory dir;
    WriteDoorDirectory(dir);
    Door door;
    door.Start("listen:127.0.0.1:0", dir);
    int port = door.ListeningPort();
    ASSERT_GT(port, 0) << door.said;

    int master = -1;
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    pid_t client = forkpty(&master, nullptr, nullptr, &size);
    ASSERT_GE(client, 0);
    if (client == 0) {
        setenv("TERM", "xterm", 1);
        std::string portText = std::to_string(port);
        execlp("telnet", "telnet", "127.0.0.1", portText.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string seen;
    EXPECT_TRUE(ReadUntil(master, seen, "Connected to 127.0.0.1")) << Printable(seen);
    EXPECT_TRUE(ReadUntil(master, seen, prompt)) << Printable(seen);
    // Binary both ways: the wall's box-drawing bytes reach the terminal as they left.
    EXPECT_NE(seen.find("\xC9\xCD\xCD"), std::string::npos) << Printable(seen);
    Type(master, "C");  // character at a time: the door echoes, the client does not wait
    EXPECT_TRUE(ReadUntil(master, seen, green)) << Printable(seen);
    EXPECT_TRUE(ReadUntil(master, seen, "Connection closed by foreign host")) << Printable(seen);
    EXPECT_EQ(door.WaitExit(), 0) << door.said;
    kill(client, SIGKILL);
    waitpid(client, nullptr, 0);
    close(master);
}

// --- a pty as the serial device ------------------------------------------------------------

TEST(LineEndToEnd, PtyAsADeviceCarriesTheWallAndIsGivenBackAsFound) {
    TempDirectory dir;
    WriteDoorDirectory(dir);
    int master = -1, slave = -1;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    fcntl(master, F_SETFD, FD_CLOEXEC);  // the door opens the device by its name alone
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    termios before{};
    tcgetattr(slave, &before);
    Door door;
    door.Start(name, dir);
    std::string got;
    ASSERT_TRUE(ReadUntil(master, got, prompt)) << Printable(got) << door.said;
    // Raw on the way out: the wall's CR LF were not turned into CR CR LF.
    EXPECT_EQ(got.find("\r\r\n"), std::string::npos) << Printable(got);
    termios during{};
    tcgetattr(slave, &during);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
    Type(master, "C");
    EXPECT_TRUE(ReadUntil(master, got, green)) << Printable(got);
    EXPECT_EQ(door.WaitExit(), 0) << door.said;
    termios after{};
    tcgetattr(slave, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    close(master);
    close(slave);
}

// The first caller types while the door waits for the second line's caller: the bytes wait
// for the door, and the wait goes on (neither ends it as a stop would).
TEST(LineEndToEnd, AFirstCallerTypingDoesNotEndTheWaitForTheSecond) {
    TempDirectory dir;
    WriteDoorDirectory(dir);
    Door door;
    // Not alike, or the two ports would share one line.
    int second = FreeTcpPort();
    door.Start(
        std::vector<std::string>{"--com1=listen:127.0.0.1:0,raw",
                                 "--com2=listen:127.0.0.1:" + std::to_string(second) + ",raw"},
        dir);
    int first = door.ListeningPort();
    ASSERT_GT(first, 0) << door.said;
    int caller = ConnectTo(first);
    ASSERT_GE(caller, 0);
    door.said.clear();
    ASSERT_EQ(door.ListeningPort(), second) << door.said;
    for (int i = 0; i < 20; ++i) {
        Type(caller, "x");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(waitpid(door.pid, nullptr, WNOHANG), 0) << door.said;
    int other = ConnectTo(second);
    ASSERT_GE(other, 0);
    std::string got;
    EXPECT_TRUE(ReadUntil(caller, got, prompt)) << Printable(got) << door.said;
    close(other);
    close(caller);
}

// --- standard I/O --------------------------------------------------------------------------

TEST(LineEndToEnd, StdioOnASocketCarriesOnlyTheCallersBytes) {
    TempDirectory dir;
    WriteDoorDirectory(dir);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    Door door;
    door.Start("stdio", dir, pair[1], pair[1]);
    close(pair[1]);
    std::string got;
    ASSERT_TRUE(ReadUntil(pair[0], got, prompt)) << Printable(got) << door.said;
    // Raw by default on stdio: no negotiation, the door's own bytes from the first.
    EXPECT_EQ(got.rfind("\x1B[", 0), 0u) << Printable(got);
    Type(pair[0], "C");
    EXPECT_TRUE(ReadUntil(pair[0], got, green)) << Printable(got);
    ReadToEnd(pair[0], got);
    EXPECT_EQ(door.WaitExit(), 0) << door.said;
    close(pair[0]);
}

// The caller's socket tells the door when it has bytes while the door runs, and is handed
// back as it was found however the door ends: flags, the owner of its signals, the signal.
TEST(LineEndToEnd, StdioSocketIsGivenBackAsFoundHoweverTheDoorEnds) {
    struct Ending {
        const char* name;
        int signal;  // 0: the caller's key ends the door
    };
    const Ending endings[] = {{"the door ends", 0}, {"SIGTERM", SIGTERM}, {"a crash", SIGSEGV}};
    for (const Ending& ending : endings) {
        TempDirectory dir;
        WriteDoorDirectory(dir);
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        int flags = fcntl(pair[1], F_GETFL);
        Door door;
        door.Start("stdio", dir, pair[1], pair[1]);
        std::string got;
        ASSERT_TRUE(ReadUntil(pair[0], got, prompt)) << ending.name << door.said;
        EXPECT_NE(fcntl(pair[1], F_GETFL) & O_ASYNC, 0) << ending.name;
        EXPECT_EQ(fcntl(pair[1], F_GETOWN), door.pid) << ending.name;
        if (ending.signal == 0) {
            Type(pair[0], "C");
        } else {
            kill(door.pid, ending.signal);
        }
        door.WaitExit();
        EXPECT_TRUE(door.exited) << ending.name;
        EXPECT_EQ(fcntl(pair[1], F_GETFL), flags) << ending.name;
        EXPECT_EQ(fcntl(pair[1], F_GETOWN), 0) << ending.name;
        EXPECT_EQ(fcntl(pair[1], F_GETSIG), 0) << ending.name;
        close(pair[0]);
        close(pair[1]);
    }
}

TEST(LineEndToEnd, StdioOnPipesEndsWhenTheInputEnds) {
    TempDirectory dir;
    WriteDoorDirectory(dir);
    int toDoor[2], fromDoor[2];
    ASSERT_EQ(pipe2(toDoor, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(fromDoor, O_CLOEXEC), 0);
    Door door;
    door.Start("stdio", dir, toDoor[0], fromDoor[1]);
    close(toDoor[0]);
    close(fromDoor[1]);
    std::string got;
    EXPECT_TRUE(ReadUntil(fromDoor[0], got, prompt)) << Printable(got) << door.said;
    close(toDoor[1]);  // end of input: the caller has gone
    ReadToEnd(fromDoor[0], got);
    EXPECT_EQ(door.WaitExit(), 0) << door.said;
    close(fromDoor[0]);
}

TEST(LineEndToEnd, StdioOnATerminalIsRawWhileTheDoorRunsAndRestoredAfter) {
    TempDirectory dir;
    WriteDoorDirectory(dir);
    PtySession caller;  // the caller's terminal is the door's standard input and output
    caller.Start({"--line=stdio", "line.cfg"}, dir.path);
    ASSERT_TRUE(caller.WaitFor(prompt)) << caller.Screen();
    termios during = caller.Modes();
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(during.c_oflag & OPOST, 0u);
    caller.Send("C");
    EXPECT_EQ(caller.WaitExit(), 0) << caller.Screen();
    termios after = caller.Modes(), before = caller.ModesBefore();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
}

// --- the caller going away -----------------------------------------------------------------

// How the caller leaves a listen: line, and how the door must end for it: with 0 when the
// caller went (the hang-up must end the wait for a key), by its own hand when stopped while
// no caller had come yet.
enum class Leaving : uint8_t {
    ClosesTheSocket,
    Sighup,
    SigtermBeforeACall,
};

struct Departure {
    const char* name;
    const char* line;
    bool atThePrompt;  // reads the wall up to its prompt first
    Leaving leaving;
    bool endsWithZero;
};

const Departure departures[] = {
    {"CallerClosingTheSocketAtThePrompt", "listen:127.0.0.1:0,raw", true, Leaving::ClosesTheSocket,
     true},
    {"CallerGoneBeforeTheFirstWord", "listen:127.0.0.1:0", false, Leaving::ClosesTheSocket, true},
    {"SighupAtThePrompt", "listen:127.0.0.1:0", true, Leaving::Sighup, true},
    {"SigtermWhileWaitingForACaller", "listen:127.0.0.1:0", false, Leaving::SigtermBeforeACall,
     false},
};

void PrintTo(const Departure& d, std::ostream* out) {
    *out << d.name;
}

class CallerLeaving : public ::testing::TestWithParam<Departure> {};

TEST_P(CallerLeaving, EndsTheDoor) {
    const Departure& d = GetParam();
    TempDirectory dir;
    WriteDoorDirectory(dir);
    Door door;
    door.Start(d.line, dir);
    int port = door.ListeningPort();
    ASSERT_GT(port, 0) << door.said;
    int caller = -1;
    std::string got;
    if (d.leaving != Leaving::SigtermBeforeACall) {
        caller = ConnectTo(port);
        ASSERT_GE(caller, 0);
    }
    if (d.atThePrompt) {
        ASSERT_TRUE(ReadUntil(caller, got, prompt)) << Printable(got);
        if (std::string(d.line).ends_with(",raw")) {
            EXPECT_EQ(got.find('\xFF'), std::string::npos) << "raw: no negotiation";
        }
    }
    double left = Now();
    switch (d.leaving) {
        case Leaving::ClosesTheSocket:
            close(caller);
            caller = -1;
            break;
        case Leaving::Sighup:
            kill(door.pid, SIGHUP);
            break;
        case Leaving::SigtermBeforeACall:
            kill(door.pid, SIGTERM);
            break;
    }
    int code = door.WaitExit();
    EXPECT_NE(code, -1) << "still running after the caller left" << door.said;
    if (d.atThePrompt) {
        // With carrier gone the door's closing banner and its 2 s pause are skipped: a door
        // that still saw carrier after the hang-up would wait them out.
        EXPECT_LT(Now() - left, 1.5) << "the door ended as if the caller were still there";
    }
    EXPECT_LT(code, 128) << "ended by the signal itself, not by the door";
    if (d.endsWithZero) {
        EXPECT_EQ(code, 0) << door.said;
    }
    if (caller >= 0) {
        ReadToEnd(caller, got);  // and the line is closed
        close(caller);
    }
}

INSTANTIATE_TEST_SUITE_P(LineEndToEnd, CallerLeaving, ::testing::ValuesIn(departures),
                         [](const ::testing::TestParamInfo<Departure>& p) { return p.param.name; });

}  // namespace
