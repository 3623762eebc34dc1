// The wall shared by boards over binkd, the real mailer, on the loopback: a hub and two leaves,
// each with its own binkd; a triangle of boards; and a toss killed at random points.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pty_session.h"
#include "socket_caller.h"

namespace {

namespace fs = std::filesystem;
using e2e::Caller;
using e2e::Lines;
using e2e::prompt;
using e2e::Slurp;

const fs::path demo = fs::path(VANTREL_SOURCE_DIR) / "demo";

bool Have(const char* program) {
    std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

std::string Field(const std::string& record, std::size_t offset) {
    if (record.size() <= offset) return {};
    return record.substr(offset + 1, static_cast<unsigned char>(record[offset]));
}

// Every post's first line on a wall, oldest first.
std::vector<std::string> WallLines(const fs::path& dir) {
    std::vector<std::string> lines;
    if (!fs::exists(dir / "VNTREL.DAT")) return lines;
    std::string record = Slurp(dir / "VNTREL.DAT");
    for (int slot = 0; slot < 3; ++slot) {
        if (Field(record, static_cast<std::size_t>(slot) * 71).empty()) continue;
        lines.push_back(Field(record, 471 + static_cast<std::size_t>(slot) * 304));
    }
    return lines;
}

int Run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

// One board: a door directory from the demo, its VNTREL.NET, and a binkd node of its own.
struct Board {
    TempDirectory dir;
    int node = 0;
    uint16_t port = 0;
    pid_t server = -1;
    std::vector<std::pair<int, std::string>> links;  // node, password
    std::string binkdExtra;                          // more lines of binkd's configuration

    Board(int n, std::vector<std::pair<int, std::string>> linksOf)
        : node(n), links(std::move(linksOf)) {
        for (const char* f : {"VNTREL.STR", "telnet.cfg", "VNTREL.EMO", "VNTREL.LAN", "DOOR.SYS"}) {
            fs::copy_file(demo / f, dir.path / f);
        }
        for (const char* d : {"in", "out", "tmp"}) fs::create_directory(dir.path / d);
        port = FreeTcpPort();
    }
    ~Board() {
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
    }
    std::string Address() const { return "21:1/" + std::to_string(node); }
    void Configure(const std::map<int, uint16_t>& ports) {
        std::string net = "address " + Address() + "@fsxnet\narea WALL\n";
        std::string p = dir.path.string();
        std::string binkd =
            "domain fsxnet " + p + "/out 21\naddress " + Address() + "@fsxnet\nsysname \"Board " +
            std::to_string(node) +
            "\"\nsysop \"Sysop\"\nlocation \"Loopback\"\nnodeinfo 115200,TCP,BINKP\n"
            "iport " +
            std::to_string(port) + "\nbindaddr 127.0.0.1\ninbound " + p + "/in\ntemp-inbound " + p +
            "/tmp\nlog " + p + "/binkd.log\n";
        for (const auto& [other, password] : links) {
            net += "link 21:1/" + std::to_string(other) + "@fsxnet " + password + "\n";
            binkd += "node 21:1/" + std::to_string(other) +
                     "@fsxnet 127.0.0.1:" + std::to_string(ports.at(other)) + " " + password + "\n";
        }
        net += "outbound " + p + "/out\ninbound " + p + "/in\norigin Board " +
               std::to_string(node) + "\n";
        dir.Write("VNTREL.NET", net);
        dir.Write("binkd.cfg", binkd + binkdExtra);
    }
    void StartServer() {
        server = fork();
        ASSERT_GE(server, 0);
        if (server == 0) {
            setsid();
            int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            std::string cfg = (dir.path / "binkd.cfg").string();
            execlp("binkd", "binkd", "-s", "-q", cfg.c_str(), nullptr);
            _exit(127);
        }
    }
    // A poll of another board: returns once the queue both ways is empty.
    int Poll(int other) const {
        return Run("binkd -p -q -P 21:1/" + std::to_string(other) + "@fsxnet " +
                   (dir.path / "binkd.cfg").string());
    }
    int Toss() const {
        return Run("cd " + dir.path.string() + " && " + VANTREL_BINARY + " --toss telnet.cfg");
    }
    // A caller saves a post of one line.
    void Post(const std::string& text) {
        e2e::HeadlessDoor door;
        Caller caller;
        door.Start(dir.path, caller);
        ASSERT_TRUE(caller.WaitFor(prompt)) << caller.Screen();
        caller.Type("e");
        ASSERT_TRUE(caller.WaitFor("Write a post for the wall")) << caller.Screen();
        caller.Type(text + "\r\r");
        ASSERT_TRUE(caller.WaitFor("Save this post?")) << caller.Screen();
        caller.Type("y");
        ASSERT_TRUE(caller.WaitFor("Post anonymously?")) << caller.Screen();
        caller.Type("n");
        ASSERT_TRUE(caller.WaitFor("Add an emote?")) << caller.Screen();
        caller.Type("n");
        ASSERT_TRUE(caller.WaitFor("The wall is saved.")) << caller.Screen();
        ASSERT_TRUE(caller.WaitFor(prompt)) << caller.Screen();
        caller.Type("c");
        EXPECT_EQ(door.WaitExit(caller), 0);
    }
};

std::vector<std::string> Sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

void Configure(std::vector<Board*> boards) {
    std::map<int, uint16_t> ports;
    for (Board* b : boards) ports[b->node] = b->port;
    for (Board* b : boards) b->Configure(ports);
    for (Board* b : boards) b->StartServer();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the servers listen
}

#define NEED_BINKD() \
    if (!Have("binkd")) GTEST_SKIP() << "binkd is not installed (apt-get install binkd)"

TEST(WallNetwork, APostOnOneLeafReachesTheOtherThroughTheHubOnce) {
    NEED_BINKD();
    Board hub(100, {{101, "leafa"}, {102, "leafb"}});
    Board a(101, {{100, "leafa"}});
    Board b(102, {{100, "leafb"}});
    Configure({&hub, &a, &b});
    a.Post("Hello from leaf A");
    EXPECT_EQ(WallLines(a.dir.path), std::vector<std::string>{"Hello from leaf A"});
    ASSERT_EQ(a.Poll(100), 0);
    ASSERT_EQ(hub.Toss(), 0);
    EXPECT_EQ(WallLines(hub.dir.path), std::vector<std::string>{"Hello from leaf A"})
        << Slurp(hub.dir.path / "VNTREL.LOG");
    ASSERT_EQ(b.Poll(100), 0);
    ASSERT_EQ(b.Toss(), 0);
    EXPECT_EQ(WallLines(b.dir.path), std::vector<std::string>{"Hello from leaf A"})
        << Slurp(b.dir.path / "VNTREL.LOG") << Slurp(hub.dir.path / "binkd.log");
    // Polls and tosses again change nothing: the post shows once everywhere.
    for (Board* board : {&a, &b}) {
        ASSERT_EQ(board->Poll(100), 0);
        ASSERT_EQ(board->Toss(), 0);
    }
    ASSERT_EQ(hub.Toss(), 0);
    for (Board* board : {&hub, &a, &b}) {
        EXPECT_EQ(WallLines(board->dir.path), std::vector<std::string>{"Hello from leaf A"})
            << board->node;
    }
    std::string header = Field(Slurp(b.dir.path / "VNTREL.DAT"), 2 * 71);
    EXPECT_EQ(header, "!F!Gil Tanner (Board 101)");
}

TEST(WallNetwork, ATriangleDeliversEachPostOnceToEachBoard) {
    NEED_BINKD();
    Board x(201, {{202, "xy"}, {203, "xz"}});
    Board y(202, {{201, "xy"}, {203, "yz"}});
    Board z(203, {{201, "xz"}, {202, "yz"}});
    Configure({&x, &y, &z});
    x.Post("from x");
    y.Post("from y");
    // Every board polls its two links (a session carries packets both ways), then each tosses
    // twice: what one board forwards in its first toss the others take in their second.
    for (Board* board : {&x, &y, &z}) {
        for (const auto& [other, password] : board->links) ASSERT_EQ(board->Poll(other), 0);
    }
    for (int round = 0; round < 2; ++round) {
        for (Board* board : {&x, &y, &z}) ASSERT_EQ(board->Toss(), 0);
        for (Board* board : {&x, &y, &z}) {
            for (const auto& [other, password] : board->links) ASSERT_EQ(board->Poll(other), 0);
        }
    }
    for (Board* board : {&x, &y, &z}) ASSERT_EQ(board->Toss(), 0);
    for (Board* board : {&x, &y, &z}) {
        EXPECT_EQ(Sorted(WallLines(board->dir.path)),
                  (std::vector<std::string>{"from x", "from y"}))
            << board->node << "\n"
            << Slurp(board->dir.path / "VNTREL.LOG");
    }
}

// The README's exec line, its paths this hub's: binkd runs the toss as a packet arrives.
TEST(WallNetwork, BinkdsExecLineAsTheReadmePrintsItTossesWhatArrives) {
    NEED_BINKD();
    Board hub(100, {{101, "leafa"}});
    Board a(101, {{100, "leafa"}});
    std::string readme = Slurp(fs::path(VANTREL_SOURCE_DIR) / "README.md");
    std::size_t at = readme.find("\n    exec \"");
    ASSERT_NE(at, std::string::npos) << "the README prints no exec line";
    std::string line = readme.substr(at + 5, readme.find('\n', at + 1) - at - 5);
    auto replace = [&line](const std::string& what, const std::string& with) {
        line.replace(line.find(what), what.size(), with);
    };
    replace("vantrel --toss door.cfg", std::string(VANTREL_BINARY) + " --toss telnet.cfg");
    replace("/srv/bbs/door", hub.dir.path.string());
    hub.binkdExtra = line + "\n";
    Configure({&hub, &a});
    a.Post("Tossed by binkd");
    ASSERT_EQ(a.Poll(100), 0);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (WallLines(hub.dir.path).empty() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(WallLines(hub.dir.path), std::vector<std::string>{"Tossed by binkd"})
        << Slurp(hub.dir.path / "binkd.log");
    EXPECT_TRUE(fs::is_empty(hub.dir.path / "in"));
}

void Empty(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.is_regular_file()) fs::remove(e.path());
    }
}

// A hub's toss, killed at a random moment and run again: the hub's wall, and what it forwarded
// as leaf B tosses it, are those of a toss never stopped.
TEST(WallNetwork, ATossKilledAtAnyPointLosesNothingAndShowsNothingTwice) {
    Board a(101, {{100, "leafa"}});
    Board hub(100, {{101, "leafa"}, {102, "leafb"}});
    Board b(102, {{100, "leafb"}});
    std::map<int, uint16_t> ports = {{100, hub.port}, {101, a.port}, {102, b.port}};
    a.Configure(ports);
    hub.Configure(ports);
    b.Configure(ports);
    for (int i = 0; i < 3; ++i) a.Post("post " + std::to_string(i));
    std::vector<fs::path> packets;
    for (const auto& e : fs::directory_iterator(a.dir.path / "NETSPOOL"))
        packets.push_back(e.path());
    ASSERT_EQ(packets.size(), 3u);
    const std::vector<std::string> all = {"post 0", "post 1", "post 2"};
    std::mt19937 random(12345);
    for (int attempt = 0; attempt < 10; ++attempt) {
        for (Board* board : {&hub, &b}) {
            Empty(board->dir.path);
            for (const char* d : {"in", "out", "NETQUEUE", "NETSPOOL"}) {
                if (fs::exists(board->dir.path / d)) Empty(board->dir.path / d);
            }
            board->Configure(ports);
            for (const char* f : {"VNTREL.STR", "telnet.cfg", "DOOR.SYS"}) {
                fs::copy_file(demo / f, board->dir.path / f);
            }
        }
        for (const fs::path& p : packets) fs::copy_file(p, hub.dir.path / "in" / p.filename());
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (chdir(hub.dir.path.c_str()) != 0) _exit(126);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            execl(VANTREL_BINARY, VANTREL_BINARY, "--toss", "telnet.cfg", nullptr);
            _exit(127);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 6000));
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        ASSERT_EQ(hub.Toss(), 0);  // run again to its end
        EXPECT_EQ(Sorted(WallLines(hub.dir.path)), all) << "attempt " << attempt;
        EXPECT_TRUE(fs::is_empty(hub.dir.path / "in")) << "attempt " << attempt;
        for (const char* d : {"NETQUEUE", "NETSPOOL"}) {
            for (const auto& e : fs::directory_iterator(hub.dir.path / d)) {
                if (e.path().extension() == ".vwp") {
                    fs::copy_file(e.path(), b.dir.path / "in" / e.path().filename());
                }
            }
        }
        ASSERT_EQ(b.Toss(), 0);
        EXPECT_EQ(Sorted(WallLines(b.dir.path)), all) << "attempt " << attempt;
    }
}

}  // namespace
