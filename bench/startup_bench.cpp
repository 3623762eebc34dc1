// Process start to the status line drawn, headless: the door is started as a BBS starts it
// for a remote caller whose line is not there and whose terminal has no ANSI, so it reads
// its configuration and DOOR.SYS, prepares the screen, draws the status line, logs the
// caller in, shows one section and ends with exit code 1 (no carrier, no banner). The
// figure is therefore an upper bound of the time to the status line.
//
// Start to first byte and peak RSS: the door is started as a BBS starts a socket door that
// connects back (`--line=connect:127.0.0.1:PORT`, headless, demo/'s files), beside the floor
// program (floor.c) started the same way, in turns, so that the machine's load falls on both.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/support/loopback.h"
#include "door_process.h"

extern char** environ;

namespace {

std::string DoorSys() {
    std::string lines[53];
    for (auto& l : lines) l = "0";
    lines[1] = "COM1:";
    lines[2] = "38400";
    lines[4] = "1";
    lines[10] = "Mara Quill";
    lines[11] = "Harbour Town";
    lines[12] = "555-0100";
    lines[15] = "100";
    lines[19] = "60";
    lines[20] = "NG";
    lines[36] = "Mara";
    lines[38] = "Y";
    std::string s;
    for (int i = 1; i <= 52; ++i) s += lines[i] + "\r\n";
    return s;
}

void StartToStatusLine(benchmark::State& state) {
    char pattern[] = "/tmp/vantrel-bench-XXXXXX";
    std::filesystem::path dir = mkdtemp(pattern);
    std::ofstream(dir / "door.cfg") << "GAP\r\n" << dir.string() << "\r\nBBS\r\nSysop\r\n0\r\n";
    std::ofstream(dir / "DOOR.SYS") << DoorSys();
    std::ofstream(dir / "VNTREL.STR") << "~32\r\nNo ANSI, no wall.\r\n~END\r\n";
    std::string config = (dir / "door.cfg").string();
    std::string binary = VANTREL_BINARY;
    char* argv[] = {binary.data(), const_cast<char*>("--console=none"),
                    const_cast<char*>("--line=none"), config.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, environ) != 0) {
            state.SkipWithError("spawn failed");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 1) {
            state.SkipWithError("the door did not end with exit code 1");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    std::filesystem::remove_all(dir);
}

using Clock = std::chrono::steady_clock;

struct Started {
    pid_t pid = -1;
    int caller = -1;
    double firstByteMs = -1;  // negative: no byte came
};

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    std::size_t half = values.size() / 2;
    return values.size() % 2 != 0 ? values[half] : (values[half - 1] + values[half]) / 2;
}

bool WaitReadable(int fd, int milliseconds) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, milliseconds) == 1;
}

// A scratch copy of demo/ and a listener on the loopback for the program to connect to.
struct Scene {
    std::filesystem::path dir;
    int listener = -1;
    std::string line;

    Scene() {
        char pattern[] = "/tmp/vantrel-bench-XXXXXX";
        dir = mkdtemp(pattern);
        std::filesystem::path demo = std::filesystem::path(VANTREL_SOURCE_DIR) / "demo";
        for (const char* f : {"DOOR.SYS", "telnet.cfg", "VNTREL.EMO", "VNTREL.LAN", "VNTREL.STR"}) {
            std::filesystem::copy_file(demo / f, dir / f);
        }
        uint16_t port = 0;
        listener = ListenLoopback(4, port);
        if (listener < 0) return;  // no caller ever comes: the benchmark says so
        line = "--line=connect:127.0.0.1:" + std::to_string(port);
    }
    ~Scene() {
        if (listener >= 0) close(listener);
        std::filesystem::remove_all(dir);
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // Spawns `binary` and waits (5 s at most) for the first byte on the caller's side.
    Started Start(const std::string& binary) {
        Started s;
        std::string console = "--console=none";
        std::string config = "telnet.cfg";
        char* argv[] = {const_cast<char*>(binary.c_str()), console.data(), line.data(),
                        config.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        auto begin = Clock::now();
        int spawned = posix_spawn(&s.pid, binary.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            s.pid = -1;
            return s;
        }
        if (!WaitReadable(listener, 5000)) return s;
        s.caller = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        char byte = 0;
        if (s.caller < 0 || !WaitReadable(s.caller, 5000) || read(s.caller, &byte, 1) != 1)
            return s;
        s.firstByteMs = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
        return s;
    }
};

void Stop(Started& s) {
    if (s.caller >= 0) close(s.caller);
    if (s.pid > 0) {
        kill(s.pid, SIGTERM);
        waitpid(s.pid, nullptr, 0);
    }
    s = Started{};
}

// Process start to the first byte on the caller's socket, the door beside the floor program,
// which only connects and writes a byte. over_ms is the median of the pairwise differences.
void StartToFirstByte(benchmark::State& state) {
    Scene scene;
    std::vector<double> door, floor, over;
    bool floorFirst = true;
    for (auto _ : state) {
        Started a, b;
        if (floorFirst) {
            a = scene.Start(VANTREL_FLOOR);
            b = scene.Start(VANTREL_BINARY);
        } else {
            b = scene.Start(VANTREL_BINARY);
            a = scene.Start(VANTREL_FLOOR);
        }
        floorFirst = !floorFirst;
        bool ok = a.firstByteMs >= 0 && b.firstByteMs >= 0;
        double doorMs = b.firstByteMs, floorMs = a.firstByteMs;
        Stop(a);
        Stop(b);
        if (!ok) {
            state.SkipWithError("no first byte within 5 s");
            break;
        }
        door.push_back(doorMs);
        floor.push_back(floorMs);
        over.push_back(doorMs - floorMs);
        state.SetIterationTime(doorMs / 1000);
    }
    state.counters["door_ms"] = Median(door);
    state.counters["floor_ms"] = Median(floor);
    state.counters["over_ms"] = Median(over);
}

// Peak RSS (VmHWM) of the headless door at its first prompt, the wall's menu, and of the floor
// program after its byte; file_kB and anon_kB split the door's resident set at that moment
// into pages mapped from files (its binary and any shared library) and its own memory.
void PeakRss(benchmark::State& state) {
    Scene scene;
    std::vector<double> door, floor, file, anon;
    for (auto _ : state) {
        Started d = scene.Start(VANTREL_BINARY);
        std::string got;
        bool prompt = d.firstByteMs >= 0 && ReadUntil(d.caller, got, "ontinue to the BBS");
        if (prompt) Quiet(d.caller);
        double peak = ProcField(d.pid, "status", "VmHWM:");
        double rss = ProcField(d.pid, "smaps_rollup", "Rss:");
        double anonymous = ProcField(d.pid, "smaps_rollup", "Anonymous:");
        Stop(d);
        Started f = scene.Start(VANTREL_FLOOR);
        double floorPeak = ProcField(f.pid, "status", "VmHWM:");
        Stop(f);
        if (!prompt || peak <= 0 || floorPeak <= 0) {
            state.SkipWithError("the door did not reach its first prompt");
            break;
        }
        door.push_back(peak);
        floor.push_back(floorPeak);
        file.push_back(rss - anonymous);
        anon.push_back(anonymous);
    }
    state.counters["door_kB"] = Median(door);
    state.counters["floor_kB"] = Median(floor);
    state.counters["file_kB"] = Median(file);
    state.counters["anon_kB"] = Median(anon);
}

}  // namespace

BENCHMARK(StartToStatusLine)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(StartToFirstByte)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);
BENCHMARK(PeakRss)->Unit(benchmark::kMillisecond)->Iterations(10);
