// How soon a signal ends the pump's wait: a thread sends SIGWINCH at a random moment around
// the start of a two-second wait (just before it, as the door has looked for signals and is
// about to poll, or just after), and the time from the send to the wait's end is counted.
// The goal: none of the tries over 5 ms ("over_5ms" stays 0).
#include <benchmark/benchmark.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "platform/machine.h"
#include "platform/signals.h"

namespace {

using Clock = std::chrono::steady_clock;

void SignalEndsTheWait(benchmark::State& state) {
    CatchSignals();
    // Only SIGWINCH is sent; the bench stays one Ctrl-C can stop.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> offsetMicros(-500, 500);
    int over = 0;
    int64_t worstMicros = 0;
    for (auto _ : state) {
        std::atomic<int64_t> sentAt{0};
        Clock::time_point start = Clock::now() + std::chrono::microseconds(600);
        Clock::time_point sendAt = start + std::chrono::microseconds(offsetMicros(random));
        std::thread sender([&] {
            while (Clock::now() < sendAt) {
            }
            sentAt = Clock::now().time_since_epoch().count();
            kill(getpid(), SIGWINCH);
        });
        while (Clock::now() < start) {
        }
        WaitForInput(2'000'000);
        int64_t endedAt = Clock::now().time_since_epoch().count();
        sender.join();
        int64_t micros = (endedAt - sentAt.load()) / 1000;
        if (micros > worstMicros) worstMicros = micros;
        if (micros > 5000) ++over;
    }
    state.counters["over_5ms"] = over;
    state.counters["worst_us"] = static_cast<double>(worstMicros);
}
BENCHMARK(SignalEndsTheWait)->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
