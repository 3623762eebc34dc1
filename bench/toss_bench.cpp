// A hub's toss at scale: a hub with 100 links takes 1,000 posts, one packet each as a leaf's
// export writes them (by the door's own packet writer, each from one of the links in turn),
// and forwards each to the 99 other links: 99,000 message copies. The built binary runs as
// `vantrel --toss telnet.cfg` in a prepared door directory, from the packets copied into its
// inbound to its exit; its peak RSS is its VmHWM as it exits.
//
// Beside it the floor (toss_floor.c), in the same rounds, each going first every other round:
// it reads the same inbound files, writes as many files of the same sizes as the door's toss
// left behind (its packets, .flo files, wall, seen list, log), each in one write, with as many
// fsync calls as the door made (counted under strace in a first run that is not timed), and
// removes the inbound files. Every round starts from the same files, after a sync(), so that
// no round pays for the last one's writeback. Medians of the rounds.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "door_process.h"
#include "net/packet.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int linkCount = 100;
constexpr int postCount = 1000;
constexpr int hubNode = 1000;

std::string Password(int leaf) {
    return "pw" + std::to_string(leaf);
}

// One post of two lines from `leaf`, as its export writes it to the hub.
std::string LeafPacket(int post, int leaf) {
    std::vector<uint8_t> bytes(8192);
    PacketWriter w{bytes.data(), bytes.size()};
    PacketHeader h;
    h.from = {21, 1, static_cast<uint16_t>(leaf), 0};
    h.to = {21, 1, hubNode, 0};
    h.year = 2026;
    h.month = 3;
    h.day = 7;
    SetPacketPassword(h, MakeText(Password(leaf)));
    PutHeader(w, h);
    NetMessage m;
    m.origin = {1, static_cast<uint16_t>(leaf)};
    m.destination = {1, hubNode};
    m.dateTime = MessageDate(2026, 3, 7, post / 60 % 24, post % 60, 0);
    m.to = MakeText("All");
    std::string from = "Writer " + std::to_string(leaf);
    m.from = MakeText(from);
    m.subject = MakeText(from);
    PutMessageStart(w, m);
    char serial[16];
    std::snprintf(serial, sizeof serial, "%08x", 0x69a10000u + static_cast<unsigned>(post));
    std::string n = std::to_string(post);
    std::string body = "AREA:WALL\r\x01MSGID: 21:1/" + std::to_string(leaf) + "@fsxnet " + serial +
                       "\r\x01PID: Vantrel 4.0\r\x01TZUTC: 0000\r\x01CHRS: CP437 2\r" + "Post " +
                       n + ": the harbour lights are on again tonight.\r" +
                       "Come by the quay after nine.\r" + "--- Vantrel 4.0\r * Origin: Board " +
                       std::to_string(leaf) + " (21:1/" + std::to_string(leaf) + ")\rSEEN-BY: 1/" +
                       std::to_string(leaf) + " " + std::to_string(hubNode) + "\r\x01PATH: 1/" +
                       std::to_string(leaf) + "\r";
    PutText(w, body);
    const uint8_t nul = 0;
    PutBytes(w, &nul, 1);
    PutPacketEnd(w);
    return std::string(bytes.begin(), bytes.begin() + static_cast<long>(w.used));
}

void EmptyDirectory(const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
}

struct Scene {
    fs::path root;
    fs::path source;  // the 1,000 packets, copied into an inbound before each run
    fs::path hub;
    fs::path floorIn;
    fs::path floorOut;
    long syncs = 0;  // the door's fsync calls, which the floor makes as many of

    Scene() {
        char pattern[] = "/tmp/vantrel-bench-XXXXXX";
        root = mkdtemp(pattern);
        source = root / "source";
        hub = root / "hub";
        floorIn = root / "floor-in";
        floorOut = root / "floor-out";
        fs::create_directories(source);
        fs::create_directories(hub);
        for (int post = 0; post < postCount; ++post) {
            char name[16];
            std::snprintf(name, sizeof name, "%08x.vwp", 0x10000000u + static_cast<unsigned>(post));
            std::ofstream(source / name, std::ios::binary)
                << LeafPacket(post, post % linkCount + 1);
        }
        fs::path demo = fs::path(VANTREL_SOURCE_DIR) / "demo";
        for (const char* f : {"VNTREL.STR", "telnet.cfg", "VNTREL.EMO", "VNTREL.LAN", "DOOR.SYS"}) {
            fs::copy_file(demo / f, hub / f);
        }
        std::string net = "address 21:1/" + std::to_string(hubNode) + "@fsxnet\narea WALL\n";
        for (int leaf = 1; leaf <= linkCount; ++leaf) {
            net += "link 21:1/" + std::to_string(leaf) + "@fsxnet " + Password(leaf) + "\n";
        }
        net += "outbound " + (hub / "out").string() + "\ninbound " + (hub / "in").string() +
               "\norigin The Hub\n";
        std::ofstream(hub / "VNTREL.NET") << net;
    }
    ~Scene() { fs::remove_all(root); }

    // The hub as before its first toss, the packets in its inbound.
    void ResetHub() const {
        for (const char* d : {"in", "out", "NETQUEUE", "NETSPOOL"}) EmptyDirectory(hub / d);
        for (const char* f :
             {"VNTREL.SEE", "VNTREL.SEN", "VNTREL.DAT", "VNTREL.LOG", "VNTREL.MID"}) {
            fs::remove(hub / f);
        }
        fs::copy(source, hub / "in");
        sync();
    }
    void ResetFloor() const {
        EmptyDirectory(floorIn);
        EmptyDirectory(floorOut);
        fs::copy(source, floorIn);
        sync();
    }
};

struct Ran {
    bool ok = false;
    double seconds = 0;
    double peakMb = 0;
};

// The program run in `dir` (searched in PATH with `searchPath`), standard output and error to
// /dev/null, to its end; its peak RSS read from /proc/PID/status (VmHWM) as it exits, stopped
// there by ptrace's exit event. (wait4's ru_maxrss would give this process's own peak: a child
// keeps the largest RSS of the memory it had before its exec, which a fork or a spawn shares.)
Ran Spawn(const fs::path& dir, std::vector<std::string> arguments, bool searchPath = false) {
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    Ran ran;
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid < 0) return ran;
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (chdir(dir.c_str()) != 0 || null < 0) _exit(126);
        dup2(null, 1);
        dup2(null, 2);
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        if (searchPath) {
            execvp(argv[0], argv.data());
        } else {
            execv(argv[0], argv.data());
        }
        _exit(127);
    }
    int status = 0;
    bool first = true;
    while (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
        int signal = 0;
        if (first) {  // the stop after exec
            first = false;
            ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
        } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            ran.peakMb = ProcField(pid, "status", "VmHWM:") / 1024.0;
        } else {
            signal = WSTOPSIG(status);
        }
        ptrace(PTRACE_CONT, pid, nullptr, signal);
    }
    ran.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ran.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return ran;
}

Ran RunDoor(const Scene& scene) {
    return Spawn(scene.hub, {VANTREL_BINARY, "--toss", "telnet.cfg"});
}

Ran RunFloor(const Scene& scene) {
    return Spawn(scene.root, {VANTREL_TOSS_FLOOR, scene.floorIn.string(), scene.floorOut.string(),
                              (scene.root / "sizes").string(), std::to_string(scene.syncs)});
}

// The calls of one kind strace -c counted, from its table.
long Calls(const std::string& table, const std::string& name) {
    std::istringstream in(table);
    std::string line;
    long total = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string s; fields >> s;) f.push_back(s);
        // % time, seconds, usecs/call, calls, [errors,] syscall
        if (f.size() >= 5 && f.back() == name) total += std::atol(f[3].c_str());
    }
    return total;
}

// The message copies in the packets the toss left for its links.
long CopiesIn(const fs::path& spool, long& packets, double& megabytes) {
    static NetMessage message;
    long copies = 0;
    packets = 0;
    megabytes = 0;
    for (const auto& e : fs::directory_iterator(spool)) {
        std::string bytes = Slurp(e.path());
        ++packets;
        megabytes += static_cast<double>(bytes.size()) / 1e6;
        PacketReader r;
        PacketHeader h;
        if (!OpenPacket(r, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), h)) {
            return -1;
        }
        while (ReadPacketMessage(r, message) == PacketRead::Message) ++copies;
    }
    return copies;
}

// The files the toss left (their sizes, for the floor to write as many bytes to as many files).
std::string OutputSizes(const fs::path& hub) {
    std::string sizes;
    for (const char* d : {"out", "NETQUEUE", "NETSPOOL"}) {
        for (const auto& e : fs::recursive_directory_iterator(hub / d)) {
            if (e.is_regular_file()) sizes += std::to_string(e.file_size()) + "\n";
        }
    }
    for (const char* f : {"VNTREL.SEE", "VNTREL.DAT", "VNTREL.LOG", "VNTREL.MID"}) {
        if (fs::exists(hub / f)) sizes += std::to_string(fs::file_size(hub / f)) + "\n";
    }
    return sizes;
}

void HubToss(benchmark::State& state) {
    Scene scene;
    // The first run, not timed: under strace, its syncs and writes counted, its work checked.
    scene.ResetHub();
    fs::path table = scene.root / "strace.txt";
    Ran traced = Spawn(scene.hub,
                       {"strace", "-f", "-c", "-e", "trace=fsync,fdatasync,write,writev", "-o",
                        table.string(), VANTREL_BINARY, "--toss", "telnet.cfg"},
                       true);
    std::string counted = Slurp(table);
    long syncs = Calls(counted, "fsync") + Calls(counted, "fdatasync");
    long writes = Calls(counted, "write") + Calls(counted, "writev");
    if (!traced.ok || syncs == 0) {
        state.SkipWithError("the toss under strace failed (is strace installed and allowed?)");
        return;
    }
    long packets = 0;
    double megabytes = 0;
    long copies = CopiesIn(scene.hub / "NETSPOOL", packets, megabytes);
    if (copies != static_cast<long>(postCount) * (linkCount - 1) ||
        !fs::is_empty(scene.hub / "in")) {
        state.SkipWithError("the toss did not forward every post to every other link");
        return;
    }
    std::ofstream(scene.root / "sizes") << OutputSizes(scene.hub);
    scene.syncs = syncs;

    std::vector<double> door, floor, doorPeak, floorPeak;
    bool floorFirst = false;
    for (auto _ : state) {
        Ran d;
        Ran f;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == floorFirst) {
                scene.ResetFloor();
                f = RunFloor(scene);
            } else {
                scene.ResetHub();
                d = RunDoor(scene);
            }
        }
        floorFirst = !floorFirst;
        if (!d.ok || !f.ok || !fs::is_empty(scene.hub / "in")) {
            state.SkipWithError("a toss or a floor run failed");
            break;
        }
        door.push_back(d.seconds);
        floor.push_back(f.seconds);
        doorPeak.push_back(d.peakMb);
        floorPeak.push_back(f.peakMb);
        state.SetIterationTime(d.seconds);
    }
    state.counters["door_s"] = Percentile(door, 0.5);
    state.counters["floor_s"] = Percentile(floor, 0.5);
    state.counters["door_peak_mb"] = Percentile(doorPeak, 0.5);
    state.counters["floor_peak_mb"] = Percentile(floorPeak, 0.5);
    state.counters["fsyncs"] = static_cast<double>(syncs);
    state.counters["writes"] = static_cast<double>(writes);
    state.counters["packets_out"] = static_cast<double>(packets);
    state.counters["mb_out"] = megabytes;
}

}  // namespace

BENCHMARK(HubToss)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);
