// The built door started as a socket-door host starts it: no line on the command line, the
// caller's socket inherited and named only in DOOR32.SYS. The caller reads the wall over that
// socket and leaves; in the second run the caller's only key was typed before the door began.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "e2e_support.h"
#include "pty_session.h"

namespace {

using e2e::Now;
using e2e::ReadUntil;

// The end of the wall's prompt, "[C]ontinue to the BBS", and the closing banner's colour.
const std::string prompt = "ontinue to the BBS";
const std::string green = "\x1B[0;1;32;40m";

void WriteDoorDirectory(const TempDirectory& dir, int handle) {
    dir.Write("door32.cfg",
              "DOOR32\n.\nHarbour Lights BBS\nMara Quill\n0\nlines 7 to 16: the wall's\n10\n255\n"
              "Y\nY\nY\nY\nY\n.\n*\nA Quiet Stranger\n");
    dir.Write("DOOR32.SYS",
              "2\n" + std::to_string(handle) +
                  "\n38400\nHarbour Lights BBS\n17\nGil Tanner\nGil\n50\n120\n1\n1\n");
    const std::filesystem::path demo = std::filesystem::path(VANTREL_SOURCE_DIR) / "demo";
    for (const char* name : {"VNTREL.STR", "VNTREL.EMO", "VNTREL.LAN", "VNTREL.TWT"}) {
        std::error_code ignored;
        std::filesystem::copy_file(demo / name, dir.path / name, ignored);
    }
}

// Starts the door headless, in its own session, with `handle` inherited and nothing else of
// the caller's: standard input and output are the null device.
pid_t StartDoor(const TempDirectory& dir, int handle) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    setsid();
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    fcntl(handle, F_SETFD, 0);  // inherited across exec, as the host hands it over
    if (chdir(dir.path.c_str()) != 0) _exit(126);
    std::string binary = VANTREL_BINARY, console = "--console=none", cfg = "door32.cfg";
    char* argv[] = {binary.data(), console.data(), cfg.data(), nullptr};
    execv(binary.c_str(), argv);
    _exit(127);
}

// Reads until `text` has come (true), the other side closed or `seconds` passed.

// The exit code, or -1 after `seconds` (the door is then killed).
int WaitExit(pid_t pid, double seconds = 15) {
    double end = Now() + seconds;
    int status = 0;
    while (Now() < end) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

TEST(Door32EndToEnd, TheHandleInDoor32SysIsTheOnlyWayToTheCaller) {
    for (bool typedAhead : {false, true}) {
        SCOPED_TRACE(typedAhead ? "C typed before the door started" : "C typed at the prompt");
        TempDirectory dir;
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        WriteDoorDirectory(dir, pair[1]);
        if (typedAhead) {
            ASSERT_EQ(write(pair[0], "C", 1), 1);
        }
        pid_t door = StartDoor(dir, pair[1]);
        ASSERT_GT(door, 0);
        close(pair[1]);
        std::string got;
        ASSERT_TRUE(ReadUntil(pair[0], got, prompt)) << got;
        EXPECT_EQ(got.rfind("\x1B[", 0), 0u) << "raw by default: no negotiation first";
        if (!typedAhead) {
            ASSERT_EQ(write(pair[0], "C", 1), 1);
        }
        EXPECT_TRUE(ReadUntil(pair[0], got, green)) << got;
        EXPECT_EQ(WaitExit(door), 0);
        close(pair[0]);
    }
}

}  // namespace
