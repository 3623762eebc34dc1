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
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

// What exec takes: a pointer to each of `arguments` (which must outlive it), then nullptr.
std::vector<char*> Argv(std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// The headless door as a host with connect-back starts it: no console, errors to /dev/null;
// `arguments` begin with the program's path.
pid_t SpawnHeadless(const std::filesystem::path& dir, std::vector<std::string> arguments) {
    std::vector<char*> argv = Argv(arguments);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

std::vector<std::string> HeadlessDoor(const std::string& line, const std::string& option) {
    std::vector<std::string> arguments = {VANTREL_BINARY, "--console=none", line};
    if (!option.empty()) arguments.push_back(option);
    arguments.emplace_back("telnet.cfg");
    return arguments;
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

// The headless door as a host that runs doors on stdio starts it: the caller's pty as its
// controlling terminal and its standard input, output and error, left cooked for the program
// to make raw. `arguments` begin with the program's path.
pid_t SpawnOnCallersPty(const std::filesystem::path& dir, std::vector<std::string> arguments,
                        int& caller) {
    std::vector<char*> argv = Argv(arguments);
    winsize size{25, 80, 0, 0};
    pid_t pid = forkpty(&caller, nullptr, nullptr, &size);
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

[[noreturn]] void Relay(int listener) {
    int caller = accept(listener, nullptr, nullptr);
    int one = 1;
    setsockopt(caller, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    termios raw{};
    tcgetattr(STDIN_FILENO, &raw);
    cfmakeraw(&raw);
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    char buffer[4096];
    for (;;) {
        pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {caller, POLLIN, 0}};
        if (poll(p, 2, 55) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (p[i].revents == 0) continue;
            ssize_t n = read(p[i].fd, buffer, sizeof buffer);
            if (n <= 0) _exit(0);
            if (write(i == 0 ? caller : STDOUT_FILENO, buffer, static_cast<std::size_t>(n)) != n) {
                _exit(1);
            }
        }
    }
}

}  // namespace

double ProcField(pid_t pid, const char* file, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + std::strlen(field));
    }
    return -1;
}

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
    if (!how.postFile.empty()) {
        std::ofstream(door.dir / "VNTREL.DAT", std::ios::binary) << how.postFile;
    }
    // As a door directory the sysop set up: its files last changed long ago. (A file changed
    // in the last two seconds is read afresh for every section shown, which a caller of a
    // door just installed would measure.)
    for (const auto& entry : std::filesystem::directory_iterator(door.dir)) {
        timespec past[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
        utimensat(AT_FDCWD, entry.path().c_str(), past, 0);
    }
    if (how.callerOnPty) {
        door.pid = SpawnOnCallersPty(
            door.dir, {VANTREL_BINARY, "--console=none", "--line=stdio", "telnet.cfg"},
            door.caller);
        return door;
    }
    uint16_t port = FreeTcpPort();
    std::string line = "--line=listen:127.0.0.1:" + std::to_string(port) + ",raw";
    door.pid = how.console ? SpawnOnConsole(door.dir, line, how.traceTo, door.console)
                           : SpawnHeadless(door.dir, HeadlessDoor(line, how.machineOption));
    door.caller = ConnectLoopback(port);
    return door;
}

Door StartDoor(const std::string& screenTexts, const std::string& machineOption) {
    DoorStart how;
    how.screenTexts = screenTexts;
    how.machineOption = machineOption;
    return StartDoor(how);
}

void StopDoor(Door& door) {
    if (door.caller >= 0) close(door.caller);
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

Door StartLineFloor(const std::string& program, bool callerOnPty,
                    const std::vector<std::string>& options, const std::filesystem::path& dir) {
    Door floor;
    if (dir.empty()) {
        char pattern[] = "/tmp/vantrel-bench-XXXXXX";
        floor.dir = mkdtemp(pattern);
    } else {
        floor.dir = dir;
    }
    std::vector<std::string> arguments = {program, "--console=none", ""};
    arguments.insert(arguments.end(), options.begin(), options.end());
    if (callerOnPty) {
        arguments[2] = "--line=stdio";
        floor.pid = SpawnOnCallersPty(floor.dir, arguments, floor.caller);
    } else {
        uint16_t port = FreeTcpPort();
        arguments[2] = "--line=listen:127.0.0.1:" + std::to_string(port) + ",raw";
        floor.pid = SpawnHeadless(floor.dir, arguments);
        floor.caller = ConnectLoopback(port);
    }
    std::string ready;
    if (floor.caller >= 0 && !ReadUntil(floor.caller, ready, "+")) {
        close(floor.caller);
        floor.caller = -1;
    }
    return floor;
}

Door StartKeyFloor(bool callerOnPty, const std::vector<std::string>& answers) {
    char pattern[] = "/tmp/vantrel-bench-XXXXXX";
    std::filesystem::path dir = mkdtemp(pattern);
    std::ofstream file(dir / "answers", std::ios::binary);
    std::string sizes;
    for (const auto& answer : answers) {
        file << answer;
        sizes += (sizes.empty() ? "" : ",") + std::to_string(answer.size());
    }
    file.close();
    return StartLineFloor(VANTREL_KEY_FLOOR, callerOnPty, {"--answers=answers", "--sizes=" + sizes},
                          dir);
}

Door StartRelay() {
    Door relay;
    uint16_t port = 0;
    int listener = ListenLoopback(1, port);
    if (listener < 0)
        return relay;  // no relay: the benchmark finds nothing arriving, or no process
    winsize size{25, 80, 0, 0};
    relay.pid = forkpty(&relay.console, nullptr, nullptr, &size);
    if (relay.pid == 0) Relay(listener);
    close(listener);
    relay.caller = ConnectLoopback(port);
    return relay;
}

WaitCost WaitCostOf(pid_t pid) {
    return {std::atoll(Slurp("/proc/" + std::to_string(pid) + "/schedstat").c_str()),
            static_cast<long>(ProcField(pid, "status", "voluntary_ctxt_switches:"))};
}

void ReportWaitCost(benchmark::State& state, const std::string& prefix, const WaitCost& before,
                    const WaitCost& after, double seconds) {
    state.counters[prefix + "cpu_percent"] =
        100.0 * static_cast<double>(after.cpuNanos - before.cpuNanos) / 1e9 / seconds;
    state.counters[prefix + "wakeups_per_s"] =
        static_cast<double>(after.wakeups - before.wakeups) / seconds;
}

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}
