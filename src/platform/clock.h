// The DOS clock, the BIOS tick word and the millisecond pause; real, or virtual in tests.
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

constexpr uint32_t ticksPerDay = 1573040;  // the BIOS count at midnight, about 18.2 a second

// Local time, as a DOS machine's clock keeps it. Each read is an interrupt point.
DosDate GetDate();
DosTime GetTime();
// The word at 0040:006C: ticks since midnight, low 16 bits.
uint16_t BiosTicks();
// Waits `ms` milliseconds; output is flushed and the terminal kept alive meanwhile.
void Delay(uint32_t ms);

// --- the clock behind them --------------------------------------------------------------
// Microseconds of local time since 1970-01-01 00:00 (local).
int64_t ClockNow();
// Tests: the clock stands at `localMicros` and moves only by Delay, waits and Advance.
void UseVirtualClock(int64_t localMicros);
void UseRealClock();
bool ClockIsVirtual();
void AdvanceVirtualClock(int64_t micros);
// Local microseconds for a calendar date and time (for tests and the virtual clock).
int64_t LocalMicros(int year, int month, int day, int hour, int minute, int second);
