// How soon the door is done with what used to wedge it, beside a floor program in the same
// run, in turns, medians of the rounds:
//
// - FifoDropFile: process start to exit, headless, DOOR.SYS a FIFO no one writes (the door
//   ends by itself with its start-up error); the floor is /bin/true started the same way.
// - StopWhileConnecting: SIGTERM to exit while the door waits in connect: for a unix socket
//   whose backlog is full; the floor is sleep(1) ended by the same signal (its default
//   action, no handler). The goal for both: 100 ms.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    std::size_t half = values.size() / 2;
    return values.size() % 2 != 0 ? values[half] : (values[half - 1] + values[half]) / 2;
}

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A scratch door directory: the demo's files, DOOR.SYS a FIFO.
struct Scene {
    std::filesystem::path dir;
    Scene() {
        char pattern[] = "/tmp/vantrel-bench-XXXXXX";
        dir = mkdtemp(pattern);
        std::filesystem::path demo = std::filesystem::path(VANTREL_SOURCE_DIR) / "demo";
        for (const char* f : {"vantrel.cfg", "VNTREL.EMO", "VNTREL.LAN", "VNTREL.STR"}) {
            std::filesystem::copy_file(demo / f, dir / f);
        }
        mkfifo((dir / "DOOR.SYS").c_str(), 0600);
    }
    ~Scene() { std::filesystem::remove_all(dir); }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    pid_t Spawn(const std::vector<std::string>& arguments) const {
        std::vector<std::string> all = arguments;
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }
};

// Waits for `pid`, 5 s at most (then kills it): whether it ended by itself.
bool Reap(pid_t pid) {
    auto end = Clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (Clock::now() < end) {
        if (waitpid(pid, &status, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
}

void FifoDropFile(benchmark::State& state) {
    Scene scene;
    std::vector<double> door, floor;
    for (auto _ : state) {
        auto start = Clock::now();
        pid_t pid = scene.Spawn({VANTREL_BINARY, "--console=none", "vantrel.cfg"});
        if (pid < 0 || !Reap(pid)) {
            state.SkipWithError("the door did not end by itself within 5 s");
            break;
        }
        door.push_back(MsSince(start));
        start = Clock::now();
        pid = scene.Spawn({"/bin/true"});
        if (pid < 0 || !Reap(pid)) {
            state.SkipWithError("the floor did not run");
            break;
        }
        floor.push_back(MsSince(start));
    }
    state.counters["door_ms"] = Median(door);
    state.counters["floor_ms"] = Median(floor);
}
BENCHMARK(FifoDropFile)->Iterations(100)->Unit(benchmark::kMillisecond);

// In connect() for the unix socket (or, for the floor, in its sleep), judged by the kernel's
// wait channel, 2 s at most.
bool Blocked(pid_t pid, const char* where) {
    std::string path = "/proc/" + std::to_string(pid) + "/wchan";
    auto end = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < end) {
        std::ifstream in(path);
        std::string channel;
        in >> channel;
        if (channel.find(where) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

void StopWhileConnecting(benchmark::State& state) {
    Scene scene;
    std::filesystem::remove(scene.dir / "DOOR.SYS");
    std::filesystem::copy_file(std::filesystem::path(VANTREL_SOURCE_DIR) / "demo" / "DOOR.SYS",
                               scene.dir / "DOOR.SYS");
    std::string path = (scene.dir / "bbs.sock").string();
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener, 0);
    std::vector<int> waiting;
    for (int i = 0; i < 64; ++i) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        waiting.push_back(fd);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) break;
    }
    std::vector<double> door, floor;
    for (auto _ : state) {
        pid_t pid = scene.Spawn(
            {VANTREL_BINARY, "--console=none", "--line=connect:unix:" + path, "vantrel.cfg"});
        if (pid < 0 || !Blocked(pid, "unix_wait_for_peer")) {
            if (pid > 0) Reap(pid);
            state.SkipWithError("the door was not seen waiting in connect");
            break;
        }
        auto start = Clock::now();
        kill(pid, SIGTERM);
        if (!Reap(pid)) {
            state.SkipWithError("the door did not end within 5 s of SIGTERM");
            break;
        }
        door.push_back(MsSince(start));
        pid = scene.Spawn({"/bin/sleep", "1"});
        if (pid < 0 || !Blocked(pid, "nanosleep")) {
            if (pid > 0) Reap(pid);
            state.SkipWithError("the floor was not seen asleep");
            break;
        }
        start = Clock::now();
        kill(pid, SIGTERM);
        Reap(pid);
        floor.push_back(MsSince(start));
    }
    for (int fd : waiting) close(fd);
    close(listener);
    state.counters["door_ms"] = Median(door);
    state.counters["floor_ms"] = Median(floor);
}
BENCHMARK(StopWhileConnecting)->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace
