#include "platform/model/clock.h"

#include <sys/time.h>

#include <chrono>
#include <ctime>

#include "platform/model/bus.h"

namespace {

constexpr int64_t microsPerDay = 86400 * microsPerSecond;

struct Clock {
    bool isVirtual = false;
    int64_t virtualNow = 0;
    int64_t offset = 0;  // seconds of local time ahead of UTC
    int64_t virtualOffset = 0;
    time_t offsetUntil = 0;  // when to look the offset up again
    bool fineRead = false;   // ClockNow called since ForgetFineClockReads
};
Clock clockState;

// Microseconds since the midnight that began the day of `localMicros`.
int64_t MicrosOfDay(int64_t localMicros) {
    using namespace std::chrono;
    local_time<microseconds> at{microseconds{localMicros}};
    return (at - floor<days>(at)).count();
}

}  // namespace

int64_t ClockNow() {
    clockState.fineRead = true;
    return ClockPeek();
}

void ForgetFineClockReads() {
    clockState.fineRead = false;
}

int64_t ClockPeek() {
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
    return (static_cast<int64_t>(now.tv_sec) + clockState.offset) * microsPerSecond + now.tv_usec;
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

int64_t ClockUtcOffset() {
    if (clockState.isVirtual) return clockState.virtualOffset;
    ClockPeek();  // looks the offset up when it is due
    return clockState.offset;
}

void SetVirtualUtcOffset(int64_t seconds) {
    clockState.virtualOffset = seconds;
}

int64_t LocalMicros(int year, int month, int day, int hour, int minute, int second) {
    using namespace std::chrono;
    local_days date{std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)} /
                    std::chrono::day{static_cast<unsigned>(day)}};
    auto at = date + hours{hour} + minutes{minute} + seconds{second};
    return duration_cast<microseconds>(at.time_since_epoch()).count();
}

uint32_t TicksAt(int64_t localMicros) {
    return static_cast<uint32_t>(MicrosOfDay(localMicros) * ticksPerDay / microsPerDay);
}

int64_t MicrosToNextTick(int64_t localMicros) {
    return tickMicros - localMicros % tickMicros;
}

int64_t MicrosToNextSecond(int64_t localMicros) {
    return microsPerSecond - localMicros % microsPerSecond;
}

int64_t TakeMicrosToClockChange(bool byTheTick) {
    int64_t now = ClockPeek();
    bool tick = byTheTick || clockState.fineRead;
    clockState.fineRead = false;
    return tick ? MicrosToNextTick(now) : MicrosToNextSecond(now);
}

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

void RefreshTickWord() {
    uint32_t ticks = TicksAt(ClockNow());
    uint8_t* bios = BiosDataArea();
    for (int i = 0; i < 4; ++i) bios[biosTickWord + i] = static_cast<uint8_t>(ticks >> (8 * i));
}
