#include "platform/clock.h"

#include "platform/machine.h"
#include "platform/model/bus.h"

DosDate GetDate() {
    InterruptPoint(false);
    return DateAt(ClockPeek());  // the date moves on at midnight, a whole second
}

DosTime GetTime() {
    InterruptPoint(false);
    return TimeAt(ClockNow());
}

DosTime GetTimeToTheSecond() {
    InterruptPoint(false);
    DosTime time = TimeAt(ClockPeek());
    time.hundredths = 0;
    return time;
}

uint16_t BiosTicks() {
    InterruptPoint(false);
    RefreshTickWord();
    const uint8_t* bios = BiosDataArea();
    return static_cast<uint16_t>(bios[biosTickWord] | bios[biosTickWord + 1] << 8);
}

void Delay(uint32_t ms) {
    int64_t until = ClockNow() + static_cast<int64_t>(ms) * 1000;
    if (ClockIsVirtual()) {
        FlushConsole();
        UseVirtualClock(until);
        return;
    }
    MachineWaitUntil(until);
}

int32_t UtcOffsetMinutes() {
    return static_cast<int32_t>(ClockUtcOffset() / 60);
}

int64_t UtcSeconds() {
    return ClockPeek() / microsPerSecond - ClockUtcOffset();
}
