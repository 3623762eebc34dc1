// The screens a key at the wall's menu brings, as the caller sees them on a TCP socket and on a
// pty (the door on `--line=stdio`, as a host that runs doors on stdio starts it): from the key
// to the first byte of the answer and to its last. E opens the post editor: its entry screen;
// Enter on the empty first line leaves the editor without a post, and that asks for a whole
// wall pass (background, three posts of four coloured lines, menu). A round is E then Enter, so
// that every round starts at the menu; the benchmark times one of the two answers and waits the
// other out.
//
// The last byte is the one that completes the screen: its length is learnt in a first round,
// read until nothing more came, and every timed round must bring exactly as many bytes.
// (Sends to a socket do not show in /proc's write counts; `strace -c -p PID` on a door shows
// them: one or two sendto calls a wall pass.)
//
// Beside the door, in the same run, the floor (key_floor.c) started as the door is for the same
// caller: asleep in poll() as the door waits for a key, it answers with the very bytes of the
// door's first round, written as the door writes them. What the floor takes is this machine's
// own share (the wake-up from poll(), the hop over the loopback or the pty, the reader's
// wake-up); the door's figures over it are what the door itself adds. Door and floor take
// their rounds in turns, each going first every other round, so that load falls on both.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "door_process.h"
#include "wall/posts.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string menuEnd = "ontinue to the BBS";
const std::string entryTitle = "Write a post for the wall";

// A full wall: three plain posts, their four lines all used, coloured and near the 75 allowed.
std::string FullWall() {
    WallRecord record;
    for (int slot = 0; slot < wallSlots; ++slot) {
        record.headers[slot] = MakeText("!F!Ann Reader");
        record.authors[slot] = MakeText("Ann Reader");
        record.dates[slot] = MakeText("03/07/97");
        record.times[slot] = MakeText("21:05");
        for (int i = 0; i < linesPerPost; ++i) {
            record.lines[slot * linesPerPost + i] = MakeText(
                "`%The tide came in early tonight and the boats are all `$home`% by nine.");
        }
    }
    std::string bytes(wallRecordSize, '\0');
    EncodeWallRecord(record, reinterpret_cast<uint8_t*>(bytes.data()));
    return bytes;
}

struct Answer {
    double firstUs = -1;  // negative: nothing came
    double lastUs = -1;   // negative: fewer bytes came than expected
    std::size_t bytes = 0;
};

// Reads until nothing has come for 20 ms: how many bytes came, appended to `into` if given.
std::size_t Drain(int fd, std::string* into = nullptr) {
    std::size_t bytes = 0;
    char buffer[8192];
    for (pollfd p{fd, POLLIN, 0}; poll(&p, 1, 20) > 0;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        bytes += static_cast<std::size_t>(n);
        if (into != nullptr) into->append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

// Writes `key` and reads its answer until `expected` bytes have come (5 s at the most), then
// until nothing more comes for 20 ms, which is not timed.
Answer Send(int fd, char key, std::size_t expected) {
    Answer answer;
    auto end = Clock::now() + std::chrono::seconds(5);
    auto start = Clock::now();
    if (write(fd, &key, 1) != 1) return answer;
    char buffer[8192];
    while (answer.bytes < expected && Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        auto now = Clock::now();
        if (answer.bytes == 0) {
            answer.firstUs = std::chrono::duration<double, std::micro>(now - start).count();
        }
        answer.bytes += static_cast<std::size_t>(n);
        if (answer.bytes >= expected) {
            answer.lastUs = std::chrono::duration<double, std::micro>(now - start).count();
        }
    }
    answer.bytes += Drain(fd);
    return answer;
}

// Writes `key` and reads its whole answer: until `marker` has come and then nothing more.
// Empty when the marker never came.
std::string Learn(int fd, char key, const std::string& marker) {
    if (write(fd, &key, 1) != 1) return {};
    std::string got;
    if (!ReadUntil(fd, got, marker)) return {};
    Drain(fd, &got);
    return got;
}

// One round, E then Enter, on `fd`: the answer timed, or none (lastUs negative) when a screen
// was not the length of the first round's.
Answer Round(int fd, std::size_t entryBytes, std::size_t wallBytes, bool timeEntry) {
    Answer entry = Send(fd, 'e', entryBytes);
    Answer wall = Send(fd, '\r', wallBytes);
    Answer timed = timeEntry ? entry : wall;
    if (entry.bytes != entryBytes || wall.bytes != wallBytes) timed.lastUs = -1;
    return timed;
}

// Rounds of E and Enter, the door's and the floor's in turns; `timeEntry` chooses which answer
// is timed.
void MenuRounds(benchmark::State& state, bool onPty, bool timeEntry) {
    DoorStart how;
    how.callerOnPty = onPty;
    how.postFile = FullWall();
    Door door = StartDoor(how);
    std::string first;
    bool ok = ReadUntil(door.caller, first, menuEnd);
    Quiet(door.caller);
    std::string entry = ok ? Learn(door.caller, 'e', entryTitle) : std::string();
    std::string wall = !entry.empty() ? Learn(door.caller, '\r', menuEnd) : std::string();
    if (wall.empty()) {
        state.SkipWithError("the door did not answer E and Enter at its menu");
        StopDoor(door);
        return;
    }
    Door floor = StartKeyFloor(onPty, {entry, wall});
    // An untimed first round for the floor too, as the door's was learnt.
    if (floor.caller < 0 || Round(floor.caller, entry.size(), wall.size(), timeEntry).lastUs < 0) {
        state.SkipWithError("the floor did not answer as the door did");
        StopDoor(floor);
        StopDoor(door);
        return;
    }
    std::vector<double> firsts, lasts, floorFirsts, floorLasts, firstsOver, lastsOver;
    bool floorFirst = false;
    for (auto _ : state) {
        Answer d, f;
        if (floorFirst) {
            f = Round(floor.caller, entry.size(), wall.size(), timeEntry);
            d = Round(door.caller, entry.size(), wall.size(), timeEntry);
        } else {
            d = Round(door.caller, entry.size(), wall.size(), timeEntry);
            f = Round(floor.caller, entry.size(), wall.size(), timeEntry);
        }
        floorFirst = !floorFirst;
        if (d.lastUs < 0 || f.lastUs < 0) {
            state.SkipWithError("a round's screens were not the length of the first round's");
            break;
        }
        state.SetIterationTime(d.lastUs / 1e6);
        firsts.push_back(d.firstUs);
        lasts.push_back(d.lastUs);
        floorFirsts.push_back(f.firstUs);
        floorLasts.push_back(f.lastUs);
        firstsOver.push_back(d.firstUs - f.firstUs);
        lastsOver.push_back(d.lastUs - f.lastUs);
    }
    state.counters["first_us"] = Percentile(firsts, 0.5);
    state.counters["first_p99_us"] = Percentile(firsts, 0.99);
    state.counters["last_us"] = Percentile(lasts, 0.5);
    state.counters["last_p99_us"] = Percentile(lasts, 0.99);
    state.counters["bytes"] = static_cast<double>(timeEntry ? entry.size() : wall.size());
    state.counters["floor_first_us"] = Percentile(floorFirsts, 0.5);
    state.counters["floor_last_us"] = Percentile(floorLasts, 0.5);
    // Medians of the differences round by round, not differences of the medians.
    state.counters["first_over_floor_us"] = Percentile(firstsOver, 0.5);
    state.counters["last_over_floor_us"] = Percentile(lastsOver, 0.5);
    StopDoor(floor);
    StopDoor(door);
}

void WallRedraw(benchmark::State& state, bool onPty) {
    MenuRounds(state, onPty, false);
}
void EditorOpen(benchmark::State& state, bool onPty) {
    MenuRounds(state, onPty, true);
}

}  // namespace

BENCHMARK_CAPTURE(WallRedraw, socket, false)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200);
BENCHMARK_CAPTURE(WallRedraw, pty, true)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200);
BENCHMARK_CAPTURE(EditorOpen, socket, false)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200);
BENCHMARK_CAPTURE(EditorOpen, pty, true)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200);
