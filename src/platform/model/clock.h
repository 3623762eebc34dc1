// The PC's clock: local time from the host (or, in tests, a virtual clock that moves only
// when told), and the date, the time and the BIOS count of ticks that follow from it.
#pragma once

#include <cstdint>

struct DosDate {
    uint16_t year = 0;
    uint16_t month = 0;
    uint16_t day = 0;
    uint16_t dayOfWeek = 0;  // 0 = Sunday, as DOS gives it
};

struct DosTime {
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t hundredths = 0;
};

constexpr int64_t microsPerSecond = 1000000;
constexpr uint32_t ticksPerDay = 1573040;  // the BIOS count at midnight, about 18.2 a second
constexpr int64_t tickMicros = 86400 * microsPerSecond / ticksPerDay;  // about 54.9 ms

// --- the time source ---------------------------------------------------------------------
// Microseconds of local time since 1970-01-01 00:00 (local). A read through ClockNow is one
// finer than the second: whatever reads it may act on the clock at any moment.
int64_t ClockNow();
// The same time, read by the machine itself or to a grain no finer than the second.
int64_t ClockPeek();
// Forgets the reads through ClockNow so far: what is read from here on tells how soon a wait
// can decide anything new (TakeMicrosToClockChange).
void ForgetFineClockReads();
// Tests: the clock stands at `localMicros` and moves only by Delay, waits and Advance.
void UseVirtualClock(int64_t localMicros);
void UseRealClock();
bool ClockIsVirtual();
void AdvanceVirtualClock(int64_t micros);
// Seconds of local time ahead of UTC at the clock's present time: the host's zone, or on the
// virtual clock what the test set (0 unless told).
int64_t ClockUtcOffset();
void SetVirtualUtcOffset(int64_t seconds);

// --- calendar and ticks -------------------------------------------------------------------
// Local microseconds for a calendar date and time (for tests and the virtual clock).
int64_t LocalMicros(int year, int month, int day, int hour, int minute, int second);
// The BIOS tick count at `localMicros`: ticks since midnight.
uint32_t TicksAt(int64_t localMicros);
// How long from `localMicros` until the tick count moves on.
int64_t MicrosToNextTick(int64_t localMicros);
// How long from `localMicros` until the next whole second.
int64_t MicrosToNextSecond(int64_t localMicros);
// How long from now until what was read of the clock since the last take (or
// ForgetFineClockReads) can change: the next tick after a read through ClockNow, or when
// `byTheTick`; else the next whole second, for the time to the second, the date, or no read
// at all. What is read from then on counts afresh.
int64_t TakeMicrosToClockChange(bool byTheTick);
// The date and time DOS gives for `localMicros`.
DosDate DateAt(int64_t localMicros);
DosTime TimeAt(int64_t localMicros);
// Writes the tick count for the clock's present time to 0040:006C (32 bits).
void RefreshTickWord();
