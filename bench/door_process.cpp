#include "door_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

// Shared with the end-to-end tests, which reach the door the same way.
#include "../tests/support/loopback.h"

extern char** environ;

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool ReadUntil(int fd, std::string& got, const std::string& marker, std::size_t from) {
    auto end = Clock::now() + std::chrono::seconds(5);
    char buffer[8192];
    while (got.find(marker, from) == std::string::npos && Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got.find(marker, from) != std::string::npos;
}

void Quiet(int fd) {
    char buffer[8192];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0 || read(fd, buffer, sizeof buffer) <= 0) return;
    }
}

namespace {

// The headless door as a host with connect-back starts it: no console, errors to /dev/null.
pid_t SpawnHeadless(const std::filesystem::path& dir, std::string line, std::string option) {
    std::string binary = VANTREL_BINARY;
    char* argv[] = {binary.data(), const_cast<char*>("--console=none"),
                    line.data(),   const_cast<char*>("telnet.cfg"),
                    nullptr,       nullptr};
    if (!option.empty()) {
        argv[4] = argv[3];
        argv[3] = option.data();
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The door with the sysop's console on a pty of 80x25, as a sysop runs it in a terminal.
pid_t SpawnOnConsole(const std::filesystem::path& dir, const std::string& line,
                     const std::string& traceTo, int& console) {
    winsize size{25, 80, 0, 0};
    pid_t pid = forkpty(&console, nullptr, nullptr, &size);
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        setenv("TERM", "xterm-256color", 1);
        std::string binary = VANTREL_BINARY;
        if (traceTo.empty()) {
            execl(binary.c_str(), binary.c_str(), line.c_str(), "telnet.cfg", nullptr);
        } else {
            execlp("strace", "strace", "-f", "-qq", "-e", "trace=write,writev,sendto,sendmsg", "-o",
                   traceTo.c_str(), binary.c_str(), line.c_str(), "telnet.cfg", nullptr);
        }
        _exit(127);
    }
    return pid;
}

}  // namespace

Door StartDoor(const DoorStart& how) {
    Door door;
    char pattern[] = "/tmp/vantrel-bench-XXXXXX";
    door.dir = mkdtemp(pattern);
    std::filesystem::path demo = std::filesystem::path(VANTREL_SOURCE_DIR) / "demo";
    for (const char* f : {"DOOR.SYS", "telnet.cfg", "VNTREL.EMO", "VNTREL.LAN", "VNTREL.STR"}) {
        std::filesystem::copy_file(demo / f, door.dir / f);
    }
    if (!how.screenTexts.empty()) {
        std::ofstream(door.dir / "VNTREL.STR", std::ios::binary | std::ios::trunc)
            << how.screenTexts;
    }
    uint16_t port = FreeTcpPort();
    std::string line = "--line=listen:127.0.0.1:" + std::to_string(port) + ",raw";
    door.pid = how.console ? SpawnOnConsole(door.dir, line, how.traceTo, door.console)
                           : SpawnHeadless(door.dir, line, how.machineOption);
    door.socket = ConnectLoopback(port);
    return door;
}

Door StartDoor(const std::string& screenTexts, const std::string& machineOption) {
    return StartDoor(DoorStart{screenTexts, false, {}, machineOption});
}

void StopDoor(Door& door) {
    if (door.socket >= 0) close(door.socket);
    if (door.pid > 0) {
        kill(door.pid, SIGTERM);
        waitpid(door.pid, nullptr, 0);
    }
    if (door.console >= 0) close(door.console);
    if (!door.dir.empty()) std::filesystem::remove_all(door.dir);  // a floor program has none
}

std::vector<int> SocketsOf(pid_t door) {
    std::vector<int> sockets;
    std::error_code error;
    std::filesystem::path fds = "/proc/" + std::to_string(door) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
        auto target = std::filesystem::read_symlink(entry.path(), error).string();
        if (target.rfind("socket:", 0) == 0) {
            sockets.push_back(std::atoi(entry.path().filename().c_str()));
        }
    }
    return sockets;
}
