// Guarded key input on the virtual clock: keys from both sides, the idle and time limits,
// carrier, the sysop's keys, and the ANSI probe.
#include "control/guard.h"

#include "door/caller.h"
#include "link/serial.h"
#include "display/status.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/host/line.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "support/fixture.h"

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

TEST_F(Guard, TimeAcrossMidnight) {
    UseVirtualClock(LocalMicros(1997, 3, 7, 23, 59, 30));
    callerInfo.startTime = StartTime{23, 59, 30};
    AdvanceVirtualClock(int64_t{60} * 1000000);
    EXPECT_EQ(TimeOn(), 1);
    EXPECT_EQ(TimeLeft(), 59);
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

}  // namespace
