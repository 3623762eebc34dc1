// The DOS clock, the BIOS tick word and the millisecond pause, as the door calls them.
#pragma once

#include <cstdint>

#include "platform/model/clock.h"

// --- what the door calls (each is an interrupt point) ------------------------------------
// Local time, as a DOS machine's clock keeps it.
DosDate GetDate();
DosTime GetTime();
// The same to the second, hundredths 0: a door that waits on the clock only through this (and
// GetDate) lets the machine sleep until the next second rather than the next tick.
DosTime GetTimeToTheSecond();
// The word at 0040:006C: ticks since midnight, low 16 bits.
uint16_t BiosTicks();
// Waits `ms` milliseconds; output is flushed and the terminal kept alive meanwhile.
void Delay(uint32_t ms);
// Minutes of local time ahead of UTC, now (negative west of Greenwich).
int32_t UtcOffsetMinutes();
// Seconds since 1970-01-01 00:00 UTC.
int64_t UtcSeconds();
