// Nothing the door meets at start wedges it: a drop file, configuration or door file that is
// no regular file, a local call on a door with no console, a stop while it connects to the
// BBS, and a pause whose caller's input has ended. The built door runs headless, each time
// with a generous bound: it must end by itself, or at the latest on SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "pty_session.h"

namespace {

using e2e::Now;

// What the door's standard input and output (the stdio line, when one is named) are.
enum class Input : uint8_t {
    Nothing,  // the null device
    Caller,   // a socket whose other end the test holds and never writes to
    Ended,    // a pipe whose writer has closed: the caller's input at its end
};

// The built door, headless, in a session of its own; standard error a pipe the test reads.
struct Door {
    pid_t pid = -1;
    int caller = -1;
    int error = -1;
    int status = -1;
    bool exited = false;
    rusage usage{};
    std::string said;

    Door() = default;
    Door(const Door&) = delete;
    Door& operator=(const Door&) = delete;
    ~Door() {
        if (pid > 0 && !exited) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (caller >= 0) close(caller);
        if (error >= 0) close(error);
    }

    void Start(const std::vector<std::string>& arguments, const std::filesystem::path& dir,
               Input input) {
        int errorPipe[2];
        ASSERT_EQ(pipe2(errorPipe, O_CLOEXEC), 0);
        int line[2] = {-1, -1};
        if (input == Input::Caller) {
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line), 0);
        } else if (input == Input::Ended) {
            ASSERT_EQ(pipe2(line, O_CLOEXEC), 0);
        }
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setsid();
            int null = open("/dev/null", O_RDWR);
            dup2(input == Input::Nothing ? null : line[0], 0);
            dup2(input == Input::Caller ? line[0] : null, 1);
            dup2(errorPipe[1], 2);
            if (chdir(dir.c_str()) != 0) _exit(126);
            std::vector<std::string> all{VANTREL_BINARY};
            all.insert(all.end(), arguments.begin(), arguments.end());
            std::vector<char*> argv;
            for (std::string& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(errorPipe[1]);
        error = errorPipe[0];
        fcntl(error, F_SETFL, O_NONBLOCK);
        if (input == Input::Caller) {
            close(line[0]);
            caller = line[1];
        } else if (input == Input::Ended) {
            close(line[0]);
            close(line[1]);  // the door's is the only end left: its input is at its end
        }
    }

    void ReadError() {
        char buffer[4096];
        ssize_t n;
        while ((n = read(error, buffer, sizeof buffer)) > 0) {
            said.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // The exit code (128 + a signal that ended it), or -1 while it still runs after `seconds`.
    int WaitExit(double seconds) {
        double end = Now() + seconds;
        while (!exited && Now() < end) {
            if (wait4(pid, &status, WNOHANG, &usage) == pid) {
                exited = true;
                break;
            }
            ReadError();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ReadError();
        if (!exited) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Waits for the door to end by itself; one that does not is stopped, and the test fails.
    int EndsByItself(const std::string& what, double seconds = 10) {
        int code = WaitExit(seconds);
        if (code != -1) return code;
        ADD_FAILURE() << what << ": still running after " << seconds << " s; SIGTERM sent";
        kill(pid, SIGTERM);
        code = WaitExit(5);
        EXPECT_NE(code, -1) << what << ": deaf to SIGTERM too";
        return code;
    }

    double CpuSeconds() const {
        auto seconds = [](const timeval& t) {
            return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
        };
        return seconds(usage.ru_utime) + seconds(usage.ru_stime);
    }
};

// The demo's configuration (line 1 the drop file's type) and door files, and `dropFile`.
void WriteDoorDirectory(const TempDirectory& dir, const std::string& type,
                        const std::string& dropName, const std::string& dropFile) {
    std::string config = DemoFile("vantrel.cfg");
    config.replace(0, config.find('\n'), type);
    dir.Write("door.cfg", config);
    dir.Write(dropName, dropFile);
    for (const char* name : {"VNTREL.STR", "VNTREL.EMO", "VNTREL.LAN", "VNTREL.TWT"}) {
        dir.Write(name, DemoFile(name));
    }
}

// The demo's DOOR.SYS with its first line (the port) replaced.
std::string DoorSysOn(const std::string& port) {
    std::string drop = DemoFile("DOOR.SYS");
    return drop.replace(0, drop.find('\r'), port);
}

// What stands where a regular file should: made in place of `name`, which is removed first.
using Replace = void (*)(const std::filesystem::path& path);
void Fifo(const std::filesystem::path& path) {
    std::filesystem::remove(path);
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
}
void Zero(const std::filesystem::path& path) {
    std::filesystem::remove(path);
    std::filesystem::create_symlink("/dev/zero", path);
}

TEST(NothingWedges, AFileThatIsNoRegularFileEndsTheDoorAtOnce) {
    struct Case {
        const char* name;
        const char* file;
        Replace replace;
        int code;
        std::string said;  // standard error, whole
    };
    const Case cases[] = {
        {"DOOR.SYS, a FIFO no one writes", "DOOR.SYS", Fifo, 0, "* ERROR: ./DOOR.SYS not found!\n"},
        {"DOOR.SYS, a link to /dev/zero", "DOOR.SYS", Zero, 0, "* ERROR: ./DOOR.SYS not found!\n"},
        {"the configuration, a FIFO", "door.cfg", Fifo, 0,
         "* ERROR: Unable to open file 'door.cfg'!\n"},
        {"VNTREL.DAT, a FIFO", "VNTREL.DAT", Fifo, 5,
         "Error 5 (access denied) opening VNTREL.DAT, which is not a regular file: the door "
         "cannot go on.\n"},
        {"VNTREL.DAT, a link to /dev/zero", "VNTREL.DAT", Zero, 5,
         "Error 5 (access denied) opening VNTREL.DAT, which is not a regular file: the door "
         "cannot go on.\n"},
    };
    for (const Case& c : cases) {
        TempDirectory dir;
        WriteDoorDirectory(dir, "GAP", "DOOR.SYS", DemoFile("DOOR.SYS"));
        c.replace(dir.path / c.file);
        Door door;
        door.Start({"--console=none", "--line=stdio", "door.cfg"}, dir.path, Input::Caller);
        EXPECT_EQ(door.EndsByItself(c.name), c.code) << c.name << ": " << door.said;
        EXPECT_EQ(door.said, c.said) << c.name;
    }
}

// A local call is served at the console: a door with none, and no line named that the caller
// could be on, ends at once and says why, where it sat at its menu until the idle limit. A
// local logon ends at its name prompt as before.
TEST(NothingWedges, ALocalCallOnADoorWithNoConsoleEndsAtOnce) {
    const std::string local =
        "* ERROR: the call is local, but the door has no console: give --line or a terminal\n";
    const std::string door32 = "\nHarbour Lights BBS\n17\nGil Tanner\nGil\n50\n120\n1\n1\n";
    struct Case {
        const char* name;
        const char* type;
        const char* dropName;
        std::string dropFile;
        std::vector<std::string> arguments;
        std::string said;
    };
    const Case cases[] = {
        {"DOOR.SYS on COM0:", "GAP", "DOOR.SYS", DoorSysOn("COM0:"), {}, local},
        {"DOOR32.SYS comm type 0", "DOOR32", "DOOR32.SYS", "0\n0\n38400" + door32, {}, local},
        {"DOOR32.SYS handle -1", "DOOR32", "DOOR32.SYS", "2\n-1\n38400" + door32, {}, local},
        {"a local logon", "GAP", "DOOR.SYS", DemoFile("DOOR.SYS"), {"/L"}, ""},
    };
    for (const Case& c : cases) {
        TempDirectory dir;
        WriteDoorDirectory(dir, c.type, c.dropName, c.dropFile);
        std::vector<std::string> arguments{"--console=none", "door.cfg"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        Door door;
        door.Start(arguments, dir.path, Input::Nothing);
        EXPECT_EQ(door.EndsByItself(c.name), 0) << c.name << ": " << door.said;
        EXPECT_EQ(door.said, c.said) << c.name;
    }
}

// A BBS that never answers the door's connect (its backlog full): SIGTERM ends the wait.
TEST(NothingWedges, AStopEndsTheWaitForTheBbsToAnswer) {
    TempDirectory dir;
    WriteDoorDirectory(dir, "GAP", "DOOR.SYS", DemoFile("DOOR.SYS"));
    std::string path = (dir.path / "bbs.sock").string();
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    std::vector<int> waiting;  // connections never accepted, until one more would wait
    for (int i = 0; i < 64; ++i) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        waiting.push_back(fd);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) break;
    }
    Door door;
    door.Start({"--console=none", "--line=connect:unix:" + path, "door.cfg"}, dir.path,
               Input::Nothing);
    // In the connect, which never returns by itself.
    EXPECT_EQ(door.WaitExit(0.5), -1) << door.said;
    kill(door.pid, SIGTERM);
    int code = door.WaitExit(5);
    EXPECT_EQ(code, 2) << door.said;
    EXPECT_NE(door.said.find("stopped while connecting"), std::string::npos) << door.said;
    for (int fd : waiting) close(fd);
    close(listener);
}

// The closing banner's 2 s pause, the caller's input on --line=stdio at its end and the line
// taken by no port (a local logon): the pause sleeps. (It spent 2.0 s of CPU.) A monitor
// socket is there, so that a console could come and the pause is made. The bound is generous:
// the door's own start and end take a few milliseconds of CPU.
TEST(NothingWedges, APauseWhoseCallersInputHasEndedSleeps) {
    TempDirectory dir;
    WriteDoorDirectory(dir, "GAP", "DOOR.SYS", DemoFile("DOOR.SYS"));
    std::filesystem::create_directory(dir.path / "run");
    std::filesystem::permissions(dir.path / "run", std::filesystem::perms::owner_all);
    Door door;
    door.Start({"--console=none", "--line=stdio", "--monitor=run/node.sock", "door.cfg", "/L"},
               dir.path, Input::Ended);
    double started = Now();
    EXPECT_EQ(door.EndsByItself("the pause"), 0) << door.said;
    EXPECT_GE(Now() - started, 1.5) << "the banner's pause was made";
    EXPECT_LT(door.CpuSeconds(), 1.0) << "CPU in a 2 s pause";
}

}  // namespace
