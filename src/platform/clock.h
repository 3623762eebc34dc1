// The DOS clock, the BIOS tick word and the millisecond pause, as the door calls them.
#pragma once

#include <cstdint>

#include "platform/model/clock.h"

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

// --- the calendar (pure) -------------------------------------------------------------------
DosDate DateAt(int64_t localMicros);
DosTime TimeAt(int64_t localMicros);

// --- what the door calls (each is an interrupt point) ------------------------------------
// Local time, as a DOS machine's clock keeps it.
DosDate GetDate();
DosTime GetTime();
// The word at 0040:006C: ticks since midnight, low 16 bits.
uint16_t BiosTicks();
// Waits `ms` milliseconds; output is flushed and the terminal kept alive meanwhile.
void Delay(uint32_t ms);
