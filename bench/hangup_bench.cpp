// The caller's hang-up to the door's end, as the host that frees the node sees it: from the
// close of the caller's end (the TCP socket, or the pty's master as a host that runs doors on
// stdio has it) to the door reaped by its parent. The door waits at the wall's menu; its
// parent is this process, which waits for it in waitpid() as a host does.
//
// Beside it the floor (hangup_floor.c), started the same way, which blocks in read() on its line
// and ends at the first read that brings nothing: the machine's own cost of a process noticing
// the hang-up and being torn down and reaped. One door and one floor a round, each going first
// every other round; medians of the rounds.
//
// A hundred at once: a hundred doors (or floors) at the menu, each in its own directory as
// nodes are, whose callers all hang up together, to the last of them reaped.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "door_process.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string menuEnd = "ontinue to the BBS";

// A door at the wall's menu, or a floor ready on its line; caller -1 when neither came.
Door Ready(bool floor, bool onPty) {
    if (floor) return StartLineFloor(VANTREL_HANGUP_FLOOR, onPty, {});
    DoorStart how;
    how.callerOnPty = onPty;
    Door door = StartDoor(how);
    std::string got;
    if (door.caller >= 0 && !ReadUntil(door.caller, got, menuEnd)) {
        close(door.caller);
        door.caller = -1;
    }
    if (door.caller >= 0) Quiet(door.caller);
    return door;
}

// Every caller hangs up at once; the milliseconds until the last process is reaped, or -1
// when one was not ready (all are stopped either way).
double HangUp(std::vector<Door>& doors) {
    bool ready = true;
    for (const Door& d : doors) ready = ready && d.caller >= 0 && d.pid > 0;
    if (!ready) {
        for (Door& d : doors) StopDoor(d);
        return -1;
    }
    auto start = Clock::now();
    for (Door& d : doors) {
        close(d.caller);
        d.caller = -1;
    }
    for (Door& d : doors) {
        waitpid(d.pid, nullptr, 0);
        d.pid = -1;
    }
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    for (Door& d : doors) StopDoor(d);  // the directory
    return ms;
}

double Round(bool floor, bool onPty, int count) {
    std::vector<Door> doors;
    doors.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) doors.push_back(Ready(floor, onPty));
    return HangUp(doors);
}

void HangUpToExit(benchmark::State& state, bool onPty) {
    int count = static_cast<int>(state.range(0));
    std::vector<double> door, floor;
    bool floorFirst = true;
    for (auto _ : state) {
        double doorMs = 0;
        double floorMs = 0;
        if (floorFirst) {
            floorMs = Round(true, onPty, count);
            doorMs = Round(false, onPty, count);
        } else {
            doorMs = Round(false, onPty, count);
            floorMs = Round(true, onPty, count);
        }
        floorFirst = !floorFirst;
        if (doorMs < 0 || floorMs < 0) {
            state.SkipWithError("a door or a floor was not ready for its caller");
            break;
        }
        door.push_back(doorMs);
        floor.push_back(floorMs);
        state.SetIterationTime(doorMs / 1000);
    }
    state.counters["door_ms"] = Percentile(door, 0.5);
    state.counters["floor_ms"] = Percentile(floor, 0.5);
    state.counters["door_max_ms"] = Percentile(door, 1.0);
    state.counters["floor_max_ms"] = Percentile(floor, 1.0);
}

}  // namespace

BENCHMARK_CAPTURE(HangUpToExit, socket, false)
    ->Arg(1)
    ->Iterations(60)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HangUpToExit, pty, true)
    ->Arg(1)
    ->Iterations(60)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HangUpToExit, socket, false)
    ->Arg(100)
    ->Iterations(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
