#include "display/log.h"

#include <charconv>
#include <iterator>

#include "platform/clock.h"
#include "platform/dos.h"
#include "platform/halt.h"
#include "platform/notices.h"

TimeStamp timeStamp;

namespace {

CallEnd notedEnd = CallEnd::Undecided;

// Both numbers go through TwoDigits, so 9 and 5 with a colon become 09:05.
Text Joined(uint16_t a, char separator, uint16_t b) {
    Text t = TwoDigits(a);
    Append(t, separator);
    Append(t, TwoDigits(b));
    return t;
}

Text Date(char separator, const Text& year) {
    Text t = Joined(timeStamp.month, separator, timeStamp.day);
    Append(t, separator);
    Append(t, year);
    return t;
}

// A line and its CR LF at the end of `bytes`.
void PutLine(char* bytes, std::size_t& size, const Text& line) {
    for (std::size_t i = 0; i < line.length; ++i) bytes[size++] = line[i];
    bytes[size++] = '\r';
    bytes[size++] = '\n';
}

}  // namespace

void WriteLog(const Text& line) {
    WriteLogLines(&line, 1);
}

void WriteLogLines(const Text* lines, std::size_t count) {
    static const Text logName = MakeText("VNTREL.LOG");
    // Built whole before the file is touched: one write, with O_APPEND, lands as one piece.
    // What the machine had to tell since the last write follows the lines, as a visit's own
    // lines do: two blanks in front.
    char bytes[(logBlockLines + machineNoticeLimit) * (textCapacity + 2)];
    std::size_t size = 0;
    for (std::size_t n = 0; n < count && n < logBlockLines; ++n) PutLine(bytes, size, lines[n]);
    std::size_t notices = MachineNoticeCount();
    for (std::size_t n = 0; n < notices; ++n) {
        Text line = MakeText("  ");
        Append(line, MachineNotice(n));
        PutLine(bytes, size, line);
    }
    DosFile log;
    SearchRec found;
    if (FindFirst(logName, faAnyFile, found) == dosOk) {
        IoCheck(FileAppend(log, logName));
    } else {
        // Not a truncating create: another node may have made the file since the search.
        IoCheck(FileAppendCreating(log, logName));
    }
    IoCheck(FileWrite(log, bytes, size));
    IoCheck(FileClose(log));
    ClearMachineNotices();
}

Text TwoDigits(uint16_t number) {
    // A "0" in front, then the digits; the "0" is kept only before a single digit.
    char digits[1 + 5] = {'0'};
    // The largest 16-bit number, 65535, has five digits and just fits behind the leading zero; no
    // terminator is written, so the end pointer carries the length.
    char* end = std::to_chars(digits + 1, std::end(digits), number).ptr;
    // For 7 the end lies two characters in, so the text starts at the zero and gives 07; for 12 it
    // lies three in, and the zero is skipped.
    const char* start = end - digits == 2 ? digits : digits + 1;
    return MakeText(std::string_view(start, static_cast<std::size_t>(end - start)));
}

void ReadDate() {
    DosDate d = GetDate();
    timeStamp.year = d.year;
    timeStamp.month = d.month;
    timeStamp.day = d.day;
    timeStamp.dayOfWeek = d.dayOfWeek;
}

void ReadTime() {
    DosTime t = GetTime();
    timeStamp.hour = t.hour;
    timeStamp.minute = t.minute;
    timeStamp.second = t.second;
    timeStamp.hundredths = t.hundredths;
}

Text TimeWithSeconds() {
    Text t = Joined(timeStamp.hour, ':', timeStamp.minute);
    Append(t, ':');
    Append(t, TwoDigits(timeStamp.second));
    return t;
}

Text DateWithSlashes() {
    return Date('/', TwoDigits(timeStamp.year));
}
Text DateWithDashes() {
    return Date('-', TwoDigits(timeStamp.year));
}

Text ShortDate() {
    // Characters 3 and 4 of the year's digits: 97 of 1997, nothing of a year below 100.
    Text year = TwoDigits(timeStamp.year);
    Text shortYear;
    // The year 2005 gives 05; the length test ends the loop early when the year has fewer than
    // four characters.
    for (std::size_t i = 2; i < 4 && i < year.length; ++i) Append(shortYear, year[i]);
    return Date('/', shortYear);
}

Text ShortTime() {
    return Joined(timeStamp.hour, ':', timeStamp.minute);
}

void NoteCallEnd(CallEnd why) {
    // If the carrier drops and a time limit is met afterwards, CarrierLost stays.
    if (notedEnd == CallEnd::Undecided) notedEnd = why;
}

CallEnd NotedCallEnd() {
    return notedEnd;
}

Text CallEndLine(CallEnd why) {
    switch (why) {
        case CallEnd::CarrierLost:
            return MakeText("  Carrier lost.");
        case CallEnd::TimeExpired:
            return MakeText("  Time expired.");
        case CallEnd::IdleExpired:
            return MakeText("  Idle time expired.");
        case CallEnd::EndedBySysop:
            return MakeText("  Ended by the sysop.");
        case CallEnd::Undecided:
            break;
    }
    return Text{};
}

void ResetCallEnd() {
    notedEnd = CallEnd::Undecided;
}
