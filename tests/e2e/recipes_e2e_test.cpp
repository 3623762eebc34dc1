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

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e_support.h"
#include "pty_session.h"

namespace {

using e2e::Now;
using e2e::ReadUntil;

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

// What a host runs for a call: the program and its arguments, where, and how the caller is
// wired: with a pty, the pty is the door's controlling terminal and its standard input and
// output (and standard error unless `errorFile` is given); otherwise these are the null device
// and `errorFile`. `inherited` (when given) is handed on as descriptor 5.
struct Launch {
    std::vector<std::string> argv;
    std::filesystem::path cwd;
    int ptySlave = -1;
    int inherited = -1;
    std::filesystem::path errorFile;  // standard error, when not on the pty
};

// The door (or the wrapper that becomes it), in a session of its own.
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

    void Run(const Launch& l) {
        std::vector<std::string> args = l.argv;
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid != 0) return;
        setsid();
        int error = -1;
        if (!l.errorFile.empty()) {
            error = open(l.errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        }
        if (l.ptySlave >= 0) {
            ioctl(l.ptySlave, TIOCSCTTY, 0);
            for (int fd = 0; fd <= 2; ++fd) dup2(l.ptySlave, fd);
        } else {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
        }
        if (error >= 0) dup2(error, 2);
        if (l.inherited == inheritedFd) {
            fcntl(l.inherited, F_SETFD, 0);  // dup2 onto itself would keep close-on-exec
        } else if (l.inherited >= 0) {
            dup2(l.inherited, inheritedFd);
        }
        if (chdir(l.cwd.c_str()) != 0) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }

    // The door itself, as an entry that names the binary runs it.
    void Start(const TempDirectory& dir, const std::string& line, int ptySlave, int inherited) {
        Launch l;
        l.argv = {VANTREL_BINARY, "--line=" + line, "--console=none", "telnet.cfg"};
        l.cwd = dir.path;
        l.ptySlave = ptySlave;
        l.inherited = inherited;
        if (ptySlave < 0) l.errorFile = dir.path / "stderr.txt";
        Run(l);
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

// The caller's side of one way in, made before the door starts; what a host names in the
// door's command line (%H, %Z, {srvPort}) is taken from it.
struct Caller {
    Way way = Way::StdioOnTheControllingPty;
    int fd = -1;        // the caller's end: the pty's master or a socket
    int slave = -1;     // the pty's slave, for the door
    int doorsEnd = -1;  // the socket the door inherits
    int listener = -1;  // where a connect-back door calls
    uint16_t port = 0;
    std::string path;  // the unix socket's

    Caller() = default;
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;
    ~Caller() {
        for (int d : {fd, slave, doorsEnd, listener}) {
            if (d >= 0) close(d);
        }
    }

    // False when the caller's side could not be made.
    bool Open(Way w, const std::filesystem::path& dir) {
        way = w;
        switch (way) {
            case Way::StdioOnTheControllingPty: {
                winsize size{};
                size.ws_row = 25;
                size.ws_col = 80;
                if (openpty(&fd, &slave, nullptr, nullptr, &size) != 0) return false;
                fcntl(fd, F_SETFD, FD_CLOEXEC);
                fcntl(slave, F_SETFD, FD_CLOEXEC);
                return true;
            }
            case Way::InheritedSocket: {
                int l = Listen("", port);
                if (l < 0) return false;
                fd = ConnectTcp(port);
                doorsEnd = AcceptWithin(l, 5);
                close(l);
                return fd >= 0 && doorsEnd >= 0;
            }
            case Way::ConnectBackTcp:
            case Way::ConnectBackUnix:
                if (way == Way::ConnectBackUnix) path = (dir / "door.sock").string();
                listener = Listen(path, port);
                return listener >= 0;
        }
        return false;
    }

    // What %H names (the inherited descriptor) or %Z and {srvPort} name (port or path).
    std::string Handle() const { return std::to_string(inheritedFd); }
    std::string Address() const { return path.empty() ? std::to_string(port) : path; }

    // The door's line, as the README's table pairs it with this way in.
    std::string Line(const char* suffix) const {
        switch (way) {
            case Way::StdioOnTheControllingPty:
                return std::string("stdio") + suffix;
            case Way::InheritedSocket:
                return "fd:" + Handle() + suffix;
            case Way::ConnectBackTcp:
                return "connect:127.0.0.1:" + Address() + suffix;
            case Way::ConnectBackUnix:
                return "connect:unix:" + Address() + suffix;
        }
        return "";
    }

    // Once the door runs: its ends closed here, a connect-back door's call taken.
    bool Connected(double seconds = 10) {
        for (int* d : {&slave, &doorsEnd}) {
            if (*d >= 0) close(*d);
            *d = -1;
        }
        if (listener >= 0) {
            fd = AcceptWithin(listener, seconds);
            close(listener);
            listener = -1;
        }
        return fd >= 0;
    }
};

// The caller walks to the menu (where `atPrompt` runs) and leaves with C; the door ends with
// 0, nothing of the sysop's reached the caller, and the log in `doorDir` has the caller's
// exit line. What the caller saw is left in `seen`.
void WalkToTheMenuAndLeave(Caller& caller, Door& door, const std::filesystem::path& doorDir,
                           const std::string& errors,
                           const std::function<void()>& atPrompt = nullptr,
                           std::string* seen = nullptr) {
    std::string got;
    EXPECT_TRUE(ReadUntil(caller.fd, got, prompt)) << got << errors;
    if (atPrompt) atPrompt();
    ASSERT_EQ(write(caller.fd, "C", 1), 1);
    EXPECT_TRUE(ReadUntil(caller.fd, got, goodbye)) << got;
    EXPECT_EQ(door.WaitExit(), 0) << errors;
    EXPECT_EQ(got.find(statusLine), std::string::npos)
        << "the sysop's status line reached the caller";
    std::ifstream in(doorDir / "VNTREL.LOG", std::ios::binary);
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("\xFE Gil Tanner exited Vantrel at "), std::string::npos) << log;
    if (seen != nullptr) *seen = got;
}

class BbsRecipe : public ::testing::TestWithParam<Recipe> {};

TEST_P(BbsRecipe, WalksToTheMenuAndLeavesWithC) {
    const Recipe& r = GetParam();
    TempDirectory dir;
    for (const char* name : {"VNTREL.STR", "telnet.cfg", "DOOR.SYS"}) {
        dir.Write(name, DemoFile(name));
    }
    Caller caller;
    ASSERT_TRUE(caller.Open(r.way, dir.path));
    Door door;
    door.Start(dir, caller.Line(r.suffix), caller.slave, caller.doorsEnd);
    ASSERT_TRUE(caller.Connected()) << "the door never connected; " << dir.Read("stderr.txt");
    WalkToTheMenuAndLeave(caller, door, dir.path, dir.Read("stderr.txt"));
}

INSTANTIATE_TEST_SUITE_P(RunningItOnYourBbs, BbsRecipe, ::testing::ValuesIn(recipes),
                         [](const ::testing::TestParamInfo<Recipe>& p) { return p.param.name; });

// --- the shipped entries and wrappers, run as printed --------------------------------------

std::string SourceFile(const std::string& relative) {
    std::ifstream in(std::filesystem::path(VANTREL_SOURCE_DIR) / relative, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Every `from` in `text` replaced by `to`.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A wrapper of examples/ copied into `doorDir` as a sysop installs it, with its setting
// `name=` set to `value` where one is given (the sysop's edit of the variables at its top).
std::filesystem::path InstallWrapper(const std::string& example,
                                     const std::filesystem::path& doorDir,
                                     const std::vector<std::pair<std::string, std::string>>& set) {
    std::string script = SourceFile("examples/" + example);
    for (const auto& [name, value] : set) {
        std::size_t at = script.find("\n" + name + "=");
        EXPECT_NE(at, std::string::npos) << example << " has no setting " << name;
        if (at == std::string::npos) continue;
        std::size_t end = script.find('\n', at + 1);
        script.replace(at + 1, end - at - 1, name + "='" + value + "'");
    }
    std::filesystem::path to = doorDir / std::filesystem::path(example).filename();
    WriteFile(to, script);
    std::filesystem::permissions(to, std::filesystem::perms::owner_all);
    return to;
}

// A door directory as the README describes one: the binary (a link), the configuration
// `cfg` (the demo's, its line 1 the BBS type `type`) and the screen texts.
void MakeDoorDirectory(const std::filesystem::path& doorDir, const std::string& cfg,
                       const std::string& type) {
    std::filesystem::create_directories(doorDir);
    std::filesystem::create_symlink(VANTREL_BINARY, doorDir / "vantrel");
    std::string config = DemoFile("telnet.cfg");
    config.replace(0, config.find('\n'), type);
    WriteFile(doorDir / cfg, config);
    WriteFile(doorDir / "VNTREL.STR", DemoFile("VNTREL.STR"));
}

// The lines of the README's paragraph that starts with `heading` (up to the next one).
std::vector<std::string> ReadmeParagraph(const std::string& heading) {
    std::string readme = SourceFile("README.md");
    std::size_t from = readme.find("\n" + heading);
    EXPECT_NE(from, std::string::npos) << heading;
    std::size_t to = readme.find("\n**", from + 1);
    std::vector<std::string> lines;
    std::string part = readme.substr(from + 1, to - from - 1);
    for (std::size_t at = 0; at < part.size();) {
        std::size_t end = part.find('\n', at);
        if (end == std::string::npos) end = part.size();
        lines.push_back(part.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// The WWIV chain lines of the README's table: exec mode and command line, as printed.
std::vector<std::pair<std::string, std::string>> WwivChainLines() {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const std::string& l : ReadmeParagraph("**WWIV.**")) {
        std::size_t tick = l.find("| `");
        if (l.rfind("| ", 0) != 0 || tick == std::string::npos) continue;
        std::size_t close = l.find('`', tick + 3);
        std::string mode = l.substr(2, l.find(" |") - 2);
        rows.emplace_back(mode, l.substr(tick + 3, close - tick - 3));
    }
    return rows;
}

TEST(WwivChain, EveryLineTheReadmePrintsFitsChainEdit) {
    auto rows = WwivChainLines();
    ASSERT_EQ(rows.size(), 4u) << "one line per exec mode";
    std::string wrapper = SourceFile("examples/wwiv/vantrel-chain");
    std::string manual = Replace(SourceFile("doc/vantrel.1"), "\\-", "-");
    for (const auto& [mode, line] : rows) {
        EXPECT_LE(line.size(), 79u) << mode << ": " << line;
        EXPECT_NE(line.find("vantrel-chain "), std::string::npos) << mode << ": " << line;
        EXPECT_NE(wrapper.find(line + " "), std::string::npos) << "the wrapper's usage: " << line;
        EXPECT_NE(manual.find(line), std::string::npos) << "the manual page: " << line;
    }
}

struct ChainRun {
    const char* name;
    const char* mode;  // the exec mode, as the README's table names it
    Way way;
    bool relativeDrop;  // %R relative to the BBS root rather than a full path
    bool monitor;       // the wrapper's monitor directory set
};

const ChainRun chainRuns[] = {
    {"Stdio", "STDIO", Way::StdioOnTheControllingPty, false, false},
    {"Door32Normal", "DOOR32/Normal", Way::InheritedSocket, false, false},
    {"ListenSocketPort", "Listen Socket Port", Way::ConnectBackTcp, false, false},
    {"ListenUnixSocket", "Listen UNIX Socket", Way::ConnectBackUnix, false, false},
    {"StdioRelativeDropFileAndAMonitor", "STDIO", Way::StdioOnTheControllingPty, true, true},
};

void PrintTo(const ChainRun& r, std::ostream* out) {
    *out << r.name;
}

class WwivChainRun : public ::testing::TestWithParam<ChainRun> {};

// The chain as WWIV runs it: the README's line with %R, %H and %Z filled in, through
// /bin/bash -c, from the BBS root; the wrapper is the one in examples/, copied beside the door.
TEST_P(WwivChainRun, RunsAsPrinted) {
    const ChainRun& r = GetParam();
    std::string printed;
    for (const auto& [mode, line] : WwivChainLines()) {
        if (mode == r.mode) printed = line;
    }
    ASSERT_FALSE(printed.empty()) << "the README prints no line for " << r.mode;
    TempDirectory root;  // the BBS root
    std::filesystem::path doorDir = root.path / "doors/vantrel", monitor = root.path / "mon";
    MakeDoorDirectory(doorDir, "door.cfg", "GAP");
    std::vector<std::pair<std::string, std::string>> set;
    if (r.monitor) {
        std::filesystem::create_directory(monitor);
        std::filesystem::permissions(monitor, std::filesystem::perms::owner_all);
        set.emplace_back("monitor_dir", monitor.string());
    }
    InstallWrapper("wwiv/vantrel-chain", doorDir, set);
    WriteFile(root.path / "e/1/temp/DOOR.SYS", DemoFile("DOOR.SYS"));
    std::string drop = r.relativeDrop ? "e/1/temp/DOOR.SYS" : (root.path / "e/1/temp/DOOR.SYS");
    Caller caller;
    ASSERT_TRUE(caller.Open(r.way, root.path));
    std::string command = Replace(printed, "%R", drop);
    command = Replace(command, "%H", caller.Handle());
    command = Replace(command, "%Z", caller.Address());
    Launch l;
    l.argv = {"/bin/bash", "-c", command};
    l.cwd = root.path;
    l.ptySlave = caller.slave;
    l.inherited = caller.doorsEnd;
    if (caller.slave < 0) l.errorFile = root.path / "stderr.txt";
    Door door;
    door.Run(l);
    ASSERT_TRUE(caller.Connected()) << command << "\n" << root.Read("stderr.txt");
    WalkToTheMenuAndLeave(caller, door, doorDir, command + "\n" + root.Read("stderr.txt"), [&] {
        EXPECT_EQ(std::filesystem::exists(monitor / "node1.sock"), r.monitor);
    });
}

INSTANTIATE_TEST_SUITE_P(RunningItOnYourBbs, WwivChainRun, ::testing::ValuesIn(chainRuns),
                         [](const ::testing::TestParamInfo<ChainRun>& p) { return p.param.name; });

// --- ENiGMA: the menu entries of examples/enigma/menu.hjson --------------------------------

struct EnigmaEntry {
    std::string key;   // the menu's name
    std::string body;  // its config block
};

// The value of `field: value` in a config block, or "".
std::string Field(const std::string& body, const std::string& field) {
    std::size_t at = body.find("\n" + field + ": ");
    if (at == std::string::npos) at = body.find(" " + field + ": ");
    if (at == std::string::npos) return "";
    at = body.find(": ", at) + 2;
    return body.substr(at, body.find('\n', at) - at);
}

std::vector<EnigmaEntry> EnigmaEntries() {
    std::string file = SourceFile("examples/enigma/menu.hjson");
    std::vector<EnigmaEntry> entries;
    for (std::size_t at = file.find("module: abracadabra"); at != std::string::npos;
         at = file.find("module: abracadabra", at + 1)) {
        std::size_t open = file.rfind(": {", at);
        std::size_t key = file.rfind('\n', open) + 1;
        std::string k = file.substr(key, open - key);
        k.erase(0, k.find_first_not_of(' '));
        // The config block, to its closing brace (those in quoted strings do not count).
        std::size_t config = file.find("config: {", at), end = config + 8;
        int depth = 0;
        bool quoted = false;
        for (; end < file.size(); ++end) {
            if (file[end] == '"') quoted = !quoted;
            if (quoted) continue;
            if (file[end] == '{') ++depth;
            if (file[end] == '}' && --depth == 0) break;
        }
        entries.push_back({k, file.substr(config, end - config)});
    }
    return entries;
}

void PrintTo(const EnigmaEntry& e, std::ostream* out) {
    *out << e.key;
}

// The strings of an HJSON array on one line: [ "a", "b" ].
std::vector<std::string> ArrayOf(const std::string& text) {
    std::vector<std::string> items;
    for (std::size_t at = text.find('"'); at != std::string::npos;) {
        std::size_t close = text.find('"', at + 1);
        items.push_back(text.substr(at + 1, close - at - 1));
        at = text.find('"', close + 1);
    }
    return items;
}

bool ValidUtf8(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        auto c = static_cast<unsigned char>(bytes[i]);
        std::size_t n = 0;  // continuation bytes
        if (c >= 0xF5 || (c >= 0x80 && c < 0xC2)) return false;
        if (c >= 0xF0) {
            n = 3;
        } else if (c >= 0xE0) {
            n = 2;
        } else if (c >= 0xC2) {
            n = 1;
        }
        if (i + n >= bytes.size() && n > 0) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
        }
        i += n + 1;
    }
    return true;
}

TEST(EnigmaMenu, TheReadmePrintsTheExampleEntryAndEveryEntryPairsUtf8WithItsEncoding) {
    std::string file = SourceFile("examples/enigma/menu.hjson");
    int printed = 0;
    for (const std::string& l : ReadmeParagraph("**ENiGMA.**")) {
        if (l.rfind("        ", 0) != 0) continue;  // the code block's lines, past their indent
        std::string code = l.substr(l.find_first_not_of(' '));
        EXPECT_NE(file.find(code), std::string::npos) << "not in examples/enigma/menu.hjson: " << l;
        ++printed;
    }
    EXPECT_GT(printed, 0) << "the README's ENiGMA paragraph prints no entry";
    auto entries = EnigmaEntries();
    ASSERT_EQ(entries.size(), 3u);
    for (const EnigmaEntry& e : entries) {
        bool utf8Line = Field(e.body, "args").find(",utf8") != std::string::npos;
        // ,utf8 alone has ENiGMA encode the door's UTF-8 once more; encoding: utf8 alone has
        // it take the door's code page 437 for UTF-8.
        EXPECT_EQ(utf8Line, Field(e.body, "encoding") == "utf8") << e.key;
        EXPECT_NE(Field(e.body, "args").find("\"--console=none\""), std::string::npos) << e.key;
        EXPECT_EQ(Field(e.body, "dropFileType"), "DOOR") << e.key;
    }
}

class EnigmaEntryRun : public ::testing::TestWithParam<EnigmaEntry> {};

// The entry as ENiGMA runs it: cmd with the args array ({node}, {dropFileDir}, {srvPort}
// filled in) in cwd, on a pty that is its controlling terminal (io: stdio) or connecting
// back to a port ENiGMA listens on (io: socket).
TEST_P(EnigmaEntryRun, RunsAsPrinted) {
    const EnigmaEntry& e = GetParam();
    const std::string sysopsDir = "/home/enigma/doors/vantrel";
    TempDirectory root;
    std::filesystem::path doorDir = root.path / "doors/vantrel", drop = root.path / "drop/node1";
    MakeDoorDirectory(doorDir, "door.cfg", "GAP");
    WriteFile(drop / "DOOR.SYS", DemoFile("DOOR.SYS"));
    std::string io = Field(e.body, "io");
    ASSERT_TRUE(io == "stdio" || io == "socket") << e.body;
    Caller caller;
    ASSERT_TRUE(caller.Open(io == "stdio" ? Way::StdioOnTheControllingPty : Way::ConnectBackTcp,
                            root.path));
    Launch l;
    l.argv = {Replace(Field(e.body, "cmd"), sysopsDir, doorDir.string())};
    for (std::string a : ArrayOf(Field(e.body, "args"))) {
        a = Replace(a, "{node}", "1");
        a = Replace(a, "{dropFileDir}", drop.string());
        l.argv.push_back(Replace(a, "{srvPort}", caller.Address()));
    }
    l.cwd = Replace(Field(e.body, "cwd"), sysopsDir, doorDir.string());
    l.ptySlave = caller.slave;
    l.errorFile = root.path / "stderr.txt";
    Door door;
    door.Run(l);
    ASSERT_TRUE(caller.Connected()) << root.Read("stderr.txt");
    std::string seen;
    WalkToTheMenuAndLeave(caller, door, doorDir, root.Read("stderr.txt"), nullptr, &seen);
    if (Field(e.body, "encoding") == "utf8") {
        // Up to the goodbye: the last read may have stopped inside a character.
        EXPECT_TRUE(ValidUtf8(seen.substr(0, seen.rfind(goodbye))))
            << "ENiGMA decodes the door's bytes as UTF-8";
        EXPECT_NE(seen.find("\xE2\x95"), std::string::npos) << "the frames as UTF-8";
    }
}

INSTANTIATE_TEST_SUITE_P(RunningItOnYourBbs, EnigmaEntryRun, ::testing::ValuesIn(EnigmaEntries()),
                         [](const ::testing::TestParamInfo<EnigmaEntry>& p) {
                             return p.param.key;
                         });

// --- Magicka and Talisman: the node number, and Magicka's socket, as the wrapper's arguments --

// The ini file's `key = value` in its one section, or "".
std::string IniValue(const std::string& ini, const std::string& key) {
    std::size_t at = ini.find("\n" + key + " = ");
    if (at == std::string::npos) return "";
    at += key.size() + 4;
    return ini.substr(at, ini.find('\n', at) - at);
}

TEST(MagickaDoor, TheDoorsIniSectionAndTheMenuItemNameTheWrapperInStdioMode) {
    std::string ini = SourceFile("examples/magicka/doors.ini");
    std::string item = SourceFile("examples/magicka/menu-item.mnu");
    std::size_t open = ini.find("\n[");
    ASSERT_NE(open, std::string::npos);
    std::string section = ini.substr(open + 2, ini.find(']', open) - open - 2);
    EXPECT_EQ(IniValue(ini, "stdio"), "true");
    EXPECT_EQ(std::filesystem::path(IniValue(ini, "command")).filename(), "vantrel-magicka");
    EXPECT_NE(item.find("COMMAND RUNDOOR\n"), std::string::npos) << item;
    EXPECT_NE(item.find("DATA " + section + "\n"), std::string::npos) << item;
    std::vector<std::string> readme = ReadmeParagraph("**Magicka.**");
    for (const std::string& file : {ini, item}) {
        for (std::size_t at = 0; at < file.size(); at = file.find('\n', at) + 1) {
            std::string line = file.substr(at, file.find('\n', at) - at);
            if (line.empty() || line[0] == ';') continue;
            EXPECT_NE(std::find(readme.begin(), readme.end(), "    " + line), readme.end())
                << "the README's Magicka paragraph does not print " << line;
        }
    }
}

// Magicka's stdio mode: the wrapper run with the node number and the socket, on a pty that
// Magicka relays, its standard error Magicka's own; door32.sys, dorinfo1.def and door.sys
// (lower case, CR LF) in <bbs>/node1/, door32.sys naming the caller's socket, which the door
// inherits. The caller's keys already on that socket are left to Magicka's relay.
TEST(MagickaDoor, TheWrapperRunsOnThePtyAndLeavesTheInheritedSocketAlone) {
    TempDirectory root;
    std::filesystem::path bbs = root.path / "bbs", doorDir = root.path / "doors/vantrel";
    MakeDoorDirectory(doorDir, "door32.cfg", "DOOR32");
    std::filesystem::path wrapper =
        InstallWrapper("magicka/vantrel-magicka", doorDir, {{"bbs_dir", bbs.string()}});
    int socket[2];  // the caller's far end, and the socket Magicka holds and the door inherits
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, socket), 0);
    const std::string handle = std::to_string(inheritedFd);
    WriteFile(bbs / "node1/door32.sys", "2\r\n" + handle +
                                            "\r\n38400\r\nMagicka 0.15\r\n17\r\nGil Tanner\r\n"
                                            "gil\r\n50\r\n120\r\n1\r\n1\r\n");
    WriteFile(bbs / "node1/dorinfo1.def",
              "Harbour Lights BBS\r\nMara\r\nQuill\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\nGil\r\n"
              "Tanner\r\nPort Ashby, ME\r\n1\r\n50\r\n120\r\n-1\r\n");
    WriteFile(bbs / "node1/door.sys", DemoFile("DOOR.SYS"));
    ASSERT_EQ(write(socket[0], "C", 1), 1);  // a key Magicka's relay has yet to read
    Caller caller;
    ASSERT_TRUE(caller.Open(Way::StdioOnTheControllingPty, root.path));
    Launch l;
    l.argv = {wrapper.string(), "1", handle};
    l.cwd = bbs;
    l.ptySlave = caller.slave;
    l.inherited = socket[1];
    l.errorFile = root.path / "stderr.txt";
    Door door;
    door.Run(l);
    ASSERT_TRUE(caller.Connected());
    WalkToTheMenuAndLeave(caller, door, doorDir, root.Read("stderr.txt"));
    char c = 0;
    EXPECT_EQ(recv(socket[1], &c, 1, MSG_DONTWAIT), 1) << "the door read the caller's socket";
    EXPECT_EQ(c, 'C');
    EXPECT_EQ(recv(socket[0], &c, 1, MSG_DONTWAIT), -1) << "the door wrote to the caller's socket";
    close(socket[0]);
    close(socket[1]);
}

// Talisman: the wrapper given the node number only, the drop files in <talisman>/temp/1/.
TEST(TalismanDoor, TheWrapperRunsWithTheNodeNumber) {
    TempDirectory root;
    std::filesystem::path talisman = root.path / "talisman", doorDir = root.path / "doors/vantrel";
    MakeDoorDirectory(doorDir, "door32.cfg", "DOOR32");
    std::filesystem::path wrapper =
        InstallWrapper("talisman/vantrel-talisman", doorDir, {{"talisman_dir", talisman.string()}});
    WriteFile(talisman / "temp/1/DOOR32.SYS",
              "0\n0\n38400\nTalisman\n17\nGil Tanner\nGil\n50\n120\n1\n1\n");
    Caller caller;
    ASSERT_TRUE(caller.Open(Way::StdioOnTheControllingPty, root.path));
    Launch l;
    l.argv = {wrapper.string(), "1"};
    l.cwd = talisman;
    l.ptySlave = caller.slave;
    Door door;
    door.Run(l);
    ASSERT_TRUE(caller.Connected());
    WalkToTheMenuAndLeave(caller, door, doorDir, "");
}

// --- every wrapper refuses what is not its host's -------------------------------------------

struct BadArguments {
    const char* wrapper;
    std::vector<std::string> arguments;
};

TEST(Wrappers, RefuseBadArgumentsWithAMessageAndExitCode1BeforeTheDoorStarts) {
    const std::string injected = "$(touch injected)";
    const BadArguments cases[] = {
        {"wwiv/vantrel-chain", {}},
        {"wwiv/vantrel-chain", {"stdio"}},
        {"wwiv/vantrel-chain", {"stdio", "DOOR.SYS", "more"}},
        {"wwiv/vantrel-chain", {"stdio", ""}},
        {"wwiv/vantrel-chain", {"fd:5", "DOOR.SYS"}},
        {"wwiv/vantrel-chain", {"fd:x,telnet", "DOOR.SYS"}},
        {"wwiv/vantrel-chain", {"fd:5;id,telnet", "DOOR.SYS"}},
        {"wwiv/vantrel-chain", {"connect:127.0.0.1:", "DOOR.SYS"}},
        {"wwiv/vantrel-chain", {"connect:127.0.0.1:23 --dir=/", "DOOR.SYS"}},
        {"wwiv/vantrel-chain", {"connect:bbs.example:23", "DOOR.SYS"}},
        {"wwiv/vantrel-chain", {"connect:unix:", "DOOR.SYS"}},
        {"wwiv/vantrel-chain", {"listen:0.0.0.0:23", "DOOR.SYS"}},
        {"wwiv/vantrel-chain", {"fd:" + injected + ",telnet", "DOOR.SYS"}},
        {"magicka/vantrel-magicka", {}},
        {"magicka/vantrel-magicka", {"1"}},
        {"magicka/vantrel-magicka", {"1", "5", "6"}},
        {"magicka/vantrel-magicka", {"", "5"}},
        {"magicka/vantrel-magicka", {"-1", "5"}},
        {"magicka/vantrel-magicka", {"../1", "5"}},
        {"magicka/vantrel-magicka", {"1", "5x"}},
        {"magicka/vantrel-magicka", {"1" + injected, "5"}},
        {"talisman/vantrel-talisman", {}},
        {"talisman/vantrel-talisman", {"1", "2"}},
        {"talisman/vantrel-talisman", {"1/../2"}},
        {"talisman/vantrel-talisman", {injected}},
    };
    for (const BadArguments& c : cases) {
        std::string shown = c.wrapper;
        for (const std::string& a : c.arguments) shown += " '" + a + "'";
        SCOPED_TRACE(shown);
        TempDirectory root;
        std::filesystem::path doorDir = root.path / "door";
        MakeDoorDirectory(doorDir, "door.cfg", "GAP");
        Launch l;
        l.argv = {InstallWrapper(c.wrapper, doorDir, {}).string()};
        l.argv.insert(l.argv.end(), c.arguments.begin(), c.arguments.end());
        l.cwd = root.path;
        l.errorFile = root.path / "stderr.txt";
        Door door;
        door.Run(l);
        EXPECT_EQ(door.WaitExit(), 1);
        std::string name = std::filesystem::path(c.wrapper).filename().string();
        EXPECT_EQ(root.Read("stderr.txt").rfind(name + ": ", 0), 0u) << root.Read("stderr.txt");
        EXPECT_FALSE(std::filesystem::exists(doorDir / "VNTREL.LOG")) << "the door started";
        EXPECT_FALSE(std::filesystem::exists(root.path / "injected"));
        EXPECT_FALSE(std::filesystem::exists(doorDir / "injected"));
    }
}

}  // namespace
