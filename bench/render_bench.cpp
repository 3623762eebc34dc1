// The cost of drawing a full 80x25 screen of changing colours on the sysop's terminal.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/console.h"
#include "platform/machine.h"
#include "platform/sysop/terminal.h"

namespace {

void FullScreenRedraw(benchmark::State& state) {
    int master = -1, slave = -1;
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
        state.SkipWithError("no pty");
        return;
    }
    setenv("TERM", "xterm-256color", 1);
    MachineTestMode();
    if (!TerminalOpen(slave)) {
        state.SkipWithError("no terminal");
        return;
    }
    // The terminal's side is read all the time, as a terminal would, so no write waits.
    std::atomic<bool> done{false};
    std::thread reader([&] {
        char drain[65536];
        while (!done) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 50) > 0 && read(master, drain, sizeof drain) <= 0) break;
        }
    });
    uint8_t frame = 0;
    for (auto _ : state) {
        ++frame;
        for (int i = 0; i < 80 * 25; ++i) {
            consoleAttribute = static_cast<uint8_t>((i + frame) & 0x7F);
            ConsoleWrite(static_cast<uint8_t>('A' + (i + frame) % 26));
        }
        TerminalRender();
    }
    TerminalClose();
    done = true;
    reader.join();
    close(master);
    close(slave);
}

}  // namespace

BENCHMARK(FullScreenRedraw)->Unit(benchmark::kMicrosecond)->UseRealTime();
