// OUTSB to a port that hands its writes on: the same bytes, in the same hand-overs to the line
// as far as no interrupt point between them would do its round, and the round at the very
// write it comes at one by one.
#include "platform/pc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/model/pic.h"
#include "support/fixture.h"

namespace {

constexpr uint16_t dataPort = 0x300;
std::string handedOn;
std::vector<std::size_t> handOvers;  // the bytes of each hand-over
int handedTo = 0;
int countdownAtFirst = 0;  // pointsBeforeRound as the first hand-over came
std::string kept;          // what the port's own writer took

void ManyBytes(int to, const uint8_t* values, std::size_t count) {
    if (handOvers.empty()) countdownAtFirst = pointsBeforeRound;
    handedTo = to;
    handedOn.append(reinterpret_cast<const char*>(values), count);
    handOvers.push_back(count);
}

class PortString : public DoorTest {
  protected:
    void SetUp() override {
        DoorTest::SetUp();
        MapPorts(
            dataPort, dataPort + 7, [](uint16_t) -> uint8_t { return 0; },
            [](uint16_t, uint8_t value) { kept += static_cast<char>(value); });
    }
    void TearDown() override {
        UnmapPorts(dataPort, dataPort + 7);
        pointAttention = 0;
        SetIrqLine(4, false);
        DoorTest::TearDown();
    }
};

TEST_F(PortString, HandsOnTogetherUntilTheRoundAndWriteByWriteFromThere) {
    const std::string text = "0123456789";
    const std::vector<std::size_t> oneByOne(10, 1);
    struct Case {
        const char* what;
        int countdown;  // pointsBeforeRound before the string
        bool attention;
        bool interruptLatched;
        bool handsOn;
        std::vector<std::size_t> handOvers;
    };
    const Case cases[] = {
        {"the round far off: all at once", 100, false, false, true, {10}},
        {"the round due at the last write", 10, false, false, true, {9, 1}},
        // In test mode every point after a round does one too.
        {"the round due at the sixth write", 6, false, false, true, {5, 1, 1, 1, 1, 1}},
        {"the round due at the next write", 1, false, false, true, oneByOne},
        {"a signal came", 100, true, false, true, oneByOne},
        {"an interrupt is latched", 100, false, true, true, oneByOne},
        {"the port keeps its writes", 100, false, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        handedOn.clear();
        handOvers.clear();
        kept.clear();
        handedTo = 0;
        if (c.handsOn) {
            HoldPassOn(dataPort, ManyBytes, 3);
        } else {
            DropPassOn(dataPort);
        }
        if (c.interruptLatched) SetIrqLine(4, true);
        pointAttention = c.attention ? 1 : 0;
        pointsBeforeRound = c.countdown;
        uint64_t activity = pointActivity;
        PortOutString(dataPort, reinterpret_cast<const uint8_t*>(text.data()), text.size());
        EXPECT_EQ(handOvers, c.handOvers);
        EXPECT_EQ(handedOn + kept, text);
        if (!c.handOvers.empty()) {
            EXPECT_EQ(handedTo, 3);
            // One by one, each write counts a point down and the round comes at the write
            // it was due at: the first hand-over leaves it for the next write.
            if (c.handOvers[0] > 1) {
                EXPECT_EQ(countdownAtFirst, c.countdown - static_cast<int>(c.handOvers[0]));
            }
        }
        if (c.handOvers.size() == 1) {
            EXPECT_EQ(pointsBeforeRound, c.countdown - 10);
        }
        EXPECT_GE(pointActivity - activity, text.size()) << "each write notes activity";
        pointAttention = 0;
        SetIrqLine(4, false);
    }
}

}  // namespace
