// Process start to the status line drawn, headless: the door is started as a BBS starts it
// for a remote caller whose line is not there and whose terminal has no ANSI, so it reads
// its configuration and DOOR.SYS, prepares the screen, draws the status line, logs the
// caller in, shows one section and ends with exit code 1 (no carrier, no banner). The
// figure is therefore an upper bound of the time to the status line.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

extern char** environ;

namespace {

std::string DoorSys() {
    std::string lines[53];
    for (auto& l : lines) l = "0";
    lines[1] = "COM1:";
    lines[2] = "38400";
    lines[4] = "1";
    lines[10] = "Mara Quill";
    lines[11] = "Harbour Town";
    lines[12] = "555-0100";
    lines[15] = "100";
    lines[19] = "60";
    lines[20] = "NG";
    lines[36] = "Mara";
    lines[38] = "Y";
    std::string s;
    for (int i = 1; i <= 52; ++i) s += lines[i] + "\r\n";
    return s;
}

void StartToStatusLine(benchmark::State& state) {
    char pattern[] = "/tmp/vantrel-bench-XXXXXX";
    std::filesystem::path dir = mkdtemp(pattern);
    std::ofstream(dir / "door.cfg") << "GAP\r\n" << dir.string() << "\r\nBBS\r\nSysop\r\n0\r\n";
    std::ofstream(dir / "DOOR.SYS") << DoorSys();
    std::ofstream(dir / "VNTREL.STR") << "~32\r\nNo ANSI, no wall.\r\n~END\r\n";
    std::string config = (dir / "door.cfg").string();
    std::string binary = VANTREL_BINARY;
    char* argv[] = {binary.data(), const_cast<char*>("--console=none"),
                    const_cast<char*>("--line=none"), config.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, environ) != 0) {
            state.SkipWithError("spawn failed");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 1) {
            state.SkipWithError("the door did not end with exit code 1");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(StartToStatusLine)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
