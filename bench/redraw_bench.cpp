// A full wall pass, in the door's own process, as a menu key asks for it: the background
// section, three posts with their headers and stamps, and the main menu, sent to a caller on
// COM1 through the in-process peer. What it measures is the door's CPU from the key to the
// last byte handed to the line: the sections looked up, the codes scanned, the bytes driven
// through the serial port, with no socket or pty in between. The entry screen with its four
// empty fields, what the editor opens with, is measured the same way.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "display/output.h"
#include "door/caller.h"
#include "door/config.h"
#include "link/serial.h"
#include "platform/line/line.h"
#include "platform/machine.h"
#include "platform/model/clock.h"
#include "support/peer.h"
#include "wall/codes.h"
#include "wall/doorkit.h"
#include "wall/posts.h"
#include "wall/screentext.h"
#include "wall/wall.h"

namespace {

// The demo's door directory in a scratch copy, its files last changed long ago, as a door
// directory the sysop set up is; the door's modules as a caller with ANSI finds them.
struct Scratch {
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::path dir;

    Scratch() {
        char pattern[] = "/tmp/vantrel-bench-XXXXXX";
        dir = mkdtemp(pattern);
        std::filesystem::path demo = std::filesystem::path(VANTREL_SOURCE_DIR) / "demo";
        for (const char* f : {"VNTREL.STR", "VNTREL.LAN"}) {
            std::filesystem::copy_file(demo / f, dir / f);
            timespec past[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
            utimensat(AT_FDCWD, (dir / f).c_str(), past, 0);
        }
        std::filesystem::current_path(dir);
        MachineTestMode();
        // The real clock, as the door runs: a virtual one has the line served at every
        // interrupt point, which a door never does.
        UseRealClock();
        ResetDoorKit();
        ResetDisplayCodes();
        ResetScreenText();
        ResetSerialDriver();
        LineSpec peer = PeerLine();
        WireLine(1, peer);
        PeerSetCarrier(1, true);
        PeerSetCts(1, true);
        callerInfo.userName = MakeText("Ann Reader");
        callerInfo.firstName = MakeText("Ann");
        callerInfo.ansi = true;
        callerInfo.comPort = 1;
        callerInfo.baudRate = 38400;
        OpenPort(1);
        SetLine(38400, 8, 0, 1);
        doorConfig.showPostDates = 'Y';
        doorConfig.fieldFillChar = '\xFA';
        doorConfig.filterMaskChar = '*';
        LoadFilterWords();
        for (int slot = 0; slot < wallSlots; ++slot) {
            wallRecord.headers[slot] = MakeText("`9A post from the harbour, by the lighthouse");
            wallRecord.dates[slot] = MakeText("03/07/97");
            wallRecord.times[slot] = MakeText("21:05");
            for (int i = 0; i < linesPerPost; ++i) {
                wallRecord.lines[slot * linesPerPost + i] =
                    MakeText("`%The tide came in early tonight and the boats are all `$home`%.");
            }
        }
    }
    ~Scratch() {
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(dir);
    }
    // What the caller got since the last call; its size.
    static std::size_t Drain() {
        LineFlushAll();
        static uint8_t buffer[65536];
        std::size_t all = 0;
        for (std::size_t n; (n = PeerTake(1, buffer, sizeof buffer)) > 0;) all += n;
        return all;
    }
};

void WallPassInProcess(benchmark::State& state) {
    Scratch scratch;
    std::size_t bytes = 0;
    for (auto _ : state) {
        ShowEntry(Section::WallScreen);
        ShowWall();
        ShowEntry(Section::MenuWithDelete);
        bytes = Scratch::Drain();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

void EntryScreenInProcess(benchmark::State& state) {
    Scratch scratch;
    std::size_t bytes = 0;
    Text row;
    for (std::size_t i = 0; i < postLineWidth; ++i) Append(row, doorConfig.fieldFillChar);
    for (auto _ : state) {
        // As EnterPost opens: the screen, the four empty fields, the input colour.
        ShowEntry(Section::EntryScreen);
        for (uint16_t i = 0; i < postLineCount; ++i) {
            GotoXY(3, static_cast<uint16_t>(11 + i));
            ShowEntry(Section::FillColour);
            Print(row);
        }
        GotoXY(3, 11);
        ShowEntry(Section::InputColour);
        ShowEntry(Section::InputColour);
        bytes = Scratch::Drain();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

}  // namespace

BENCHMARK(WallPassInProcess)->Unit(benchmark::kMicrosecond);
BENCHMARK(EntryScreenInProcess)->Unit(benchmark::kMicrosecond);
