// The clock on its own: local microseconds to the DOS date, time and tick count, and the
// virtual clock tests run on. No pump, no interrupt points.
#include "platform/model/clock.h"

#include <gtest/gtest.h>

namespace {

TEST(Clock, CalendarDatesTimesAndTicks) {
    struct Case {
        int year, month, day, hour, minute, second;
        uint16_t dayOfWeek;  // 0 = Sunday
        uint32_t ticks;      // the BIOS count since midnight
    };
    const Case cases[] = {
        {1970, 1, 1, 0, 0, 0, 4, 0},             // the epoch, a Thursday
        {1969, 12, 31, 23, 59, 59, 3, 1573021},  // before it: the day still starts at midnight
        {1997, 3, 7, 9, 5, 3, 5, 595406},
        {2000, 2, 29, 12, 0, 0, 2, 786520},  // a leap day in a year divisible by 400
        {2100, 3, 1, 6, 30, 0, 1, 426031},   // 2100 has no 29 February
        {2005, 12, 31, 23, 59, 59, 6, 1573021},
        {1980, 1, 1, 0, 0, 1, 2, 18},
    };
    for (const Case& c : cases) {
        int64_t at = LocalMicros(c.year, c.month, c.day, c.hour, c.minute, c.second);
        DosDate date = DateAt(at);
        DosTime time = TimeAt(at);
        SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day << " " << c.hour
                                        << ":" << c.minute << ":" << c.second);
        EXPECT_EQ(date.year, c.year);
        EXPECT_EQ(date.month, c.month);
        EXPECT_EQ(date.day, c.day);
        EXPECT_EQ(date.dayOfWeek, c.dayOfWeek);
        EXPECT_EQ(time.hour, c.hour);
        EXPECT_EQ(time.minute, c.minute);
        EXPECT_EQ(time.second, c.second);
        EXPECT_EQ(time.hundredths, 0);
        EXPECT_EQ(TicksAt(at), c.ticks);
    }
    EXPECT_EQ(LocalMicros(1970, 1, 2, 0, 0, 0), int64_t{86400} * microsPerSecond);
    EXPECT_EQ(TimeAt(LocalMicros(1997, 3, 7, 9, 5, 3) + 987654).hundredths, 98);
}

TEST(Clock, TheVirtualClockMovesOnlyWhenTold) {
    int64_t start = LocalMicros(1997, 3, 7, 9, 5, 3);
    UseVirtualClock(start);
    EXPECT_TRUE(ClockIsVirtual());
    EXPECT_EQ(ClockNow(), start);
    int64_t wait = MicrosToNextTick(start);
    EXPECT_GT(wait, 0);
    EXPECT_LE(wait, tickMicros);
    EXPECT_EQ(ClockNow(), start) << "a look at the clock moves nothing";
    AdvanceVirtualClock(wait);
    EXPECT_EQ(ClockNow(), start + wait);
    EXPECT_EQ(MicrosToNextTick(ClockNow()), tickMicros) << "standing on a tick, a whole one left";
    UseRealClock();
    EXPECT_FALSE(ClockIsVirtual());
}

}  // namespace
