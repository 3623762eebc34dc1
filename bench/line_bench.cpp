// The door with a TCP caller, measured from outside as a sysop would: what an idle door
// costs, how soon a typed key's answer arrives, and in how many writes a screen leaves.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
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
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "door_process.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The end of the main menu, the last thing of a wall pass.
const std::string menuEnd = "ontinue to the BBS";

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

void IdleDoor(benchmark::State& state) {
    Door door = StartDoor();
    std::string first;
    ReadUntil(door.socket, first, menuEnd);  // the first wall
    for (auto _ : state) {
        long ticks = CpuTicks(door.pid);
        long switches = ProcField(door.pid, "status", "voluntary_ctxt_switches:");
        auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.counters["cpu_percent"] = 100.0 * static_cast<double>(CpuTicks(door.pid) - ticks) /
                                        static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
        state.counters["wakeups_per_s"] =
            static_cast<double>(ProcField(door.pid, "status", "voluntary_ctxt_switches:") -
                                switches) /
            seconds;
    }
    StopDoor(door);
}

// E leads to the entry screen; Enter on its empty first line cancels the post, and that
// key asks for a whole wall pass: background, posts and menu. The time runs from Enter.
// (Sends to a socket do not show in /proc's write counts; `strace -c -p PID` on a door
// shows them: one or two sendto calls a pass.)
void WallPassAfterAKey(benchmark::State& state) {
    Door door = StartDoor();
    std::string first;
    ReadUntil(door.socket, first, menuEnd);  // the first wall
    for (auto _ : state) {
        if (write(door.socket, "e", 1) != 1) break;
        Quiet(door.socket);  // the entry screen has arrived whole
        auto start = Clock::now();
        if (write(door.socket, "\r", 1) != 1) break;
        std::string got;
        ReadUntil(door.socket, got, menuEnd);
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
