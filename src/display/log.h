// The activity log VNTREL.LOG and the clock readings and number forms its lines are built of.
#pragma once

#include <cstdint>

#include "platform/text.h"

struct TimeStamp {
    uint16_t year = 0;
    uint16_t month = 0;
    uint16_t day = 0;
    uint16_t dayOfWeek = 0;
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t hundredths = 0;
};

// The last clock reading; refreshed by its users right before each use.
extern TimeStamp timeStamp;

// Appends the line and CR LF, creating the file when there is none; closed after each line.
void WriteLog(const Text& line);
// Decimal, with a "0" in front of a single digit; never shortened (1997 stays 1997).
Text TwoDigits(uint16_t number);

// --- clock readings into timeStamp ---------------------------------------------------------
void ReadDate();
void ReadTime();

// --- the forms built from timeStamp ---------------------------------------------------------
Text TimeWithSeconds();  // 09:05:03
Text DateWithSlashes();  // 03/07/1997
Text DateWithDashes();   // 03-07-1997
Text ShortDate();        // 03/07/97
Text ShortTime();        // 09:05
