// The echo of a key typed into the post editor, as a TCP caller sees it: from the key's
// send to its echo's arrival, with the screen-text lookups the editor makes before every
// key ("18", and "40" for a Backspace) on a 64 KB VNTREL.STR whose sections lie behind
// 62 KB of other text. Reported as median and 99th percentile; the goal on loopback is at
// most 0.15 ms and 0.3 ms.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "door_process.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The demo's sections behind a filler section, 64 KB in all.
std::string LargeScreenTexts(const std::filesystem::path& demo) {
    std::string sections = Slurp(demo / "VNTREL.STR");
    std::string s = "~ZZ filler: no id the door asks for\r\n";
    const std::string row = "`B1`9\xC9" + std::string(76, '\xCD') + "\xBB`B0\r\n";
    while (s.size() + row.size() + sections.size() < std::size_t{64} * 1024) s += row;
    return s + sections;
}

// Each iteration types a letter and times its echo; a Backspace then takes it back (its
// answer ends with the cursor move, "H"), so the line never fills.
void EchoInEditor(benchmark::State& state) {
    Door door = StartDoor(LargeScreenTexts(std::filesystem::path(VANTREL_SOURCE_DIR) / "demo"));
    // Last changed long ago, as a sysop's file is: the door may keep it in memory.
    timespec past[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
    utimensat(AT_FDCWD, (door.dir / "VNTREL.STR").c_str(), past, 0);
    std::string got;
    if (!ReadUntil(door.caller, got, "ontinue to the BBS") || write(door.caller, "e", 1) != 1 ||
        !ReadUntil(door.caller, got, "Write a post for the wall")) {
        state.SkipWithError("the entry screen did not come");
        StopDoor(door);
        return;
    }
    // Whatever is still on its way (the fields, the cursor put in the first) is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    char buffer[8192];
    for (pollfd p{door.caller, POLLIN, 0}; poll(&p, 1, 0) > 0;) {
        if (read(door.caller, buffer, sizeof buffer) <= 0) break;
    }
    std::vector<double> micros;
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
    if (!micros.empty()) {
        state.counters["median_us"] = Percentile(micros, 0.5);
        state.counters["p99_us"] = Percentile(micros, 0.99);
    }
    StopDoor(door);
}

}  // namespace

BENCHMARK(EchoInEditor)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3000);
