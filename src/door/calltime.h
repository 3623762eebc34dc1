// The clock arithmetic of the call: seconds of the day, spans that run across midnight, and
// the minutes the caller has been on and has left.
#pragma once

#include <cstdint>

constexpr int32_t secondsPerDay = 86400;

// --- seconds of the day -------------------------------------------------------------------
int32_t SecondsOfDay(uint16_t hour, uint16_t minute, uint16_t second);
// The clock's time now as seconds of the day (hundredths dropped).
int32_t SecondsNow();
// From a mark to a later time, both seconds of the day; a clock past midnight counts on.
int32_t SecondsBetween(int32_t mark, int32_t now);

// --- the call -------------------------------------------------------------------------------
// Whole minutes since the door started (across midnight too).
int16_t TimeOn();
// minutesLeft less TimeOn.
int16_t TimeLeft();
