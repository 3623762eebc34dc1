// The sysop's chat (F10) with the built door on a pty as the sysop's console and a TCP
// caller: what a chat waiting for keys costs, how soon a key typed on either side reaches
// the other, and in how many writes the repaint after the chat leaves for the caller.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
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

#include "door_process.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string menuEnd = "ontinue to the BBS";
const std::string chatTitle = " Chat Mode ";
const std::string f10 = "\x1B[21~";

struct ChatDoor {
    pid_t pid = -1;    // the door, or strace with the door under it
    int console = -1;  // the pty's master: the sysop's keyboard and screen
    int socket = -1;
    std::filesystem::path dir;
};

uint16_t FreePort() {
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    close(probe);
    return ntohs(address.sin_port);
}

// `traceTo` not empty: the door runs under strace, its writes logged to that file.
ChatDoor StartChatDoor(const std::string& traceTo = {}) {
    ChatDoor door;
    char pattern[] = "/tmp/vantrel-bench-XXXXXX";
    door.dir = mkdtemp(pattern);
    std::filesystem::path demo = std::filesystem::path(VANTREL_SOURCE_DIR) / "demo";
    for (const char* f : {"DOOR.SYS", "telnet.cfg", "VNTREL.EMO", "VNTREL.LAN", "VNTREL.STR"}) {
        std::filesystem::copy_file(demo / f, door.dir / f);
    }
    uint16_t port = FreePort();
    std::string line = "--line=listen:127.0.0.1:" + std::to_string(port) + ",raw";
    winsize size{25, 80, 0, 0};
    door.pid = forkpty(&door.console, nullptr, nullptr, &size);
    if (door.pid == 0) {
        if (chdir(door.dir.c_str()) != 0) _exit(126);
        setenv("TERM", "xterm-256color", 1);
        std::string binary = VANTREL_BINARY;
        if (traceTo.empty()) {
            execl(binary.c_str(), binary.c_str(), line.c_str(), "telnet.cfg", nullptr);
        } else {
            execlp("strace", "strace", "-f", "-qq", "-e", "trace=write,writev,sendto,sendmsg", "-o",
                   traceTo.c_str(), binary.c_str(), line.c_str(), "telnet.cfg", nullptr);
        }
        _exit(127);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int tries = 0; tries < 500; ++tries) {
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

void StopChatDoor(ChatDoor& door) {
    if (door.socket >= 0) close(door.socket);
    kill(door.pid, SIGTERM);
    waitpid(door.pid, nullptr, 0);
    if (door.console >= 0) close(door.console);
    std::filesystem::remove_all(door.dir);
}

// Both screens at the menu, then F10 and both screens in the chat.
bool EnterChat(ChatDoor& door) {
    std::string caller, sysop;
    if (!ReadUntil(door.socket, caller, menuEnd) || !ReadUntil(door.console, sysop, menuEnd)) {
        return false;
    }
    Quiet(door.console);
    Quiet(door.socket);
    if (write(door.console, f10.data(), f10.size()) != static_cast<ssize_t>(f10.size())) {
        return false;
    }
    bool ok = ReadUntil(door.socket, caller, chatTitle, caller.size()) &&
              ReadUntil(door.console, sysop, chatTitle, sysop.size());
    Quiet(door.console);
    Quiet(door.socket);
    return ok;
}

long ProcField(pid_t pid, const char* key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
    }
    return -1;
}

long CpuTicks(pid_t pid) {
    std::string stat = Slurp("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream s(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15; ++i) {
        s >> field;
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

double Percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

void ChatWaitingForKeys(benchmark::State& state) {
    ChatDoor door = StartChatDoor();
    if (!EnterChat(door)) state.SkipWithError("no chat");
    for (auto _ : state) {
        long ticks = CpuTicks(door.pid);
        long switches = ProcField(door.pid, "voluntary_ctxt_switches:");
        auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.counters["cpu_percent"] = 100.0 * static_cast<double>(CpuTicks(door.pid) - ticks) /
                                        static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
        state.counters["wakeups_per_s"] =
            static_cast<double>(ProcField(door.pid, "voluntary_ctxt_switches:") - switches) /
            seconds;
    }
    StopChatDoor(door);
}

// A key written on one side, timed until its byte has come out on the other. Enter every
// 40 keys keeps the line from wrapping, whose word carry would be a different measure.
void KeyAcross(benchmark::State& state, bool fromCaller) {
    ChatDoor door = StartChatDoor();
    if (!EnterChat(door)) state.SkipWithError("no chat");
    int from = fromCaller ? door.socket : door.console;
    int to = fromCaller ? door.console : door.socket;
    std::vector<double> micros;
    int typed = 0;
    for (auto _ : state) {
        char key = static_cast<char>('a' + typed % 26);
        auto start = Clock::now();
        if (write(from, &key, 1) != 1) break;
        std::string got;
        bool ok = ReadUntil(to, got, std::string(1, key));
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        micros.push_back(seconds * 1e6);
        if (!ok) {
            state.SkipWithError("the key did not arrive");
            break;
        }
        Quiet(to);
        Quiet(from);
        if (++typed % 40 == 0) {
            if (write(from, "\r", 1) != 1) break;
            Quiet(to);
            Quiet(from);
        }
    }
    if (!micros.empty()) {
        state.counters["median_us"] = Percentile(micros, 0.5);
        state.counters["p99_us"] = Percentile(micros, 0.99);
    }
    StopChatDoor(door);
}

void ChatKeyCallerToSysop(benchmark::State& state) {
    KeyAcross(state, true);
}
void ChatKeySysopToCaller(benchmark::State& state) {
    KeyAcross(state, false);
}

// Counts the door's write calls to its caller's socket from ESC (leaving the chat) until the
// menu is back, from strace's log: calls on a descriptor other than the console's 0-2.
void RepaintWritesAfterChat(benchmark::State& state) {
    std::filesystem::path log =
        std::filesystem::temp_directory_path() / ("vantrel-chat-trace-" + std::to_string(getpid()));
    ChatDoor door = StartChatDoor(log.string());
    if (!EnterChat(door)) state.SkipWithError("no chat (is strace allowed here?)");
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::size_t before = Slurp(log).size();
        if (write(door.console, "\x1B", 1) != 1) break;
        std::string got;
        bool ok = ReadUntil(door.socket, got, menuEnd);
        Quiet(door.socket);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!ok) {
            state.SkipWithError("no menu after the chat");
            break;
        }
        std::istringstream calls(Slurp(log).substr(before));
        std::string call;
        int toCaller = 0, toConsole = 0;
        while (std::getline(calls, call)) {
            std::size_t open = call.find('(');
            if (open == std::string::npos) continue;
            int fd = std::atoi(call.c_str() + open + 1);
            (fd > 2 ? toCaller : toConsole) += 1;
        }
        state.counters["caller_writes"] = toCaller;
        state.counters["console_writes"] = toConsole;
    }
    StopChatDoor(door);
    std::filesystem::remove(log);
}

}  // namespace

BENCHMARK(ChatWaitingForKeys)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(ChatKeyCallerToSysop)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1000);
BENCHMARK(ChatKeySysopToCaller)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1000);
BENCHMARK(RepaintWritesAfterChat)->Iterations(1);
