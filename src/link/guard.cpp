#include "link/guard.h"

#include "door/caller.h"
#include "platform/clock.h"

namespace {

constexpr int32_t secondsPerDay = 86400;

int32_t SecondsOfDay(uint16_t hour, uint16_t minute, uint16_t second) {
    return hour * 3600 + minute * 60 + second;
}

// From a mark to now, both seconds of the day; a clock past midnight counts on.
int32_t Elapsed(int32_t mark, int32_t now) {
    return now >= mark ? now - mark : now + secondsPerDay - mark;
}

}  // namespace

int16_t TimeOn() {
    DosTime now = GetTime();
    const StartTime& start = callerInfo.startTime;
    int32_t elapsed = Elapsed(SecondsOfDay(start.hour, start.minute, start.second),
                              SecondsOfDay(now.hour, now.minute, now.second));
    return static_cast<int16_t>(elapsed / 60);
}

int16_t TimeLeft() {
    return static_cast<int16_t>(callerInfo.minutesLeft - TimeOn());
}
