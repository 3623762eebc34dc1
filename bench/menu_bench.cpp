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

// Reads until nothing has come for 20 ms: how many bytes came.
std::size_t Drain(int fd) {
    std::size_t bytes = 0;
    char buffer[8192];
    for (pollfd p{fd, POLLIN, 0}; poll(&p, 1, 20) > 0;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        bytes += static_cast<std::size_t>(n);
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
std::size_t Learn(int fd, char key, const std::string& marker) {
    if (write(fd, &key, 1) != 1) return 0;
    std::string got;
    if (!ReadUntil(fd, got, marker)) return 0;
    return got.size() + Drain(fd);
}

// Rounds of E and Enter; `timeEntry` chooses which answer is timed.
void MenuRounds(benchmark::State& state, bool onPty, bool timeEntry) {
    DoorStart how;
    how.callerOnPty = onPty;
    how.postFile = FullWall();
    Door door = StartDoor(how);
    std::string first;
    bool ok = ReadUntil(door.caller, first, menuEnd);
    Quiet(door.caller);
    std::size_t entryBytes = ok ? Learn(door.caller, 'e', entryTitle) : 0;
    std::size_t wallBytes = entryBytes > 0 ? Learn(door.caller, '\r', menuEnd) : 0;
    if (wallBytes == 0) {
        state.SkipWithError("the door did not answer E and Enter at its menu");
        StopDoor(door);
        return;
    }
    std::vector<double> firsts, lasts;
    for (auto _ : state) {
        Answer entry = Send(door.caller, 'e', entryBytes);
        Answer wall = Send(door.caller, '\r', wallBytes);
        const Answer& timed = timeEntry ? entry : wall;
        if (entry.bytes != entryBytes || wall.bytes != wallBytes || timed.lastUs < 0) {
            state.SkipWithError("a round's screens were not the length of the first round's");
            break;
        }
        state.SetIterationTime(timed.lastUs / 1e6);
        firsts.push_back(timed.firstUs);
        lasts.push_back(timed.lastUs);
    }
    state.counters["first_us"] = Percentile(firsts, 0.5);
    state.counters["first_p99_us"] = Percentile(firsts, 0.99);
    state.counters["last_us"] = Percentile(lasts, 0.5);
    state.counters["last_p99_us"] = Percentile(lasts, 0.99);
    state.counters["bytes"] = static_cast<double>(timeEntry ? entryBytes : wallBytes);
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
