// The pump: what an interrupt point does once the devices are serviced, as one decision
// matrix, and what counts as news that keeps it from sleeping.
#include "platform/machine.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <thread>

#include "link/serial.h"
#include "platform/clock.h"
#include "platform/line/line.h"
#include "platform/model/clock.h"
#include "platform/model/keyboard.h"
#include "platform/pc.h"
#include "platform/signals.h"
#include "support/fixture.h"

namespace {

const char* Name(PumpAction action) {
    switch (action) {
        case PumpAction::Run:
            return "Run";
        case PumpAction::Flush:
            return "Flush";
        case PumpAction::Sleep:
            return "Sleep";
        case PumpAction::Skip:
            return "Skip";
    }
    return "?";
}

TEST(PumpDecision, Matrix) {
    constexpr int last = idlePointsBeforeSleep - 1;  // the point before the machine sleeps
    struct Case {
        bool waiting;
        bool activity;
        int idleStreak;
        bool virtualClock;
        PumpAction action;
        int nextStreak;
    };
    using enum PumpAction;
    const Case cases[] = {
        // News starts the count again; a door that waits has its output written out.
        {false, true, 0, false, Run, 0},
        {false, true, 0, true, Run, 0},
        {false, true, last - 1, false, Run, 0},
        {false, true, last - 1, true, Run, 0},
        {false, true, last, false, Run, 0},
        {false, true, last, true, Run, 0},
        {true, true, 0, false, Flush, 0},
        {true, true, 0, true, Flush, 0},
        {true, true, last - 1, false, Flush, 0},
        {true, true, last - 1, true, Flush, 0},
        {true, true, last, false, Flush, 0},
        {true, true, last, true, Flush, 0},
        // Nothing new: the count goes up until the door is evidently polling.
        {false, false, 0, false, Run, 1},
        {false, false, 0, true, Run, 1},
        {false, false, last - 1, false, Run, last},
        {false, false, last - 1, true, Run, last},
        {true, false, 0, false, Flush, 1},
        {true, false, 0, true, Flush, 1},
        {true, false, last - 1, false, Flush, last},
        {true, false, last - 1, true, Flush, last},
        // Then it sleeps until the next tick (the virtual clock jumps to it), and counts anew.
        {false, false, last, false, Sleep, 0},
        {false, false, last, true, Skip, 0},
        {true, false, last, false, Sleep, 0},
        {true, false, last, true, Skip, 0},
    };
    for (const Case& c : cases) {
        PumpChoice got = ChoosePumpAction({c.waiting, c.activity, c.idleStreak, c.virtualClock});
        EXPECT_EQ(got.action, c.action)
            << "waiting " << c.waiting << ", activity " << c.activity << ", streak " << c.idleStreak
            << ", virtual " << c.virtualClock << ": " << Name(got.action);
        EXPECT_EQ(got.idleStreak, c.nextStreak)
            << "waiting " << c.waiting << ", activity " << c.activity << ", streak " << c.idleStreak
            << ", virtual " << c.virtualClock;
    }
}

// In test mode the sleep is a jump of the virtual clock to the next tick: it shows when
// the pump decided to sleep.
class Pump : public DoorTest {};

TEST_F(Pump, NewsAtTheLastIdlePointKeepsTheMachineAwake) {
    struct Case {
        const char* news;
        void (*make)();
        bool sleeps;
    };
    const Case cases[] = {
        {"nothing", [] {}, true},
        {"a key", [] { PushKey('k'); }, false},
        {"a port written", [] { PortOut(0x0300, 0); }, false},
        {"a byte from the caller", [] { CallerTypes("x"); }, false},
    };
    for (const Case& c : cases) {
        ResetMachine();
        for (int i = 0; i < idlePointsBeforeSleep - 1; ++i) InterruptPoint(false);
        int64_t before = ClockNow();
        c.make();
        InterruptPoint(false);
        EXPECT_EQ(ClockNow() != before, c.sleeps) << c.news;
        if (c.sleeps) {
            EXPECT_EQ(ClockNow() % tickMicros, 0) << "the clock stands on a tick";
        }
    }
}

// A wait sleeps to the next tick while it reads the clock finer than the second or a line
// must be asked, and to the next whole second while it reads only the call's clock (or
// nothing): its decisions cannot change before then. Only what the polling before each sleep
// read counts: not what came before the last news, nor before the last sleep.
TEST_F(Pump, ASleepLastsUntilTheWaitCouldDecideAgain) {
    struct Case {
        const char* wait;
        void (*before)();
        void (*pass)();
        bool caller;
        bool firstToTheSecond;
        bool secondToTheSecond;
    };
    const Case cases[] = {
        {"the call's clock", [] {}, [] { GetTimeToTheSecond(); }, false, true, true},
        {"the date", [] {}, [] { GetDate(); }, false, true, true},
        {"no clock at all", [] {}, [] { InterruptPoint(false); }, false, true, true},
        {"the time's hundredths", [] {}, [] { GetTime(); }, false, false, false},
        {"the tick word", [] {}, [] { BiosTicks(); }, false, false, false},
        {"the call's clock, the hundredths among them", [] {},
         [] {
             static int n = 0;
             if (++n % 4 == 0) GetTime();
             GetTimeToTheSecond();
         },
         false, false, false},
        {"the call's clock, a caller asked at every look", [] {}, [] { GetTimeToTheSecond(); },
         true, false, false},
        {"the call's clock after news that followed the hundredths",
         [] {
             GetTime();
             PortOut(0x0300, 0);
         },
         [] { GetTimeToTheSecond(); }, false, true, true},
        // A local logon's prompt: the log line read the hundredths, and the console's screen
        // is no news.
        {"the call's clock after the hundredths with no news", [] { GetTime(); },
         [] { GetTimeToTheSecond(); }, false, false, true},
    };
    for (const Case& c : cases) {
        ResetMachine();
        if (c.caller) {
            ConnectCaller();
        } else {
            WireLine(1, LineSpec{});  // a local logon: no line to ask
        }
        AdvanceVirtualClock(100000);  // a tick is a few ms ahead, the second 0.9 s
        c.before();
        for (bool toTheSecond : {c.firstToTheSecond, c.secondToTheSecond}) {
            int64_t start = ClockPeek();
            for (int i = 0; i < 4 * idlePointsBeforeSleep && ClockPeek() == start; ++i) c.pass();
            ASSERT_NE(ClockPeek(), start) << c.wait << ": never slept";
            int64_t next =
                start + (toTheSecond ? MicrosToNextSecond(start) : MicrosToNextTick(start));
            EXPECT_EQ(ClockPeek(), next) << c.wait << (toTheSecond ? ", to the second" : "");
            AdvanceVirtualClock(100000);  // off the tick and the second again
        }
    }
}

// A caught signal ends the pump's wait whenever it comes: before the wait begins (after the
// door last looked for a stop, the moment a pause could miss it) or during it. Each case runs
// in a child of its own, which installs the door's handlers; a wait the signal did not end
// runs its full few seconds and fails rather than hangs.
TEST(Signals, AlwaysEndThePumpsWait) {
    struct Case {
        const char* name;
        int signal;
        bool beforeTheWait;
        bool stops;
    };
    const Case cases[] = {
        {"SIGTERM before the wait", SIGTERM, true, true},
        {"SIGTERM during the wait", SIGTERM, false, true},
        {"SIGHUP before the wait", SIGHUP, true, true},
        {"SIGINT during the wait", SIGINT, false, true},
        {"SIGQUIT before the wait", SIGQUIT, true, true},
        {"SIGWINCH during the wait: a redraw, no stop", SIGWINCH, false, false},
    };
    constexpr int64_t waitMicros = 4'000'000;
    for (const Case& c : cases) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            CatchSignals();
            std::thread sender;
            if (c.beforeTheWait) {
                raise(c.signal);
            } else {
                sender = std::thread([&c] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    kill(getpid(), c.signal);
                });
            }
            bool woken = WaitForInput(waitMicros);
            if (sender.joinable()) sender.join();
            // A second wait after the wake is a wait again: the wake is taken, not left set.
            bool again = WaitForInput(1000);
            _exit(woken && !again && StopSignalPending() == c.stops ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;
    }
}

// A stop signal while the door holds stops waits for the release, then ends the door at the
// next interrupt point and is known by its number.
TEST_F(Pump, AHeldStopWaitsForTheRelease) {
    static int pointsPassed;
    pointsPassed = 0;
    int code = Run([] {
        HoldStops(true);
        RequestStop(15);
        for (int i = 0; i < 100; ++i) {
            InterruptPoint(true);
            ++pointsPassed;
        }
        HoldStops(false);
        InterruptPoint(false);
        ++pointsPassed;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(pointsPassed, 100);
    EXPECT_EQ(StopSignal(), 15);
}

// How many interrupt points a byte the caller typed takes to reach the serial driver's ring
// (two services of the line: one into the UART, one for its interrupt): on a virtual clock
// the line is serviced at every point; at the run-time pace a busy door, every 64th, and a
// waiting one at once; test mode brings every point back.
TEST_F(Pump, TheCallersByteReachesTheRingAtThePaceChosen) {
    struct Case {
        const char* pace;
        bool everyPoint;
        bool waiting;
        bool testModeAgain;
        int atLeast;
        int atMost;
    };
    const Case cases[] = {
        {"every point, busy", true, false, false, 1, 2},
        {"run time, busy", false, false, false, 65, 128},
        {"run time, waiting", false, true, false, 1, 2},
        {"run time, then test mode again", false, false, true, 1, 2},
    };
    for (const Case& c : cases) {
        ResetMachine();
        ConnectCaller();
        ServiceLineAtEveryPoint(c.everyPoint);
        if (c.testModeAgain) {
            ResetMachine();
            ConnectCaller();
        }
        CallerTypes("x");
        int points = 0;
        while (SerialDriverState().rxHead == SerialDriverState().rxTail && points < 256) {
            InterruptPoint(c.waiting);
            ++points;
        }
        EXPECT_GE(points, c.atLeast) << c.pace;
        EXPECT_LE(points, c.atMost) << c.pace;
    }
}

}  // namespace
