// A run of port writes handed on at once: the same bytes and interrupt points as writing them
// one by one, and none at all where something would have happened between two of them.
#include "platform/pc.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/model/cpu.h"
#include "platform/model/pic.h"
#include "support/fixture.h"

namespace {

constexpr uint16_t dataPort = 0x300;
std::string handedOn;
int handedTo = 0;

void ManyBytes(int to, const uint8_t* values, std::size_t count) {
    handedTo = to;
    handedOn.append(reinterpret_cast<const char*>(values), count);
}

class PortRun : public DoorTest {
  protected:
    void SetUp() override {
        DoorTest::SetUp();
        handedOn.clear();
        handedTo = 0;
        MapPorts(
            dataPort, dataPort + 7, [](uint16_t) -> uint8_t { return 0; },
            [](uint16_t, uint8_t) {});
        HoldPassOn(dataPort, ManyBytes, 3);
    }
    void TearDown() override {
        UnmapPorts(dataPort, dataPort + 7);
        pointAttention = 0;
        SetIrqLine(4, false);
        EnableInterrupts();
        DoorTest::TearDown();
    }
};

TEST_F(PortRun, GoesUntilTheNextRoundWouldComeAndNotWhereAnythingWouldHappen) {
    const uint8_t text[] = "0123456789";
    struct Case {
        const char* what;
        int countdown;  // pointsBeforeRound before the run
        bool attention;
        bool interruptLatched;
        bool interruptsOff;
        bool handsOn;
        std::size_t written;
    };
    const Case cases[] = {
        {"the round far off: every byte", 100, false, false, false, true, 10},
        {"the round due after five bytes' accesses", 27, false, false, false, true, 5},
        {"the round due at the last access of the fifth", 26, false, false, false, true, 5},
        {"the round due at the next access", 1, false, false, false, true, 0},
        {"a signal came", 100, true, false, false, true, 0},
        {"an interrupt is latched", 100, false, true, false, true, 0},
        {"interrupts are off", 100, false, false, true, true, 0},
        {"the port keeps its writes", 100, false, false, false, false, 0},
    };
    for (const Case& c : cases) {
        handedOn.clear();
        if (!c.handsOn) DropPassOn(dataPort);
        if (c.interruptLatched) SetIrqLine(4, true);
        if (c.interruptsOff) DisableInterrupts();
        pointAttention = c.attention ? 1 : 0;
        pointsBeforeRound = c.countdown;
        uint64_t activity = pointActivity;
        std::size_t n = PortOutRun(dataPort, text, 10, 5, 2);
        EXPECT_EQ(n, c.written) << c.what;
        EXPECT_EQ(handedOn, std::string(reinterpret_cast<const char*>(text), c.written)) << c.what;
        if (n > 0) {
            EXPECT_EQ(handedTo, 3) << c.what;
        }
        // One by one, each byte's five accesses would each have counted one point down and
        // its two writes noted activity; the round stays at the access it was due at.
        EXPECT_EQ(pointsBeforeRound, c.countdown - 5 * static_cast<int>(n)) << c.what;
        EXPECT_GE(pointsBeforeRound, 1) << c.what;
        EXPECT_EQ(pointActivity - activity, 2 * n) << c.what;
        pointAttention = 0;
        SetIrqLine(4, false);
        EnableInterrupts();
        HoldPassOn(dataPort, ManyBytes, 3);
    }
}

TEST_F(PortRun, ReadsAndWritesTheBusAnswersByItself) {
    uint8_t value = 0;
    EXPECT_FALSE(PortReadHeld(dataPort + 4, value));
    HoldPortRead(dataPort + 4, 0x0B);
    ASSERT_TRUE(PortReadHeld(dataPort + 4, value));
    EXPECT_EQ(value, 0x0B);
    EXPECT_FALSE(PortWriteQuiet(dataPort + 4, 0x0B));
    HoldQuietWrite(dataPort + 4, 0x0B);
    EXPECT_TRUE(PortWriteQuiet(dataPort + 4, 0x0B));
    EXPECT_FALSE(PortWriteQuiet(dataPort + 4, 0x0A));
    // A trace sees every access: the bus answers nothing by itself then.
    SetPortTrace([](uint16_t, uint8_t, bool) {});
    EXPECT_FALSE(PortReadHeld(dataPort + 4, value));
    EXPECT_FALSE(PortWriteQuiet(dataPort + 4, 0x0B));
    EXPECT_EQ(PortOutRun(dataPort, &value, 1, 5, 2), 0u);
    SetPortTrace(nullptr);
}

}  // namespace
