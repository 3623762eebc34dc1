// Readiness as a signal: which descriptors are watched and what they are given back, and a
// watched caller's line that is read only when it has something, losing nothing.
#include "platform/host/readiness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/line/line.h"
#include "platform/line/lineoptions.h"

namespace {

using std::chrono::steady_clock;

// What the machine's handler does with a readiness, in this test process.
void OnReady(int, siginfo_t* info, void*) {
    if (!NoteReadable(info->si_fd)) NoteAllReadable();
}

class Readiness : public ::testing::Test {
  protected:
    void SetUp() override {
        struct sigaction ready {};
        sigemptyset(&ready.sa_mask);
        ready.sa_sigaction = OnReady;
        ready.sa_flags = SA_SIGINFO | SA_RESTART;
        sigaction(SIGRTMIN, &ready, &handlerBefore);
        UseReadinessSignal(SIGRTMIN);
    }
    void TearDown() override {
        CloseLines();
        for (int com = 1; com <= 4; ++com) WireLine(com, LineSpec{});
        UseReadinessSignal(0);
        sigaction(SIGRTMIN, &handlerBefore, nullptr);
    }
    struct sigaction handlerBefore {};
};

// The read calls this process has made (all threads).
long ReadCalls() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long value = 0;
    while (io >> key >> value) {
        if (key == "syscr:") return value;
    }
    return -1;
}

struct Ends {
    int watched = -1;
    int other = -1;
};

TEST_F(Readiness, WatchesWhatCanSignalAndGivesItBack) {
    struct Row {
        const char* name;
        bool watched;
    };
    const Row rows[] = {{"socket", true}, {"pipe", true}, {"pty", true}, {"file", false}};
    for (const Row& row : rows) {
        Ends ends;
        std::string name = row.name;
        if (name == "socket") {
            int pair[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
            ends = {pair[0], pair[1]};
        } else if (name == "pipe") {
            int pipeEnds[2];
            ASSERT_EQ(pipe(pipeEnds), 0);
            ends = {pipeEnds[0], pipeEnds[1]};
        } else if (name == "pty") {
            int master = -1;
            int slave = -1;
            ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
            ends = {slave, master};
        } else {
            char path[] = "/tmp/vantrel-readiness-XXXXXX";
            ends.watched = mkstemp(path);
            unlink(path);
        }
        int flagsBefore = fcntl(ends.watched, F_GETFL);
        ReadinessWatch watch;
        EXPECT_EQ(WatchReadiness(ends.watched, watch), row.watched) << row.name;
        if (row.watched) {
            EXPECT_NE(fcntl(ends.watched, F_GETFL) & O_ASYNC, 0) << row.name;
            EXPECT_EQ(fcntl(ends.watched, F_GETOWN), getpid()) << row.name;
            EXPECT_EQ(fcntl(ends.watched, F_GETSIG), SIGRTMIN) << row.name;
            EXPECT_FALSE(TakeReadiness(watch) && TakeReadiness(watch))
                << row.name << ": the first look reads, the next waits for a signal";
            if (ends.other >= 0) {
                ASSERT_EQ(write(ends.other, "k\n", 2), 2);  // a pty in its first modes: a line
                auto end = steady_clock::now() + std::chrono::seconds(5);
                bool told = false;
                while (!told && steady_clock::now() < end) {
                    told = TakeReadiness(watch);
                    if (!told) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                EXPECT_TRUE(told) << row.name << ": a byte arriving signals";
            }
        } else {
            EXPECT_TRUE(TakeReadiness(watch) && TakeReadiness(watch))
                << row.name << ": not watched, read at every look";
        }
        EndReadinessWatch(watch);
        DropReadinessWatch(watch);
        EXPECT_EQ(fcntl(ends.watched, F_GETFL), flagsBefore) << row.name;
        EXPECT_EQ(fcntl(ends.watched, F_GETOWN), 0) << row.name;
        EXPECT_EQ(fcntl(ends.watched, F_GETSIG), 0) << row.name;
        close(ends.watched);
        if (ends.other >= 0) close(ends.other);
    }
}

// A descriptor handed over already signalling (the BBS's own O_ASYNC) keeps its owner and
// signal, and is read at every look.
TEST_F(Readiness, ADescriptorThatSignalsSomeoneIsLeftAlone) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_EQ(fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_ASYNC), 0);
    ASSERT_EQ(fcntl(pair[0], F_SETSIG, SIGURG), 0);
    ReadinessWatch watch;
    EXPECT_FALSE(WatchReadiness(pair[0], watch));
    EXPECT_EQ(fcntl(pair[0], F_GETSIG), SIGURG);
    EXPECT_EQ(fcntl(pair[0], F_GETOWN), 0);
    EXPECT_TRUE(TakeReadiness(watch) && TakeReadiness(watch));
    close(pair[0]);
    close(pair[1]);
}

// An inherited socket as the caller's line: nothing arriving costs no read; a key that comes
// later is read; a burst far larger than one read arrives whole although the kernel signals
// it only as it comes; the hang-up is seen; the descriptor is given back as it was found.
TEST_F(Readiness, AWatchedLineIsReadOnlyWhenItHasBytesAndLosesNone) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    int flagsBefore = fcntl(pair[0], F_GETFL);
    int view = dup(pair[0]);  // the same open socket, still open once the line has closed it
    LineSpec spec;
    char error[160];
    ASSERT_TRUE(
        ParseLineSpec(("fd:" + std::to_string(pair[0])).c_str(), spec, error, sizeof error));
    WireLine(1, spec);
    ASSERT_TRUE(OpenLines());
    EXPECT_EQ(fcntl(pair[0], F_GETOWN), getpid());
    uint8_t buffer[64];
    EXPECT_EQ(LineReceive(1, buffer, sizeof buffer), 0);  // the first look
    long before = ReadCalls();
    long counting = ReadCalls() - before;  // what a look at the count itself reads
    before = ReadCalls();
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(LineReceive(1, buffer, sizeof buffer), 0);
    EXPECT_EQ(ReadCalls() - before, counting) << "reads of a line with nothing on it";

    // Receives until `size` bytes came, the line closed, or 10 s passed; never waits in poll,
    // so only the signal can tell the line that more came.
    auto receive = [&](std::size_t size) {
        std::string got;
        auto end = steady_clock::now() + std::chrono::seconds(10);
        while (got.size() < size && steady_clock::now() < end) {
            int n = LineReceive(1, buffer, 7);
            if (n < 0) break;
            got.append(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(n));
        }
        return got;
    };
    ASSERT_EQ(write(pair[1], "k", 1), 1);
    EXPECT_EQ(receive(1), "k");

    std::string typed;
    for (int i = 0; i < 200000; ++i) typed += static_cast<char>('A' + i % 26);
    std::thread writer([&] {
        for (std::size_t at = 0; at < typed.size(); at += 1000) {
            if (send(pair[1], typed.data() + at, 1000, MSG_NOSIGNAL) != 1000) return;
        }
    });
    std::string got = receive(typed.size());
    shutdown(pair[0], SHUT_RD);  // a writer left waiting for room gives up
    writer.join();
    EXPECT_EQ(got.size(), typed.size());
    EXPECT_TRUE(got == typed);

    close(pair[1]);
    auto end = steady_clock::now() + std::chrono::seconds(10);
    int last = 0;
    while (last >= 0 && steady_clock::now() < end) last = LineReceive(1, buffer, sizeof buffer);
    EXPECT_EQ(last, -1) << "the hang-up is seen";
    CloseLines();
    EXPECT_EQ(fcntl(view, F_GETFL), flagsBefore);
    EXPECT_EQ(fcntl(view, F_GETOWN), 0);
    EXPECT_EQ(fcntl(view, F_GETSIG), 0);
    close(view);
}

}  // namespace
