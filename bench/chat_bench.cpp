// The sysop's chat (F10) with the built door on a pty as the sysop's console and a TCP
// caller: what a chat waiting for keys costs, how soon a key typed on either side reaches
// the other, and in how many writes the repaint after the chat leaves for the caller.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "door_process.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string menuEnd = "ontinue to the BBS";
const std::string chatTitle = " Chat Mode ";
const std::string f10 = "\x1B[21~";

// The door with the sysop's console on a pty; `traceTo` not empty: under strace, its writes
// logged to that file.
Door StartChatDoor(const std::string& traceTo = {}) {
    DoorStart how;
    how.console = true;
    how.traceTo = traceTo;
    return StartDoor(how);
}

// Both screens at the menu, then F10 and both screens in the chat.
bool EnterChat(Door& door) {
    std::string caller, sysop;
    if (!ReadUntil(door.caller, caller, menuEnd) || !ReadUntil(door.console, sysop, menuEnd)) {
        return false;
    }
    Quiet(door.console);
    Quiet(door.caller);
    if (write(door.console, f10.data(), f10.size()) != static_cast<ssize_t>(f10.size())) {
        return false;
    }
    bool ok = ReadUntil(door.caller, caller, chatTitle, caller.size()) &&
              ReadUntil(door.console, sysop, chatTitle, sysop.size());
    Quiet(door.console);
    Quiet(door.caller);
    return ok;
}

// The chat waiting, beside the floor relay waiting in the same 5 s (floor_ counters).
void ChatWaitingForKeys(benchmark::State& state) {
    Door door = StartChatDoor();
    Door floor = StartRelay();
    if (!EnterChat(door)) state.SkipWithError("no chat");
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

// A key written on one side, timed until its byte has come out on the other. Enter every
// 40 keys keeps the line from wrapping, whose word carry would be a different measure.
void KeyAcross(benchmark::State& state, bool fromCaller, bool floor = false) {
    Door door = floor ? StartRelay() : StartChatDoor();
    if (!floor && !EnterChat(door)) state.SkipWithError("no chat");
    int from = fromCaller ? door.caller : door.console;
    int to = fromCaller ? door.console : door.caller;
    std::vector<double> micros;
    int typed = 0;
    for (auto _ : state) {
        char key = static_cast<char>('a' + typed % 26);
        auto start = Clock::now();
        if (write(from, &key, 1) != 1) break;
        std::string got;
        bool ok = ReadUntil(to, got, std::string(1, key));
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        micros.push_back(seconds * 1e6);
        if (!ok) {
            state.SkipWithError("the key did not arrive");
            break;
        }
        Quiet(to);
        Quiet(from);
        if (++typed % 40 == 0) {
            if (write(from, "\r", 1) != 1) break;
            Quiet(to);
            Quiet(from);
        }
    }
    if (!micros.empty()) {
        state.counters["median_us"] = Percentile(micros, 0.5);
        state.counters["p99_us"] = Percentile(micros, 0.99);
    }
    StopDoor(door);
}

void ChatKeyCallerToSysop(benchmark::State& state) {
    KeyAcross(state, true);
}
void ChatKeySysopToCaller(benchmark::State& state) {
    KeyAcross(state, false);
}
void FloorKeyCallerToSysop(benchmark::State& state) {
    KeyAcross(state, true, true);
}
void FloorKeySysopToCaller(benchmark::State& state) {
    KeyAcross(state, false, true);
}

// The door under strace is strace's child.
pid_t DoorPid(pid_t tracer) {
    std::string t = std::to_string(tracer);
    return std::atoi(Slurp("/proc/" + t + "/task/" + t + "/children").c_str());
}

// The door's write calls logged by strace after `before`, to its caller's socket and to
// anything else; a shell's own calls (another pid) are left out.
void CountWrites(benchmark::State& state, const std::string& log, std::size_t before, pid_t doorPid,
                 const std::vector<int>& sockets) {
    std::istringstream calls(log.substr(before));
    std::string call;
    int toCaller = 0, others = 0;
    while (std::getline(calls, call)) {
        std::size_t open = call.find('(');
        if (open == std::string::npos || std::atoi(call.c_str()) != doorPid) continue;
        int fd = std::atoi(call.c_str() + open + 1);
        bool socket = std::find(sockets.begin(), sockets.end(), fd) != sockets.end();
        (socket ? toCaller : others) += 1;
    }
    state.counters["caller_writes"] = toCaller;
    state.counters["other_writes"] = others;
}

// From the key that leaves (ESC in the chat, `exit` in the shell) until the caller's menu is
// back: the door's write calls, counted from strace's log.
void RepaintWrites(benchmark::State& state, bool shell) {
    std::filesystem::path log =
        std::filesystem::temp_directory_path() / ("vantrel-chat-trace-" + std::to_string(getpid()));
    Door door = StartChatDoor(log.string());
    std::string caller, sysop;
    bool in = false;
    if (ReadUntil(door.caller, caller, menuEnd) && ReadUntil(door.console, sysop, menuEnd)) {
        Quiet(door.console);
        Quiet(door.caller);
        const std::string key = shell ? "\x1B"
                                        "d"
                                      : f10;
        in = write(door.console, key.data(), key.size()) == static_cast<ssize_t>(key.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        Quiet(door.console);
        Quiet(door.caller);
    }
    if (!in) state.SkipWithError("not in (is strace allowed here?)");
    pid_t doorPid = DoorPid(door.pid);
    std::vector<int> sockets = SocketsOf(doorPid);
    for (auto _ : state) {
        std::size_t before = Slurp(log).size();
        const std::string leave = shell ? "exit\r" : "\x1B";
        if (write(door.console, leave.data(), leave.size()) != static_cast<ssize_t>(leave.size())) {
            break;
        }
        std::string got;
        bool ok = ReadUntil(door.caller, got, menuEnd);
        Quiet(door.caller);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!ok) {
            state.SkipWithError("no menu after leaving");
            break;
        }
        CountWrites(state, Slurp(log), before, doorPid, sockets);
    }
    StopDoor(door);
    if (std::getenv("KEEP_TRACE") == nullptr) std::filesystem::remove(log);
}

void RepaintWritesAfterChat(benchmark::State& state) {
    RepaintWrites(state, false);
}
void RepaintWritesAfterShell(benchmark::State& state) {
    RepaintWrites(state, true);
}

}  // namespace

BENCHMARK(ChatWaitingForKeys)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(ChatKeyCallerToSysop)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1000);
BENCHMARK(ChatKeySysopToCaller)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1000);
BENCHMARK(FloorKeyCallerToSysop)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1000);
BENCHMARK(FloorKeySysopToCaller)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1000);
BENCHMARK(RepaintWritesAfterChat)->Iterations(1);
BENCHMARK(RepaintWritesAfterShell)->Iterations(1);
