// The built door in a scratch copy of demo/, with one caller connected (a TCP socket, or a pty
// as a host that runs doors on stdio gives them): what the speed benchmarks start, talk to and
// stop; and the floor programs that wait beside it.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

struct Door {
    pid_t pid = -1;    // the door, or strace with the door under it
    int caller = -1;   // the caller's end: a TCP socket (TCP_NODELAY) or the pty's master
    int console = -1;  // with a console: the pty's master, the sysop's keyboard and screen
    std::filesystem::path dir;
};

struct DoorStart {
    std::string screenTexts;    // replaces demo/VNTREL.STR when not empty
    bool console = false;       // the sysop's console on an 80x25 pty; else none at all
    std::string traceTo;        // with a console, not empty: under strace, its writes logged there
    std::string machineOption;  // headless, not empty: one more machine option
    bool callerOnPty = false;   // headless, `--line=stdio` on an 80x25 pty, its controlling tty
    std::string postFile;       // VNTREL.DAT's bytes when not empty; else the wall is empty
};

Door StartDoor(const DoorStart& how = {});
Door StartDoor(const std::string& screenTexts, const std::string& machineOption = {});
void StopDoor(Door& door);

std::string Slurp(const std::filesystem::path& path);
// Reads until `marker` has arrived after `from` (or 5 s pass); appends to `got`.
bool ReadUntil(int fd, std::string& got, const std::string& marker, std::size_t from = 0);
// Reads until nothing has come for 20 ms.
void Quiet(int fd);

// The floor for a door that waits for keys: a relay on a pty as its console with a TCP caller,
// which polls both every 55 ms (the door's own timer tick) and copies what one sends to the
// other, raw, as the door's chat does at the least. Stopped with StopDoor.
Door StartRelay();

// The floor for the screens a key brings (key_floor.c), started as the door is for its caller
// (`callerOnPty` as in DoorStart): asleep in poll() with the door's 55 ms tick, it answers the
// k-th key with answers[k % size], its first 64 bytes in one write and the rest in another,
// as the door sends a screen. Returned once it is ready for keys (caller -1: it never was).
// Stopped with StopDoor.
Door StartKeyFloor(bool callerOnPty, const std::vector<std::string>& answers);
// A floor program started as the door is for its caller: `--console=none`, its line (listen on
// a free loopback port, raw, or `--line=stdio` on the caller's pty), then `options`, in `dir`
// (a scratch directory when empty). Returned once it has written its ready byte '+' (caller
// -1: it never did). Stopped with StopDoor.
Door StartLineFloor(const std::string& program, bool callerOnPty,
                    const std::vector<std::string>& options, const std::filesystem::path& dir = {});

// What a waiting process has cost so far: time on a CPU (schedstat: a clock tick, 10 ms in
// 5 s, is far too coarse for the goals) and the times it went to sleep of its own accord.
struct WaitCost {
    long long cpuNanos = 0;
    long wakeups = 0;
};
WaitCost WaitCostOf(pid_t pid);
// <prefix>cpu_percent (of a core) and <prefix>wakeups_per_s between two looks `seconds` apart.
void ReportWaitCost(benchmark::State& state, const std::string& prefix, const WaitCost& before,
                    const WaitCost& after, double seconds);

// The value at `fraction` (0.5 the median, 0.99 the 99th percentile) of `values`.
double Percentile(std::vector<double> values, double fraction);

// One numeric field of a /proc/PID file ("status", "smaps_rollup"; "VmHWM:", "TracerPid:"),
// -1 when the file or the field is not there.
double ProcField(pid_t pid, const char* file, const char* field);

// The descriptors of process `door` that are sockets: its caller's line among them.
std::vector<int> SocketsOf(pid_t door);
