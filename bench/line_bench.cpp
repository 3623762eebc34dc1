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
    bool ok = ReadUntil(door.socket, got, menuEnd);
    Quiet(door.socket);
    std::vector<int> sockets = SocketsOf(door.pid);
    constexpr int passes = 10;
    constexpr int keys = 20;
    for (auto _ : state) {
        ReadTrace idle = TraceReads(door.pid);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        state.counters["idle_reads_per_s"] = LineReads(idle, sockets);

        ReadTrace walls = TraceReads(door.pid);
        for (int i = 0; i < passes && ok; ++i) {
            ok = write(door.socket, "e", 1) == 1;
            Quiet(door.socket);
            ok = ok && write(door.socket, "\r", 1) == 1 && ReadUntil(door.socket, got, menuEnd);
            Quiet(door.socket);
        }
        state.counters["reads_per_wall_pass"] = LineReads(walls, sockets) / double{passes};

        ok = ok && write(door.socket, "e", 1) == 1;
        Quiet(door.socket);
        ReadTrace echoes = TraceReads(door.pid);
        for (int i = 0; i < keys && ok; ++i) {
            ok = write(door.socket, i % 2 == 0 ? "x" : "\b", 1) == 1;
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
BENCHMARK(WallPassAfterAKey)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);
