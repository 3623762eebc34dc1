// The door with a TCP caller, measured from outside as a sysop would: what an idle door
// costs, how soon a typed key's answer arrives, and in how many writes a screen leaves.
#include <arpa/inet.h>
#include <fcntl.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Door {
    pid_t pid = -1;
    int socket = -1;
    std::filesystem::path dir;
};

std::string Slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

long ProcField(pid_t pid, const char* file, const char* key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
    }
    return -1;
}

// utime + stime in clock ticks.
long CpuTicks(pid_t pid) {
    std::string stat = Slurp("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream s(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15; ++i) {
        s >> field;
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

// Reads until `marker` has arrived (or 5 s pass); returns what came.
std::string ReadUntil(int fd, const std::string& marker) {
    std::string got;
    auto end = Clock::now() + std::chrono::seconds(5);
    char buffer[8192];
    while (got.find(marker) == std::string::npos && Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

// Reads until nothing has come for 20 ms.
void Quiet(int fd) {
    char buffer[8192];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0 || read(fd, buffer, sizeof buffer) <= 0) return;
    }
}

Door StartDoor() {
    Door door;
    char pattern[] = "/tmp/vantrel-bench-XXXXXX";
    door.dir = mkdtemp(pattern);
    std::filesystem::path demo = std::filesystem::path(VANTREL_SOURCE_DIR) / "demo";
    for (const char* f : {"VNTREL.STR", "DOOR.SYS", "telnet.cfg", "VNTREL.EMO", "VNTREL.LAN"}) {
        std::filesystem::copy_file(demo / f, door.dir / f);
    }
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    close(probe);
    std::string line = "--line=listen:127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + ",raw";
    std::string binary = VANTREL_BINARY;
    char* argv[] = {binary.data(), const_cast<char*>("--console=none"), line.data(),
                    const_cast<char*>("telnet.cfg"), nullptr};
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
    ReadUntil(door.socket, "ontinue to the BBS");
    return door;
}

void StopDoor(Door& door) {
    if (door.socket >= 0) close(door.socket);
    kill(door.pid, SIGTERM);
    waitpid(door.pid, nullptr, 0);
    std::filesystem::remove_all(door.dir);
}

const std::string menuEnd = "ontinue to the BBS";

void IdleDoor(benchmark::State& state) {
    Door door = StartDoor();
    for (auto _ : state) {
        long ticks = CpuTicks(door.pid);
        long switches = ProcField(door.pid, "status", "voluntary_ctxt_switches:");
        auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.counters["cpu_percent"] =
            100.0 * static_cast<double>(CpuTicks(door.pid) - ticks) /
            static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
        state.counters["wakeups_per_s"] =
            static_cast<double>(ProcField(door.pid, "status", "voluntary_ctxt_switches:") -
                                switches) / seconds;
    }
    StopDoor(door);
}

// E leads to the entry screen; Enter on its empty first line cancels the post, and that
// key asks for a whole wall pass: background, posts and menu. The time runs from Enter.
// (Sends to a socket do not show in /proc's write counts; `strace -c -p PID` on a door
// shows them: one or two sendto calls a pass.)
void WallPassAfterAKey(benchmark::State& state) {
    Door door = StartDoor();
    for (auto _ : state) {
        if (write(door.socket, "e", 1) != 1) break;
        Quiet(door.socket);  // the entry screen has arrived whole
        auto start = Clock::now();
        if (write(door.socket, "\r", 1) != 1) break;
        std::string got = ReadUntil(door.socket, menuEnd);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (got.find(menuEnd) == std::string::npos) {
            state.SkipWithError("no wall came back");
            break;
        }
    }
    StopDoor(door);
}

}  // namespace

BENCHMARK(IdleDoor)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(WallPassAfterAKey)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);
