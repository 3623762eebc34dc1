// The echo of a key typed into the post editor, as a TCP caller sees it: from the key's
// send to its echo's arrival, with the screen-text lookups the editor makes before every
// key ("18", and "40" for a Backspace) on a 64 KB VNTREL.STR whose sections lie behind
// 62 KB of other text. Reported as median and 99th percentile; the goal on loopback is at
// most 0.15 ms and 0.3 ms.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Door {
    pid_t pid = -1;
    int socket = -1;
    std::filesystem::path dir;
};

std::string Slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The demo's sections behind a filler section, 64 KB in all.
std::string LargeScreenTexts(const std::filesystem::path& demo) {
    std::string sections = Slurp(demo / "VNTREL.STR");
    std::string s = "~ZZ filler: no id the door asks for\r\n";
    const std::string row = "`B1`9\xC9" + std::string(76, '\xCD') + "\xBB`B0\r\n";
    while (s.size() + row.size() + sections.size() < 64 * 1024) s += row;
    return s + sections;
}

// Reads until `marker` has arrived after `from` (or 5 s pass).
bool ReadUntil(int fd, std::string& got, const std::string& marker, std::size_t from = 0) {
    auto end = Clock::now() + std::chrono::seconds(5);
    char buffer[8192];
    while (got.find(marker, from) == std::string::npos && Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got.find(marker, from) != std::string::npos;
}

Door StartDoor() {
    Door door;
    char pattern[] = "/tmp/vantrel-bench-XXXXXX";
    door.dir = mkdtemp(pattern);
    std::filesystem::path demo = std::filesystem::path(VANTREL_SOURCE_DIR) / "demo";
    for (const char* f : {"DOOR.SYS", "telnet.cfg", "VNTREL.EMO", "VNTREL.LAN"}) {
        std::filesystem::copy_file(demo / f, door.dir / f);
    }
    std::ofstream(door.dir / "VNTREL.STR", std::ios::binary) << LargeScreenTexts(demo);
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    close(probe);
    std::string line =
        "--line=listen:127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + ",raw";
    std::string binary = VANTREL_BINARY;
    char* argv[] = {binary.data(), const_cast<char*>("--console=none"), line.data(),
                    const_cast<char*>("telnet.cfg"), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, door.dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn(&door.pid, binary.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    for (int tries = 0; tries < 200; ++tries) {
        door.socket = ::socket(AF_INET, SOCK_STREAM, 0);
        if (connect(door.socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
        close(door.socket);
        door.socket = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int one = 1;
    setsockopt(door.socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return door;
}

void StopDoor(Door& door) {
    if (door.socket >= 0) close(door.socket);
    kill(door.pid, SIGTERM);
    waitpid(door.pid, nullptr, 0);
    std::filesystem::remove_all(door.dir);
}

double Percentile(std::vector<double> samples, double fraction) {
    std::sort(samples.begin(), samples.end());
    auto at = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1));
    return samples[at];
}

// Each iteration types a letter and times its echo; a Backspace then takes it back (its
// answer ends with the cursor move, "H"), so the line never fills.
void EchoInEditor(benchmark::State& state) {
    Door door = StartDoor();
    std::string got;
    if (!ReadUntil(door.socket, got, "ontinue to the BBS") || write(door.socket, "e", 1) != 1 ||
        !ReadUntil(door.socket, got, "Write a post for the wall")) {
        state.SkipWithError("the entry screen did not come");
        StopDoor(door);
        return;
    }
    // Whatever is still on its way (the fields, the cursor put in the first) is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    char buffer[8192];
    for (pollfd p{door.socket, POLLIN, 0}; poll(&p, 1, 0) > 0;) {
        if (read(door.socket, buffer, sizeof buffer) <= 0) break;
    }
    std::vector<double> micros;
    for (auto _ : state) {
        got.clear();
        auto start = Clock::now();
        if (write(door.socket, "x", 1) != 1 || !ReadUntil(door.socket, got, "x")) {
            state.SkipWithError("no echo");
            break;
        }
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        micros.push_back(seconds * 1e6);
        std::size_t from = got.size();
        if (write(door.socket, "\b", 1) != 1 || !ReadUntil(door.socket, got, "H", from)) {
            state.SkipWithError("no answer to Backspace");
            break;
        }
    }
    if (!micros.empty()) {
        state.counters["median_us"] = Percentile(micros, 0.5);
        state.counters["p99_us"] = Percentile(micros, 0.99);
    }
    StopDoor(door);
}

}  // namespace

BENCHMARK(EchoInEditor)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3000);
