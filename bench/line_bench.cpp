// The door with a TCP caller, measured from outside as a sysop would: what an idle door
// costs and how often it reads its caller's line.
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

#include <algorithm>
#include <chrono>
#include <cstdio>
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

// The end of the main menu, the last thing of a wall pass.
const std::string menuEnd = "ontinue to the BBS";

// The door idle at the wall's first prompt, its screen gone out, beside the floor relay
// waiting in the same 5 s (floor_ counters).
void IdleDoor(benchmark::State& state) {
    Door door = StartDoor();
    Door floor = StartRelay();
    std::string first;
    if (!ReadUntil(door.caller, first, menuEnd)) state.SkipWithError("no first wall");
    Quiet(door.caller);
    for (auto _ : state) {
        WaitCost doorBefore = WaitCostOf(door.pid), floorBefore = WaitCostOf(floor.pid);
        auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        ReportWaitCost(state, "", doorBefore, WaitCostOf(door.pid), seconds);
        ReportWaitCost(state, "floor_", floorBefore, WaitCostOf(floor.pid), seconds);
    }
    StopDoor(floor);
    StopDoor(door);
}

// strace attached to a running door, its read calls logged: the reads of the caller's line
// are counted from the log, the door's reads of its files left out.
struct ReadTrace {
    pid_t tracer = -1;
    std::filesystem::path log;
};

ReadTrace TraceReads(pid_t door) {
    ReadTrace trace;
    trace.log =
        std::filesystem::temp_directory_path() / ("vantrel-read-trace-" + std::to_string(getpid()));
    std::string pid = std::to_string(door);
    std::string log = trace.log.string();
    char* argv[] = {const_cast<char*>("strace"),
                    const_cast<char*>("-qq"),
                    const_cast<char*>("-e"),
                    const_cast<char*>("trace=read,recvfrom"),
                    const_cast<char*>("-o"),
                    log.data(),
                    const_cast<char*>("-p"),
                    pid.data(),
                    nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&trace.tracer, "strace", &actions, nullptr, argv, environ) != 0) {
        trace.tracer = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // Attached once the door shows a tracer.
    for (int tries = 0; tries < 200 && trace.tracer > 0; ++tries) {
        if (ProcField(door, "status", "TracerPid:") > 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return trace;
}

// Detaches strace; the reads it logged on `sockets`.
int LineReads(ReadTrace& trace, const std::vector<int>& sockets) {
    if (trace.tracer <= 0) return -1;
    kill(trace.tracer, SIGINT);
    waitpid(trace.tracer, nullptr, 0);
    std::istringstream calls(Slurp(trace.log));
    std::filesystem::remove(trace.log);
    std::string call;
    int reads = 0;
    while (std::getline(calls, call)) {
        std::size_t open = call.find('(');
        if (open == std::string::npos) continue;
        int fd = std::atoi(call.c_str() + open + 1);
        if (std::find(sockets.begin(), sockets.end(), fd) != sockets.end()) ++reads;
    }
    return reads;
}

// Reads of the caller's line (strace attached): for a second of nothing arriving, per wall
// pass (E, then Enter on the empty first line: two keys, two screens), and per key echoed
// in the post editor with 30 ms between keys.
void LineReadsCounted(benchmark::State& state) {
    Door door = StartDoor();
    std::string got;
    bool ok = ReadUntil(door.caller, got, menuEnd);
    Quiet(door.caller);
    std::vector<int> sockets = SocketsOf(door.pid);
    constexpr int passes = 10;
    constexpr int keys = 20;
    for (auto _ : state) {
        ReadTrace idle = TraceReads(door.pid);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        state.counters["idle_reads_per_s"] = LineReads(idle, sockets);

        ReadTrace walls = TraceReads(door.pid);
        for (int i = 0; i < passes && ok; ++i) {
            ok = write(door.caller, "e", 1) == 1;
            Quiet(door.caller);
            ok = ok && write(door.caller, "\r", 1) == 1 && ReadUntil(door.caller, got, menuEnd);
            Quiet(door.caller);
        }
        state.counters["reads_per_wall_pass"] = LineReads(walls, sockets) / double{passes};

        ok = ok && write(door.caller, "e", 1) == 1;
        Quiet(door.caller);
        ReadTrace echoes = TraceReads(door.pid);
        for (int i = 0; i < keys && ok; ++i) {
            ok = write(door.caller, i % 2 == 0 ? "x" : "\b", 1) == 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        state.counters["reads_per_echoed_key"] = LineReads(echoes, sockets) / double{keys};
    }
    if (!ok) state.SkipWithError("the door did not answer (is strace allowed here?)");
    StopDoor(door);
}

}  // namespace

BENCHMARK(LineReadsCounted)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(IdleDoor)->Iterations(1)->Unit(benchmark::kSecond);
