// How soon a byte from the caller is seen by ByteWaiting while the door waits for a key:
// the door polls as GetKey does (KeyPressed, ByteWaiting), the machine sleeps between
// ticks, and the byte arrives on a socket at a random moment of the wait.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "door/caller.h"
#include "link/serial.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/line/line.h"
#include "platform/machine.h"

namespace {

// When the caller sent and when the door saw it, in steady-clock nanoseconds.
std::atomic<int64_t> sentAt{0};
int64_t seenAt = 0;
using Clock = std::chrono::steady_clock;

void ByteSeenWhileWaiting(benchmark::State& state) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
        state.SkipWithError("no socketpair");
        return;
    }
    MachineTestMode();
    UseRealClock();
    SetKeyboardEnded(false);
    LineSpec spec;
    spec.kind = LineKind::Fd;
    spec.fd = pair[0];
    WireLine(1, spec);
    if (!OpenLines()) {
        state.SkipWithError("the line did not open");
        return;
    }
    callerInfo.comPort = 1;
    callerInfo.baudRate = 38400;
    OpenPort(1);
    SetLine(38400, 8, 0, 1);
    int delay = 0;
    std::vector<double> micros;
    for (auto _ : state) {
        delay = (delay * 7 + 13) % 50;  // somewhere within the tick the door sleeps in
        std::thread caller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(5 + delay));
            auto sent = Clock::now();
            sentAt = sent.time_since_epoch().count();
            if (write(pair[1], "k", 1) != 1) return;
        });
        while (!ByteWaiting()) KeyPressed();
        seenAt = Clock::now().time_since_epoch().count();
        caller.join();
        state.SetIterationTime(static_cast<double>(seenAt - sentAt) * 1e-9);
        micros.push_back(static_cast<double>(seenAt - sentAt) / 1000.0);
        ReceiveByte();
    }
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["median_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    }
    ClosePort();
    CloseLines();
    close(pair[1]);
}

}  // namespace

BENCHMARK(ByteSeenWhileWaiting)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);
