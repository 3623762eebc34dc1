// The clock arithmetic of the call on the virtual clock: minutes on and left, across
// midnight too.
#include "door/calltime.h"

#include "door/caller.h"
#include "platform/clock.h"
#include "support/fixture.h"

namespace {

// The virtual clock and the caller's start time are set to the same moment, the clock is moved on,
// and TimeOn and TimeLeft are read. The second test checks the seconds arithmetic without a clock.
class CallTime : public DoorTest {};

TEST_F(CallTime, TimeOnAndTimeLeft) {
    struct Case {
        const char* name;
        uint16_t hour, minute, second;  // the door started, and the clock stood, here
        int64_t secondsLater;
        int16_t minutesLeft;
        int16_t timeOn, timeLeft;
    };
    // Only full minutes count, and the time left is not held at zero: 60 less 61 gives -1.
    const Case cases[] = {
        {"61 minutes of an hour's call", 20, 0, 0, int64_t{61} * 60, 60, 61, -1},
        {"59 seconds are no minute", 23, 59, 30, 59, 60, 0, 60},
        {"a door started at 23:59:30 has been on one minute at 00:00:30", 23, 59, 30, 60, 60, 1,
         59},
    };
    for (const Case& c : cases) {
        UseVirtualClock(LocalMicros(1997, 3, 7, c.hour, c.minute, c.second));
        callerInfo.startTime = StartTime{c.hour, c.minute, c.second};
        callerInfo.minutesLeft = c.minutesLeft;
        AdvanceVirtualClock(c.secondsLater * 1000000);
        EXPECT_EQ(TimeOn(), c.timeOn) << c.name;
        EXPECT_EQ(TimeLeft(), c.timeLeft) << c.name;
    }
}

TEST(SecondsOfTheDay, SpansRunOnPastMidnight) {
    EXPECT_EQ(SecondsOfDay(23, 59, 59), secondsPerDay - 1);
    EXPECT_EQ(SecondsBetween(SecondsOfDay(9, 5, 3), SecondsOfDay(9, 6, 3)), 60);
    // Past midnight the plain difference is negative, 30 - 86370 = -86340, and one day of 86400
    // seconds brings it to 60.
    EXPECT_EQ(SecondsBetween(SecondsOfDay(23, 59, 30), SecondsOfDay(0, 0, 30)), 60);
    // Equal times are no time at all, not a whole day.
    EXPECT_EQ(SecondsBetween(5, 5), 0);
}

}  // namespace
