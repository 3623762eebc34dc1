// A door that fails where no one watches still tells the sysop: the built door, headless under
// a host, with its files missing or unreadable. Each failure is told on standard error, in
// VNTREL.LOG and in the system log, the last through a syslog socket of the test's own put in
// place of /dev/log in a mount namespace of the door's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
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

// A datagram socket bound where the test says, as a syslog daemon binds /dev/log.
struct SyslogSocket {
    int fd = -1;
    std::filesystem::path path;
    explicit SyslogSocket(const std::filesystem::path& at) : path(at) {
        fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.string().copy(address.sun_path, sizeof address.sun_path - 1);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~SyslogSocket() {
        if (fd >= 0) close(fd);
    }
    std::vector<std::string> Messages() const {
        std::vector<std::string> got;
        char buffer[2048];
        ssize_t n;
        while ((n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
            got.emplace_back(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }
};

// Where the door's descriptors and /dev/log are: the caller on a socket as standard I/O,
// standard error a pipe, /dev/log the test's socket (a tmpfs over /dev, in a mount namespace
// of the door's own, with the null device).
struct FailingDoor {
    pid_t pid = -1;
    int caller = -1;
    int error = -1;
    std::string said;

    ~FailingDoor() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (int fd : {caller, error}) {
            if (fd >= 0) close(fd);
        }
    }

    void Start(const std::vector<std::string>& arguments, const TempDirectory& dir,
               const std::filesystem::path& syslog) {
        int pair[2], pipeFds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setsid();
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("none", "/dev", "tmpfs", 0, "mode=0755") != 0) {
                _exit(125);
            }
            mknod("/dev/null", S_IFCHR | 0666, makedev(1, 3));
            int target = open("/dev/log", O_CREAT | O_WRONLY, 0666);
            close(target);
            if (mount(syslog.c_str(), "/dev/log", nullptr, MS_BIND, nullptr) != 0) _exit(125);
            dup2(pair[1], 0);
            dup2(pair[1], 1);
            dup2(pipeFds[1], 2);
            if (chdir(dir.path.c_str()) != 0) _exit(126);
            std::string binary = VANTREL_BINARY;
            std::vector<std::string> copies = arguments;
            std::vector<char*> argv{binary.data()};
            for (std::string& a : copies) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(binary.c_str(), argv.data());
            _exit(127);
        }
        close(pair[1]);
        close(pipeFds[1]);
        caller = pair[0];
        error = pipeFds[0];
    }

    // The exit code, or -1 when it has not ended after `seconds`; standard error read whole.
    int WaitExit(double seconds = 20) {
        double end = Now() + seconds;
        int status = 0;
        while (Now() < end) {
            char buffer[4096];
            ssize_t n;
            while ((n = read(caller, buffer, sizeof buffer)) > 0) {
            }
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                while ((n = read(error, buffer, sizeof buffer)) > 0) {
                    said.append(buffer, static_cast<std::size_t>(n));
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
};

struct FailureCase {
    const char* name;
    void (*spoil)(const TempDirectory&);
    const char* configuration;  // the door's argument 1
    int exitCode;
    std::string said;    // standard error's line, after "vantrel" frames nothing
    std::string logged;  // the log's lines after the entry line (or all of them, with none)
    bool visit;          // the log has an entry and an exit line around `logged`
};

void WriteDoorDirectory(const TempDirectory& dir) {
    for (const char* name : {"VNTREL.STR", "VNTREL.EMO", "VNTREL.LAN", "VNTREL.TWT", "DOOR.SYS"}) {
        dir.Write(name, DemoFile(name));
    }
    dir.Write("door.cfg", DemoFile("telnet.cfg"));
}

const FailureCase failureCases[] = {
    {"VNTREL.STR missing",
     [](const TempDirectory& d) { std::filesystem::remove(d.path / "VNTREL.STR"); }, "door.cfg", 2,
     "Error 2 (file not found) opening VNTREL.STR: the door cannot go on.",
     "  Error 2 (file not found) opening VNTREL.STR: the door cannot go on.", true},
    {"VNTREL.STR unreadable (a directory in its place)",
     [](const TempDirectory& d) {
         std::filesystem::remove(d.path / "VNTREL.STR");
         std::filesystem::create_directory(d.path / "VNTREL.STR");
     },
     "door.cfg", 5,
     "Error 5 (access denied) opening VNTREL.STR, which is not a regular file: the door "
     "cannot go on.",
     "  Error 5 (access denied) opening VNTREL.STR, which is not a regular file: the door "
     "cannot go on.",
     true},
    {"VNTREL.DAT unreadable (a directory in its place)",
     [](const TempDirectory& d) { std::filesystem::create_directory(d.path / "VNTREL.DAT"); },
     "door.cfg", 5,
     "Error 5 (access denied) opening VNTREL.DAT, which is not a regular file: the door "
     "cannot go on.",
     "  Error 5 (access denied) opening VNTREL.DAT, which is not a regular file: the door "
     "cannot go on.",
     true},
    {"configuration missing", [](const TempDirectory&) {}, "missing.cfg", 0,
     "* ERROR: Unable to open file 'missing.cfg'!",
     "\xFE ERROR: Unable to open file 'missing.cfg'!", false},
    {"configuration with a bad line 7",
     [](const TempDirectory& d) {
         std::string config = DemoFile("telnet.cfg");
         std::size_t at = 0;
         for (int line = 0; line < 6; ++line) at = config.find('\n', at) + 1;
         config.insert(at, "many\r\n");
         d.Write("door.cfg", config);
     },
     "door.cfg", 106,
     "Error 106 (invalid numeric format) reading a number from door.cfg: the door cannot go on.",
     "  Error 106 (invalid numeric format) reading a number from door.cfg: the door cannot go on.",
     true},
    {"drop file missing",
     [](const TempDirectory& d) { std::filesystem::remove(d.path / "DOOR.SYS"); }, "door.cfg", 0,
     "* ERROR: ./DOOR.SYS not found!", "\xFE ERROR: .\\DOOR.SYS not found!", false},
};

class Failure : public ::testing::TestWithParam<FailureCase> {};

void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

TEST_P(Failure, IsToldOnStandardErrorInTheLogAndInTheSystemLog) {
    if (geteuid() != 0) GTEST_SKIP() << "a mount namespace needs root";
    const FailureCase& c = GetParam();
    TempDirectory dir;
    WriteDoorDirectory(dir);
    c.spoil(dir);
    TempDirectory logs;
    SyslogSocket syslog(logs.path / "log");
    ASSERT_GE(syslog.fd, 0);
    FailingDoor door;
    door.Start({"--line=stdio", "--console=none", c.configuration}, dir, syslog.path);
    ASSERT_EQ(door.WaitExit(), c.exitCode) << c.name << ": " << door.said;
    EXPECT_NE(door.said.find(c.said + "\n"), std::string::npos) << c.name << ": " << door.said;

    std::string log = dir.Read("VNTREL.LOG");
    std::string expected = c.logged + "\r\n\r\n";
    if (c.visit) {
        std::size_t exited = log.find(" exited Vantrel at ");
        ASSERT_NE(exited, std::string::npos) << c.name << ": " << log;
        EXPECT_EQ(log.substr(log.find("\r\n", exited) + 2), expected) << c.name << ": " << log;
    } else {
        EXPECT_EQ(log, expected) << c.name;
    }

    std::vector<std::string> messages = syslog.Messages();
    std::string all;
    for (const std::string& m : messages) all += m + "\n";
    std::string tag = "<11>vantrel[";
    bool found = false;
    for (const std::string& m : messages) {
        if (m.rfind(tag, 0) == 0 && m.find("]: " + c.said) != std::string::npos &&
            m.find("configuration " + std::string(c.configuration) + ")") != std::string::npos) {
            found = true;
        }
    }
    EXPECT_TRUE(found) << c.name << ": " << all;
    if (c.visit) {
        EXPECT_NE(all.find("(node 1, configuration"), std::string::npos) << all;
    }
}

INSTANTIATE_TEST_SUITE_P(Headless, Failure, ::testing::ValuesIn(failureCases),
                         [](const ::testing::TestParamInfo<FailureCase>& p) {
                             std::string name;
                             for (const char* s = p.param.name; *s != '\0'; ++s) {
                                 if (std::isalnum(static_cast<unsigned char>(*s)) != 0) name += *s;
                             }
                             return name;
                         });

}  // namespace
