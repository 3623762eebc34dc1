#include "door/calltime.h"

#include "door/caller.h"
#include "platform/clock.h"

int32_t SecondsOfDay(uint16_t hour, uint16_t minute, uint16_t second) {
    return hour * 3600 + minute * 60 + second;
}

int32_t SecondsNow() {
    // The call's clock counts whole seconds: a wait that reads nothing finer is looked at
    // again at the next second, not at every tick.
    DosTime t = GetTimeToTheSecond();
    return SecondsOfDay(t.hour, t.minute, t.second);
}

int32_t SecondsBetween(int32_t mark, int32_t now) {
    return now >= mark ? now - mark : now + secondsPerDay - mark;
}

int16_t TimeOn() {
    const StartTime& start = callerInfo.startTime;
    int32_t elapsed =
        SecondsBetween(SecondsOfDay(start.hour, start.minute, start.second), SecondsNow());
    return static_cast<int16_t>(elapsed / 60);
}

int16_t TimeLeft() {
    return static_cast<int16_t>(callerInfo.minutesLeft - TimeOn());
}
