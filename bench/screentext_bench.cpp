// ShowEntry on a 64 KB VNTREL.STR, as the line editors call it before every key: the
// input colour "18" (colour codes only), the last section of the file, and an id with no
// header, which reads the whole file. The goal is at most 0.2 ms a call. The file was last
// changed long ago, as a sysop's is, so the door keeps it in memory; the "_edited" runs
// give it a new time before every call, so that every call reads it. The "_watched" runs have
// the directory's watch signalling the benchmark as it signals the door (the door's own
// handler's work on it), so that an unchanged file is answered with no system call at all and
// an edited one costs the watch's signal and its re-arming too.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/console.h"
#include "platform/host/dirwatch.h"
#include "platform/machine.h"
#include "wall/codes.h"
#include "wall/doorkit.h"
#include "wall/screentext.h"

namespace {

// Sections 1 to 40 in ascending order, then the two screens, in colour, up to 64 KB.
std::string ScreenTexts() {
    std::string s;
    for (int id = 1; id <= 40; ++id) {
        s += "~" + std::to_string(id) + " section " + std::to_string(id) + "\r\n";
        if (id == 18 || id == 40) {
            s += "`B0`$<\r\n";
        } else {
            s += "`B1`%Text of section " + std::to_string(id) + ", slot |S`9<\r\n";
        }
    }
    s += "~DISPLAYSCREEN the wall\r\n";
    std::string row = "`B1`9\xC9" + std::string(76, '\xCD') + "\xBB`B0`^\r\n";
    while (s.size() < 64 * 1024 - 2048) s += row;
    s += "~ENTERSCREEN the entry screen\r\n";
    while (s.size() < 64 * 1024 - 16) s += "`B0`!\xB3 Write your post below.\r\n";
    s += "~END\r\n";
    return s;
}

// What the machine's handler does with the watch's signal.
void OnWatchSignal(int, siginfo_t* info, void*) {
    if (!NoteDirectoryChange(info->si_fd)) NoteDirectoryDoubt();
}

void ShowEntryOn64KFile(benchmark::State& state, const char* id, bool edited, bool watched) {
    std::filesystem::path previous = std::filesystem::current_path();
    char pattern[] = "/tmp/vantrel-bench-XXXXXX";
    std::filesystem::path dir = mkdtemp(pattern);
    std::filesystem::current_path(dir);
    std::ofstream(dir / "VNTREL.STR", std::ios::binary) << ScreenTexts();
    const std::string file = (dir / "VNTREL.STR").string();
    timespec times[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
    utimensat(AT_FDCWD, file.c_str(), times, 0);
    MachineTestMode();
    ResetDoorKit();
    ResetDisplayCodes();
    ConsoleWindow(1, 1, 80, 23);
    struct sigaction before {};
    if (watched) {
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        action.sa_sigaction = OnWatchSignal;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigaction(SIGRTMIN, &action, &before);
        UseDirectoryWatch(SIGRTMIN);
    }
    const Text argument = MakeText("2");
    const Text section = MakeText(id);
    for (auto _ : state) {
        if (edited) {
            ++times[0].tv_nsec;
            ++times[1].tv_nsec;
            utimensat(AT_FDCWD, file.c_str(), times, 0);
        }
        ShowEntryById(section, argument);
        ConsoleGotoXY(1, 1);
    }
    if (watched) {
        UseDirectoryWatch(0);
        sigaction(SIGRTMIN, &before, nullptr);
    }
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK_CAPTURE(ShowEntryOn64KFile, input_colour, "18", false, false)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ShowEntryOn64KFile, last_section, "ENTERSCREEN", false, false)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ShowEntryOn64KFile, no_header, "NOSUCH", false, false)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ShowEntryOn64KFile, input_colour_edited, "18", true, false)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ShowEntryOn64KFile, last_section_edited, "ENTERSCREEN", true, false)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ShowEntryOn64KFile, input_colour_watched, "18", false, true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ShowEntryOn64KFile, last_section_watched, "ENTERSCREEN", false, true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ShowEntryOn64KFile, input_colour_edited_watched, "18", true, true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ShowEntryOn64KFile, last_section_edited_watched, "ENTERSCREEN", true, true)
    ->Unit(benchmark::kMicrosecond);
