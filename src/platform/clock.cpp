#include "platform/clock.h"

#include <chrono>

#include "platform/machine.h"
#include "platform/model/bus.h"

DosDate DateAt(int64_t localMicros) {
    using namespace std::chrono;
    local_days day = floor<days>(local_time<microseconds>{microseconds{localMicros}});
    year_month_day date{day};
    return DosDate{static_cast<uint16_t>(static_cast<int>(date.year())),
                   static_cast<uint16_t>(static_cast<unsigned>(date.month())),
                   static_cast<uint16_t>(static_cast<unsigned>(date.day())),
                   static_cast<uint16_t>(weekday{day}.c_encoding())};
}

DosTime TimeAt(int64_t localMicros) {
    using namespace std::chrono;
    hh_mm_ss<microseconds> time{microseconds{MicrosOfDay(localMicros)}};
    return DosTime{static_cast<uint16_t>(time.hours().count()),
                   static_cast<uint16_t>(time.minutes().count()),
                   static_cast<uint16_t>(time.seconds().count()),
                   static_cast<uint16_t>(time.subseconds().count() / 10000)};
}

DosDate GetDate() {
    InterruptPoint(false);
    return DateAt(ClockNow());
}

DosTime GetTime() {
    InterruptPoint(false);
    return TimeAt(ClockNow());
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
