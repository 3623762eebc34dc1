// Guarded key input on the virtual clock: keys from both sides, the idle and time limits,
// carrier, the sysop's keys, and the ANSI probe.
#include "control/guard.h"

#include "display/status.h"
#include "door/caller.h"
#include "link/serial.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/line/line.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "support/fixture.h"
#include "support/peer.h"

namespace {

class Guard : public DoorTest {
  protected:
    void SetUp() override {
        DoorTest::SetUp();
        SetKeyboardEnded(false);  // a wait with no key must run into the door's own limits
        UseVirtualClock(LocalMicros(1997, 3, 7, 20, 0, 0));
        callerInfo.startTime = StartTime{20, 0, 0};
        callerInfo.userName = MakeText("Mara Quill");
    }
    // GetKey as the door calls it: the key, or -1 when the call ended (exit code in `code`).
    int Key() {
        static int result;
        result = -1;
        code = Run([] { result = GetKey(); });
        return result;
    }
    static int64_t Seconds(int64_t from) { return (ClockNow() - from) / 1000000; }
    static std::string LastMessage() {
        for (int row = 23; row >= 1; --row) {
            std::string s = ScreenRow(row);
            s.erase(s.find_last_not_of(' ') + 1);
            if (!s.empty()) return s;
        }
        return "";
    }
    int code = 0;
};

TEST_F(Guard, LocalKeysAndTheSysopsKeys) {
    struct Case {
        const char* name;
        std::vector<std::pair<char, uint8_t>> keys;
        int key;
        int minutesLeft;
        bool helpMode;
    };
    const Case cases[] = {
        {"ordinary key", {{'x', 0}}, 'x', 60, false},
        {"Enter, Backspace, ESC come back", {{'\r', 0}}, '\r', 60, false},
        {"F6 takes five", {{0, 0x40}, {'a', 0}}, 'a', 55, false},
        {"F7 gives five", {{0, 0x41}, {0, 0x41}, {'a', 0}}, 'a', 70, false},
        {"arrow swallowed", {{0, 0x48}, {'b', 0}}, 'b', 60, false},
        {"HOME shows the help page", {{0, 0x47}, {'c', 0}}, 'c', 60, true},
        {"HOME twice brings it back", {{0, 0x47}, {0, 0x47}, {'c', 0}}, 'c', 60, false},
    };
    for (const Case& c : cases) {
        ResetMachine();
        SetKeyboardEnded(false);
        callerInfo.startTime = StartTime{20, 0, 0};
        UseVirtualClock(LocalMicros(1997, 3, 7, 20, 0, 0));
        for (auto [character, scan] : c.keys) PushKey(character, scan);
        EXPECT_EQ(Key(), c.key) << c.name;
        EXPECT_EQ(callerInfo.minutesLeft, c.minutesLeft) << c.name;
        EXPECT_EQ(helpMode, c.helpMode) << c.name;
    }
}

TEST_F(Guard, F9EndsTheDoor) {
    PushKey(0, 0x43);
    EXPECT_EQ(Key(), -1);
    EXPECT_EQ(code, 0);
}

TEST_F(Guard, IdleCallerIsPutOffAfterThreeMinutes) {
    int64_t start = ClockNow();
    EXPECT_EQ(Key(), -1);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(LastMessage(), "Keyboard input time has expired!");
    EXPECT_GE(Seconds(start), 183);
    EXPECT_LE(Seconds(start), 186);  // includes the 1000 ms pause
}

TEST_F(Guard, AKeyAfter130SecondsIsReturnedAndTheNextWaitStartsAfresh) {
    static int64_t keyAt;
    keyAt = ClockNow() + int64_t{130} * 1000000;
    // The key arrives once the virtual clock has passed 130 seconds.
    SetPortTrace(nullptr);
    struct Body {
        static void Run() {
            while (ClockNow() < keyAt) {
                if (KeyPressed()) break;
            }
            PushKeys("k");
            EXPECT_EQ(GetKey(), 'k');
        }
    };
    EXPECT_EQ(Run(Body::Run), 0);
    int64_t start = ClockNow();
    EXPECT_EQ(Key(), -1);
    EXPECT_GE(Seconds(start), 183);
}

TEST_F(Guard, NoTimeLeftEndsTheCallUnlessAKeyIsWaiting) {
    callerInfo.minutesLeft = 3;
    PushKey(0, 0x40);  // F6: 3 - 5 = -2 minutes left
    EXPECT_EQ(Key(), -1);
    EXPECT_EQ(LastMessage(), "Sorry, your time has expired!");
    EXPECT_EQ(callerInfo.minutesLeft, -2);
    ResetMachine();
    SetKeyboardEnded(false);
    callerInfo.minutesLeft = 0;
    PushKeys("y");
    EXPECT_EQ(Key(), 'y');
}

TEST_F(Guard, RemoteCaller) {
    ConnectCaller(2400);
    CallerTypes(std::string("r\0s", 3));
    PushKeys("L");
    EXPECT_EQ(Key(), 'L') << "a local key wins";
    EXPECT_EQ(Key(), 'r');
    EXPECT_EQ(Key(), 0) << "a NUL from the caller is a key";
    EXPECT_EQ(Key(), 's');
}

// A pass stops looking at the first thing that decides: a waiting key or byte is taken
// without another look at the modem lines (each look is an interrupt point).
TEST_F(Guard, AKeyOrByteIsTakenWithoutAnotherLookAtCarrier) {
    struct Case {
        const char* name;
        const char* localKeys;
        const char* callerBytes;
        int key;
    };
    const Case cases[] = {{"a local key", "L", "", 'L'}, {"the caller's byte", "", "r", 'r'}};
    static int msrReads;
    for (const Case& c : cases) {
        ResetMachine();
        SetKeyboardEnded(false);
        ConnectCaller();
        PushKeys(c.localKeys);
        CallerTypes(c.callerBytes);
        for (int i = 0; i < 8; ++i) InterruptPoint(false);
        msrReads = 0;
        SetPortTrace([](uint16_t port, uint8_t, bool write) {
            if (!write && port == 0x3FE) ++msrReads;
        });
        EXPECT_EQ(Key(), c.key) << c.name;
        SetPortTrace(nullptr);
        EXPECT_EQ(msrReads, 1) << c.name << ": only the carrier test before the wait";
    }
}

TEST_F(Guard, HangUpWhileWaitingEndsTheCallAtOnce) {
    ConnectCaller();
    static int64_t start;
    start = ClockNow();
    static int calls;
    calls = 0;
    // The caller hangs up a few passes into the wait.
    SetPortTrace([](uint16_t port, uint8_t, bool write) {
        if (!write && port == 0x3FE && ++calls == 20) PeerSetCarrier(1, false);
    });
    EXPECT_EQ(Key(), -1);
    SetPortTrace(nullptr);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(LastMessage(), "Loss of Carrier Detected!  Returning to BBS!");
    EXPECT_LT(Seconds(start), 5);
}

TEST_F(Guard, WaitByteTimesOutAndEndsOnCarrierLoss) {
    ConnectCaller();
    int64_t start = ClockNow();
    static int16_t got;
    EXPECT_EQ(Run([] { got = WaitByte(3); }), 0);
    EXPECT_EQ(got, -1);
    EXPECT_NEAR(static_cast<double>(ClockNow() - start) / 1e6, 54.0 / 18.2, 0.2);
    PeerSetCarrier(1, false);
    got = 7;
    EXPECT_EQ(Run([] { got = WaitByte(3); }), 0);
    EXPECT_EQ(got, 7) << "ended without returning";
    EXPECT_EQ(CallerReceived(), "");
}

TEST_F(Guard, DetectAnsi) {
    static bool answer;
    EXPECT_EQ(Run([] { answer = DetectAnsi(); }), 0);
    EXPECT_TRUE(answer) << "a local caller";
    EXPECT_EQ(CallerReceived(), "");

    ConnectCaller();
    CallerTypes("old");
    for (int i = 0; i < 8; ++i) InterruptPoint(false);  // already in the ring: thrown away
    static int probes;
    probes = 0;
    SetPortTrace([](uint16_t port, uint8_t value, bool write) {
        // The terminal answers once the probe's last byte has gone out.
        if (write && port == 0x3F8 && value == '\b' && ++probes == 8) CallerTypes("\x1B[12;40R");
    });
    EXPECT_EQ(Run([] { answer = DetectAnsi(); }), 0);
    SetPortTrace(nullptr);
    EXPECT_TRUE(answer);
    EXPECT_EQ(Visible(CallerReceived()), Visible("\x1B[6n\b \b\b \b\b \b\b \b"));
    EXPECT_FALSE(ByteWaiting()) << "nothing of the answer is left";

    CallerTypes("x");
    ResetMachine();
    ConnectCaller(1200);
    int64_t start = ClockNow();
    EXPECT_EQ(Run([] { answer = DetectAnsi(); }), 0);
    EXPECT_FALSE(answer);
    EXPECT_GE(ClockNow() - start, int64_t{5} * 1000000) << "6 seconds below 2400";
}

// The wait's decision over its whole matrix: every combination of what a pass can see, at
// the boundaries (one idle round short of the limit and at it; the last minute and none),
// is matched by exactly one row.
TEST(GuardDecision, WholeMatrix) {
    constexpr int any = -1;
    struct Row {
        const char* name;
        int localKey, remote, byteWaiting, carrier, idlePastLimit;  // 0, 1 or any
        int idleRounds;                                             // 2, 3 or any
        int timeLeft;                                               // 1, 0 or any
        GuardStep step;
    };
    const Row rows[] = {
        {"a local key wins over everything", 1, any, any, any, any, any, any, GuardStep::SysopKey},
        {"the caller's byte", 0, 1, 1, any, any, any, any, GuardStep::ReturnByte},
        {"carrier lost", 0, 1, 0, 0, any, any, any, GuardStep::EndForCarrier},
        {"remote, a minute idle", 0, 1, 0, 1, 1, any, any, GuardStep::CountIdleRound},
        {"remote, the last idle round", 0, 1, 0, 1, 0, 3, any, GuardStep::EndForIdle},
        {"remote, time up", 0, 1, 0, 1, 0, 2, 0, GuardStep::EndForTime},
        {"remote, nothing yet", 0, 1, 0, 1, 0, 2, 1, GuardStep::KeepWaiting},
        // A local caller's line is not looked at: ring and carrier decide nothing.
        {"local, a minute idle", 0, 0, any, any, 1, any, any, GuardStep::CountIdleRound},
        {"local, the last idle round", 0, 0, any, any, 0, 3, any, GuardStep::EndForIdle},
        {"local, time up", 0, 0, any, any, 0, 2, 0, GuardStep::EndForTime},
        {"local, nothing yet", 0, 0, any, any, 0, 2, 1, GuardStep::KeepWaiting},
    };
    auto fits = [](int field, int value) { return field == any || field == value; };
    for (int combination = 0; combination < 128; ++combination) {
        auto bit = [&](int n) { return (combination >> n) & 1; };
        GuardView seen;
        seen.localKey = bit(0) != 0;
        seen.remote = bit(1) != 0;
        seen.byteWaiting = bit(2) != 0;
        seen.carrier = bit(3) != 0;
        seen.idlePastLimit = bit(4) != 0;
        seen.idleRounds = bit(5) != 0 ? 3 : 2;
        seen.timeLeft = static_cast<int16_t>(bit(6) != 0 ? 0 : 1);
        std::string shown = "key " + std::to_string(bit(0)) + ", remote " + std::to_string(bit(1)) +
                            ", byte " + std::to_string(bit(2)) + ", carrier " +
                            std::to_string(bit(3)) + ", idle minute " + std::to_string(bit(4)) +
                            ", rounds " + std::to_string(seen.idleRounds) + ", time left " +
                            std::to_string(seen.timeLeft);
        int matched = 0;
        for (const Row& r : rows) {
            if (!fits(r.localKey, bit(0)) || !fits(r.remote, bit(1)) ||
                !fits(r.byteWaiting, bit(2)) || !fits(r.carrier, bit(3)) ||
                !fits(r.idlePastLimit, bit(4)) || !fits(r.idleRounds, seen.idleRounds) ||
                !fits(r.timeLeft, seen.timeLeft)) {
                continue;
            }
            ++matched;
            EXPECT_EQ(NextGuardStep(seen), r.step) << r.name << ": " << shown;
        }
        EXPECT_EQ(matched, 1) << shown;
    }
}

TEST(GuardDecision, WhatAPassHasNotLookedAtDecidesNothing) {
    EXPECT_EQ(NextGuardStep(GuardView{}), GuardStep::KeepWaiting);
    GuardView remote;
    remote.remote = true;
    EXPECT_EQ(NextGuardStep(remote), GuardStep::KeepWaiting);
}

}  // namespace
