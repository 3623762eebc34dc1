#include "door_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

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

Door StartDoor(const std::string& screenTexts, const std::string& machineOption) {
    Door door;
    char pattern[] = "/tmp/vantrel-bench-XXXXXX";
    door.dir = mkdtemp(pattern);
    std::filesystem::path demo = std::filesystem::path(VANTREL_SOURCE_DIR) / "demo";
    for (const char* f : {"DOOR.SYS", "telnet.cfg", "VNTREL.EMO", "VNTREL.LAN", "VNTREL.STR"}) {
        std::filesystem::copy_file(demo / f, door.dir / f);
    }
    if (!screenTexts.empty()) {
        std::ofstream(door.dir / "VNTREL.STR", std::ios::binary | std::ios::trunc) << screenTexts;
    }
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    close(probe);
    std::string line =
        "--line=listen:127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + ",raw";
    std::string binary = VANTREL_BINARY;
    std::string option = machineOption;
    char* argv[] = {binary.data(), const_cast<char*>("--console=none"),
                    line.data(),   const_cast<char*>("telnet.cfg"),
                    nullptr,       nullptr};
    if (!option.empty()) {
        argv[4] = argv[3];
        argv[3] = option.data();
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, door.dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn(&door.pid, binary.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    for (int tries = 0; tries < 200; ++tries) {
        door.socket = ::socket(AF_INET, SOCK_STREAM, 0);
        if (connect(door.socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
        close(door.socket);
        door.socket = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int one = 1;
    setsockopt(door.socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return door;
}

void StopDoor(Door& door) {
    if (door.socket >= 0) close(door.socket);
    kill(door.pid, SIGTERM);
    waitpid(door.pid, nullptr, 0);
    std::filesystem::remove_all(door.dir);
}
