#include "platform/clock.h"

#include <sys/time.h>

#include <ctime>

#include "platform/machine.h"

uint8_t* BiosDataArea();  // console.cpp

namespace {

constexpr int64_t microsPerSecond = 1000000;
constexpr int64_t microsPerDay = 86400 * microsPerSecond;

struct Clock {
    bool isVirtual = false;
    int64_t virtualNow = 0;
    int64_t offset = 0;       // seconds of local time ahead of UTC
    time_t offsetUntil = 0;   // when to look the offset up again
};
Clock clockState;

struct Civil {
    int year, month, day;
};

// Days since 1970-01-01 -> calendar date (proleptic Gregorian).
Civil CivilFromDays(int64_t days) {
    days += 719468;
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    int64_t dayOfEra = days - era * 146097;
    int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    int64_t mp = (5 * dayOfYear + 2) / 153;
    int day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    int year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
    return {year, month, day};
}

int64_t DaysFromCivil(int year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    int64_t yearOfEra = year - era * 400;
    int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

int64_t FloorDiv(int64_t a, int64_t b) {
    return a / b - (a % b < 0 ? 1 : 0);
}

}  // namespace

int64_t ClockNow() {
    if (clockState.isVirtual) return clockState.virtualNow;
    timeval now{};
    gettimeofday(&now, nullptr);
    // The offset of local time is looked up once a minute, not at every reading: the door
    // reads the clock for every byte it sends. Offsets change on whole minutes at most.
    if (now.tv_sec >= clockState.offsetUntil) {
        tm local{};
        time_t seconds = now.tv_sec;
        localtime_r(&seconds, &local);
        clockState.offset = local.tm_gmtoff;
        clockState.offsetUntil = now.tv_sec - now.tv_sec % 60 + 60;
    }
    return (static_cast<int64_t>(now.tv_sec) + clockState.offset) * microsPerSecond +
           now.tv_usec;
}

void UseVirtualClock(int64_t localMicros) {
    clockState.isVirtual = true;
    clockState.virtualNow = localMicros;
}

void UseRealClock() {
    clockState.isVirtual = false;
}
bool ClockIsVirtual() {
    return clockState.isVirtual;
}
void AdvanceVirtualClock(int64_t micros) {
    clockState.virtualNow += micros;
}

int64_t LocalMicros(int year, int month, int day, int hour, int minute, int second) {
    return (DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second) *
           microsPerSecond;
}

DosDate GetDate() {
    InterruptPoint(false);
    int64_t days = FloorDiv(ClockNow(), microsPerDay);
    Civil c = CivilFromDays(days);
    return DosDate{static_cast<uint16_t>(c.year), static_cast<uint16_t>(c.month),
                   static_cast<uint16_t>(c.day),
                   static_cast<uint16_t>(((days % 7) + 11) % 7)};  // 1970-01-01 was a Thursday
}

DosTime GetTime() {
    InterruptPoint(false);
    int64_t now = ClockNow();
    int64_t ofDay = now - FloorDiv(now, microsPerDay) * microsPerDay;
    int64_t seconds = ofDay / microsPerSecond;
    return DosTime{static_cast<uint16_t>(seconds / 3600), static_cast<uint16_t>(seconds / 60 % 60),
                   static_cast<uint16_t>(seconds % 60),
                   static_cast<uint16_t>(ofDay % microsPerSecond / 10000)};
}

// 0040:006C holds the ticks since midnight as a 32-bit count.
void RefreshTickWord() {
    int64_t now = ClockNow();
    int64_t ofDay = now - FloorDiv(now, microsPerDay) * microsPerDay;
    auto ticks = static_cast<uint32_t>(ofDay * ticksPerDay / microsPerDay);
    uint8_t* bios = BiosDataArea();
    for (int i = 0; i < 4; ++i) bios[0x6C + i] = static_cast<uint8_t>(ticks >> (8 * i));
}

uint16_t BiosTicks() {
    InterruptPoint(false);
    RefreshTickWord();
    const uint8_t* bios = BiosDataArea();
    return static_cast<uint16_t>(bios[0x6C] | bios[0x6D] << 8);
}

void MachineWaitUntil(int64_t localMicros);  // machine.cpp

void Delay(uint32_t ms) {
    int64_t until = ClockNow() + static_cast<int64_t>(ms) * 1000;
    if (clockState.isVirtual) {
        FlushConsole();
        clockState.virtualNow = until;
        return;
    }
    MachineWaitUntil(until);
}
