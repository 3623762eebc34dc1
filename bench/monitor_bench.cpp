// The sysop's console attached over --monitor, measured as a caller and a sysop would see it:
// a key the caller types in the post editor and its echo, with no console and with one
// attached (goal: medians within 0.02 ms); the same key's echo reaching the attached console
// (goal: 1 ms); that echo beside clients that connect and say nothing (goal: the same); and
// a door whose console has come and gone, idle beside one that never had one (goal: the same
// wake-ups and CPU).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "door_process.h"
#include "platform/sysop/consoleframes.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string monitorOption = "--monitor=console.sock";

double Median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

double Percentile(std::vector<double> samples, double fraction) {
    std::sort(samples.begin(), samples.end());
    auto at = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1));
    return samples[at];
}

// A console client without a terminal: the hello, then frames read and their screen bytes
// kept.
struct Console {
    int fd = -1;
    FrameReader frames;
    std::string shown;

    bool Attach(const Door& door) {
        std::string path = (door.dir / "console.sock").string();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        for (int tries = 0; tries < 200; ++tries) {
            fd = socket(AF_UNIX, SOCK_STREAM, 0);
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
            close(fd);
            fd = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (fd < 0) return false;
        uint8_t hello[frameHeaderSize + frameKeptLimit];
        std::size_t n = BuildHello(hello, false, 25, 80, "xterm-256color");
        return send(fd, hello, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
    }
    // Reads what has come, waiting at most `ms` for the first of it.
    void Take(int ms) {
        uint8_t buffer[8192];
        for (pollfd p{fd, POLLIN, 0}; poll(&p, 1, ms) > 0; ms = 0) {
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            for (ssize_t i = 0; i < n; ++i) {
                if (ReadFrameByte(frames, buffer[i]) == FrameRead::Byte) {
                    shown += static_cast<char>(frames.byte);
                }
            }
        }
    }
    bool WaitFor(const std::string& text, std::size_t from = 0) {
        auto end = Clock::now() + std::chrono::seconds(5);
        while (shown.find(text, from) == std::string::npos && Clock::now() < end) Take(100);
        return shown.find(text, from) != std::string::npos;
    }
    ~Console() {
        if (fd >= 0) close(fd);
    }
};

bool IntoEditor(Door& door) {
    std::string got;
    if (!ReadUntil(door.caller, got, "ontinue to the BBS") || write(door.caller, "e", 1) != 1 ||
        !ReadUntil(door.caller, got, "Write a post for the wall")) {
        return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Quiet(door.caller);
    return true;
}

// Argument 0: no console; 1: one attached, its frames read as they come by a thread of
// their own, as a client's terminal reads them.
void EchoWithConsole(benchmark::State& state) {
    Door door = StartDoor({}, monitorOption);
    Console console;
    bool attached = state.range(0) == 1;
    if (!IntoEditor(door) || (attached && (!console.Attach(door) || !console.WaitFor("Time")))) {
        state.SkipWithError("the editor or the console did not come");
        StopDoor(door);
        return;
    }
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (attached && !done) {
            console.Take(20);
            console.shown.clear();
        }
    });
    std::vector<double> micros;
    std::string got;
    for (auto _ : state) {
        got.clear();
        auto start = Clock::now();
        if (write(door.caller, "x", 1) != 1 || !ReadUntil(door.caller, got, "x")) {
            state.SkipWithError("no echo");
            break;
        }
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        micros.push_back(seconds * 1e6);
        std::size_t from = got.size();
        if (write(door.caller, "\b", 1) != 1 || !ReadUntil(door.caller, got, "H", from)) {
            state.SkipWithError("no answer to Backspace");
            break;
        }
    }
    done = true;
    reader.join();
    if (!micros.empty()) {
        state.counters["median_us"] = Median(micros);
        state.counters["p99_us"] = Percentile(micros, 0.99);
    }
    StopDoor(door);
}

// Argument 0: the caller's key and its echo; 1: the same with a client connected to the
// socket just before each key that never says hello (the floor is 0, in the same run; goal:
// the same medians, where a hello read that stopped the pump cost 500 ms a key).
void EchoBesideSilentClient(benchmark::State& state) {
    Door door = StartDoor({}, monitorOption);
    if (!IntoEditor(door)) {
        state.SkipWithError("the editor did not come");
        StopDoor(door);
        return;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    (door.dir / "console.sock").string().copy(address.sun_path, sizeof address.sun_path - 1);
    std::vector<int> silent;
    std::vector<double> micros;
    std::string got;
    for (auto _ : state) {
        if (state.range(0) == 1) {
            int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                state.SkipWithError("no socket to connect to");
                close(fd);
                break;
            }
            silent.push_back(fd);
        }
        got.clear();
        auto start = Clock::now();
        if (write(door.caller, "x", 1) != 1 || !ReadUntil(door.caller, got, "x")) {
            state.SkipWithError("no echo");
            break;
        }
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        micros.push_back(seconds * 1e6);
        std::size_t from = got.size();
        if (write(door.caller, "\b", 1) != 1 || !ReadUntil(door.caller, got, "H", from)) {
            state.SkipWithError("no answer to Backspace");
            break;
        }
    }
    for (int fd : silent) close(fd);
    if (!micros.empty()) {
        state.counters["median_us"] = Median(micros);
        state.counters["p99_us"] = Percentile(micros, 0.99);
    }
    StopDoor(door);
}

// From the caller's key to its echo on the attached console's screen.
void ConsoleSeesCallerKey(benchmark::State& state) {
    Door door = StartDoor({}, monitorOption);
    Console console;
    if (!IntoEditor(door) || !console.Attach(door) || !console.WaitFor("Time")) {
        state.SkipWithError("the editor or the console did not come");
        StopDoor(door);
        return;
    }
    console.Take(200);
    std::vector<double> micros;
    const char letters[] = "qz";
    int turn = 0;
    for (auto _ : state) {
        // Two letters in turn, so each key's echo is told from the last one's.
        char key = letters[turn++ % 2];
        std::size_t from = console.shown.size();
        auto start = Clock::now();
        if (write(door.caller, &key, 1) != 1 || !console.WaitFor(std::string(1, key), from)) {
            state.SkipWithError("the console saw no echo");
            break;
        }
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        micros.push_back(seconds * 1e6);
        if (write(door.caller, "\b", 1) != 1) break;
        Quiet(door.caller);
        console.Take(5);
    }
    if (!micros.empty()) {
        state.counters["median_us"] = Median(micros);
        state.counters["p99_us"] = Percentile(micros, 0.99);
    }
    StopDoor(door);
}

long VoluntarySwitches(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    const std::string key = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    }
    return -1;
}

long CpuTicks(pid_t pid) {
    std::string stat = Slurp("/proc/" + std::to_string(pid) + "/stat");
    std::size_t at = stat.rfind(')') + 2;
    long fields[16] = {};
    for (int i = 3; i <= 15 && at < stat.size(); ++i) {
        std::size_t end = stat.find(' ', at);
        if (i >= 14) fields[i] = std::stol(stat.substr(at, end - at));
        at = end + 1;
    }
    return fields[14] + fields[15];
}

// Argument 0: a door that never had a console; 1: one whose console attached and left.
void IdleAfterConsole(benchmark::State& state) {
    Door door = StartDoor({}, monitorOption);
    std::string first;
    ReadUntil(door.caller, first, "ontinue to the BBS");
    if (state.range(0) == 1) {
        Console console;
        if (!console.Attach(door) || !console.WaitFor("Time")) {
            state.SkipWithError("the console did not come");
            StopDoor(door);
            return;
        }
    }  // closed here: detached
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (auto _ : state) {
        long ticks = CpuTicks(door.pid);
        long switches = VoluntarySwitches(door.pid);
        auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.counters["cpu_ticks"] = static_cast<double>(CpuTicks(door.pid) - ticks);
        state.counters["wakeups_per_s"] =
            static_cast<double>(VoluntarySwitches(door.pid) - switches) / seconds;
    }
    StopDoor(door);
}

}  // namespace

BENCHMARK(EchoWithConsole)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(3000);
BENCHMARK(EchoBesideSilentClient)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(500);
BENCHMARK(ConsoleSeesCallerKey)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1000);
BENCHMARK(IdleAfterConsole)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);
