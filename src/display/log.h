// The activity log VNTREL.LOG and the clock readings and number forms its lines are built of.
#pragma once

#include <cstddef>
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
// The most lines one block holds: a saved post's eight.
constexpr std::size_t logBlockLines = 8;
// Appends the lines, each with CR LF, in one write: other nodes writing at the same moment
// put their lines before or after the block, never inside it. Lines past logBlockLines are
// not written.
void WriteLogLines(const Text* lines, std::size_t count);
// As WriteLogLines, but a failure is given back (its DOS error number) rather than ending the
// program: for the lines that tell of an ending already under way.
int WriteLogLinesQuietly(const Text* lines, std::size_t count);
// Whether a write to the log is what failed: then nothing more is written there.
bool LogFailed();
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

// --- why a call ends --------------------------------------------------------------------------
// The endings the door decides on its own, before the caller leaves: the exit line is then
// followed by the reason, so the log tells a hang-up from a crash.
enum class CallEnd : uint8_t {
    Undecided,  // the caller left, or the ending has no line of its own
    CarrierLost,
    TimeExpired,
    IdleExpired,
    EndedBySysop,
};
// The first reason noted stands: a signal or another limit met while the ending's message
// is shown does not change why the call ended.
void NoteCallEnd(CallEnd why);
CallEnd NotedCallEnd();
// The reason's log line ("  Carrier lost."); empty for Undecided.
Text CallEndLine(CallEnd why);
// Tests: no ending noted, as at program start.
void ResetCallEnd();
