// The drop-file readers. The six text formats share one frame: the file must exist, is
// opened and read line by line, and a read that fails is only remembered, so the reader
// still walks its whole list of lines (getting empty texts and 0) and reports the failure
// once, after closing. PCBOARD.SYS and USERS are files of fixed records and have their own
// steps, with the same kinds of message.
#include "door/dropfiles.h"

#include "door/caller.h"
#include "door/closing.h"
#include "door/config.h"
#include "door/startup.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/notices.h"
#include "platform/textfile.h"

namespace {

bool handleWired = false;  // the drop file read last gave COM1 its caller's descriptor

constexpr uint16_t pcboardRecordSize = 128;
constexpr uint16_t usersRecordSize = 400;

struct DropFileReading {
    TextFile file;
    int readError = dosOk;  // the first failed read; the reads after it read nothing
    uint8_t board[pcboardRecordSize] = {};  // PCBOARD.SYS
    uint8_t user[usersRecordSize] = {};     // the caller's record of USERS
};
DropFileReading reading;

Text InDropDirectory(std::string_view name) {
    Text path = doorConfig.dropFilePath;
    Append(path, name);
    return path;
}

// Messages show the directory upper-cased and the file's name in capitals, whatever case
// the BBS wrote them in.
[[noreturn]] void DropFileError(std::string_view before, std::string_view shownName,
                                std::string_view after) {
    Text message = MakeText(before);
    Append(message, UpperCase(doorConfig.dropFilePath));
    Append(message, shownName);
    Append(message, after);
    Text plain = MakeText(before);
    Append(plain, DropPathAsConfigured(shownName));
    Append(plain, after);
    StartupError(message, plain);
}

// --- the text frame -------------------------------------------------------------------------

void OpenDropFile(std::string_view tested, std::string_view opened, std::string_view shown) {
    handleWired = false;
    reading.readError = dosOk;
    if (!FileExists(InDropDirectory(tested))) DropFileError("ERROR: ", shown, " not found!");
    if (TextOpen(reading.file, InDropDirectory(opened)) != dosOk) {
        DropFileError("ERROR opening file:  ", shown, "!");
    }
}

// A failed close is reported as a failed read: either way the reader's data is not the
// whole file.
void CloseDropFile(std::string_view before, std::string_view shown, std::string_view after) {
    if (CloseAfterReading(reading.file, reading.readError) != dosOk) {
        DropFileError(before, shown, after);
    }
}

Text ReadText() {
    Text value;
    if (reading.readError != dosOk) return value;
    reading.readError = TextReadLine(reading.file, value);
    if (reading.readError != dosOk) value = Text{};
    return value;
}

int32_t ReadNumber() {
    int32_t value = 0;
    if (reading.readError != dosOk) return 0;
    reading.readError = TextReadNumber(reading.file, value);
    if (reading.readError != dosOk) value = 0;
    return value;
}

// Numbers come as 32-bit values; a 16-bit field takes the nearest value it can hold, so a
// security level of 99999 is 32767 rather than whatever the low 16 bits happen to give.
int16_t ReadShortNumber() {
    return ClampToInt16(ReadNumber());
}

void SkipLines(int count) {
    for (int i = 0; i < count && reading.readError == dosOk; ++i) {
        reading.readError = TextSkipLine(reading.file);
    }
}

// CHAIN.TXT as hosts write it today: the seconds left with hundredths ("7199.00"), and "KB"
// on the speed line of a local caller. Elsewhere the number rule stays as it is.
enum class ChainForm : uint8_t { Decimal, SpeedWord };

int32_t ReadChainNumber(ChainForm form) {
    if (reading.readError != dosOk) return 0;
    char token[numberTokenLimit];
    std::size_t length = 0;
    reading.readError = TextReadToken(reading.file, token, length);
    if (reading.readError != dosOk || length == 0) return 0;
    std::string_view seen(token, length);
    std::size_t whole = length;
    if (form == ChainForm::Decimal) {
        // The whole part, when the rest is a point and digits; a hexadecimal number has none.
        std::size_t point = seen.find('.');
        if (point != std::string_view::npos && seen.find('$') == std::string_view::npos &&
            seen.find_first_not_of("0123456789", point + 1) == std::string_view::npos) {
            whole = point;
        }
    }
    int32_t value = 0;
    bool speedWord = form == ChainForm::SpeedWord && seen == "KB";
    if (!speedWord && !ParseNumberToken(token, whole, value)) {
        reading.readError = ioInvalidNumber;
        return 0;
    }
    reading.readError = TextSkipLine(reading.file);
    return reading.readError == dosOk ? value : 0;
}

// The port's digit is the fourth character of a name such as "COM2:". Any other character
// there gives 0, and so does a line too short to have a fourth character: no port.
int16_t PortFromName(const Text& line) {
    if (line.length < 4) return 0;
    char c = line[3];
    return c >= '0' && c <= '9' ? static_cast<int16_t>(c - '0') : int16_t{0};
}

// A whole text as a number: anything else, such as an empty line or the word a BBS writes
// for a local call, is 0.
int32_t NumberOrZero(const Text& text) {
    int32_t value = 0;
    return ParseNumberToken(text.data, text.length, value) ? value : 0;
}

// --- fixed records ----------------------------------------------------------------------------

Text Field(const uint8_t* record, std::size_t offset, std::size_t length) {
    Text t = MakeText(std::string_view(reinterpret_cast<const char*>(record) + offset, length));
    TrimBlanks(t);
    return t;
}

uint16_t Word(const uint8_t* record, std::size_t offset) {
    return static_cast<uint16_t>(record[offset] | record[offset + 1] << 8);
}

}  // namespace

bool FileExists(const Text& path) {
    if (path.Empty()) return false;
    DosFile file;
    if (FileOpen(file, path, FileMode::Read) != dosOk) return false;
    return FileClose(file) == dosOk;
}

void TrimBlanks(Text& text) {
    std::size_t start = 0;
    while (start < text.length && text[start] == ' ') ++start;
    std::size_t end = text.length;
    while (end > start && text[end - 1] == ' ') --end;
    text = MakeText(text.View().substr(start, end - start));
}

// --- DOOR.SYS -------------------------------------------------------------------------------

void ReadDoorSys() {
    CallerInfo& c = callerInfo;
    OpenDropFile("door.sys", "door.sys", "DOOR.SYS");
    c.comPort = PortFromName(ReadText());  // 1
    if (c.comPort != 0) {
        c.baudRate = ReadNumber();  // 2
    } else {
        // A local caller's speed line may hold anything, even a word: it is not looked at.
        SkipLines(1);
        c.baudRate = 0;
    }
    SkipLines(1);
    c.node = ReadShortNumber();  // 4
    SkipLines(5);
    c.userName = ReadText();  // 10
    c.location = ReadText();
    c.phone = ReadText();
    SkipLines(2);
    c.securityLevel = ReadShortNumber();  // 15
    SkipLines(3);
    c.minutesLeft = ReadShortNumber();  // 19
    c.ansi = ReadText() == "GR";
    SkipLines(15);
    c.alias = ReadText();  // 36, only in the long form
    SkipLines(1);
    if (ReadText() == "Y") c.errorCorrected = true;  // 38
    CloseDropFile("ERROR: Could not read from file: ", "DOOR.SYS", "");
}

// --- DORINFO1.DEF ---------------------------------------------------------------------------

void ReadDorinfo1Def() {
    CallerInfo& c = callerInfo;
    OpenDropFile("dorinfo1.def", "dorinfo1.def", "DORINFO1.DEF");
    SkipLines(3);
    c.comPort = PortFromName(ReadText());  // 4
    // "38400 BAUD,N,8,1": only the leading token counts.
    c.baudRate = ReadNumber();
    SkipLines(1);
    Text first = ReadText();  // 7
    Text last = ReadText();
    // A caller known by one name has an empty last-name line: the name then ends in a blank.
    c.userName = first;
    Append(c.userName, ' ');
    Append(c.userName, last);
    c.alias = c.userName;
    c.location = ReadText();  // 9
    c.ansi = ReadText() == "1";
    c.securityLevel = ReadShortNumber();  // 11
    c.minutesLeft = ReadShortNumber();
    CloseDropFile("ERROR reading from file: ", "DORINFO1.DEF", "");
}

// --- CALLINFO.BBS ---------------------------------------------------------------------------

void ReadCallinfoBbs() {
    // The speed line holds a code, not a speed; code 5 is a local caller. Codes 6 (38400) and
    // 7 (any other speed) are what hosts write for every telnet caller: without a speed such
    // a caller would count as local and see nothing.
    constexpr int32_t speedOfCode[] = {2400, 300, 1200, 9600, 19200, 0, 38400, 38400};
    CallerInfo& c = callerInfo;
    OpenDropFile("callinfo.bbs", "callinfo.bbs", "CALLINFO.BBS");
    c.userName = ReadText();  // 1
    c.alias = c.userName;
    // An empty line is code 0; a code beyond the table leaves the speed as it was.
    int32_t code = NumberOrZero(ReadText());
    if (code >= 0 && code < static_cast<int32_t>(std::size(speedOfCode))) {
        c.baudRate = speedOfCode[code];
    }
    c.location = ReadText();  // 3
    c.securityLevel = ReadShortNumber();
    c.minutesLeft = ReadShortNumber();  // 5
    c.ansi = ReadText() == "COLOR";
    SkipLines(10);
    c.phone = ReadText();  // 17
    SkipLines(11);
    c.comPort = PortFromName(ReadText());  // 29
    SkipLines(3);
    if (ReadText() != "Normal Connection") c.errorCorrected = true;  // 33
    SkipLines(1);
    c.node = ReadShortNumber();  // 35
    CloseDropFile("ERROR reading from file: ", "CALLINFO.BBS", "!");
}

// --- SFDOORS.DAT ----------------------------------------------------------------------------

void ReadSfdoorsDat() {
    CallerInfo& c = callerInfo;
    OpenDropFile("sfdoors.dat", "sfdoors.dat", "SFDOORS.DAT");
    SkipLines(1);
    c.userName = ReadText();  // 2
    c.alias = c.userName;
    SkipLines(2);
    c.baudRate = ReadNumber();  // 5
    c.comPort = ReadShortNumber();
    c.minutesLeft = ReadShortNumber();  // 7
    SkipLines(2);
    c.ansi = ReadText() == "TRUE";  // 10
    c.securityLevel = ReadShortNumber();
    SkipLines(9);
    if (ReadText() == "TRUE") c.errorCorrected = true;  // 21
    SkipLines(2);
    c.node = ReadShortNumber();  // 24
    CloseDropFile("ERROR reading from file: ", "SFDOORS.DAT", "!");
}

// --- PCBOARD.SYS and USERS ----------------------------------------------------------------

void ReadPcboardSys() {
    // Both files must be there before either is opened.
    if (!FileExists(InDropDirectory("pcboard.sys"))) {
        DropFileError("ERROR: ", "PCBOARD.SYS", " not found!");
    }
    if (!FileExists(InDropDirectory("USERS"))) DropFileError("ERROR: ", "USERS", " not found!");

    DosFile file;
    if (FileOpen(file, InDropDirectory("pcboard.sys"), FileMode::Read, pcboardRecordSize) !=
        dosOk) {
        DropFileError("ERROR opening file:  ", "PCBOARD.SYS", "!");
    }
    if (CloseAfterReading(file, FileRead(file, reading.board, pcboardRecordSize)) != dosOk) {
        DropFileError("ERROR reading from file: ", "PCBOARD.SYS", "!");
    }

    // The record number counts from 1, so 0 names no record. The index is kept in 32 bits:
    // records past the 32768th are reached too.
    uint16_t record = Word(reading.board, 23);
    if (FileOpen(file, InDropDirectory("users"), FileMode::Read, usersRecordSize) != dosOk) {
        DropFileError("ERROR opening file:  ", "USERS", "!");
    }
    int error = record == 0 ? ioDiskRead : FileSeekRecord(file, uint32_t{record} - 1);
    if (error == dosOk) error = FileRead(file, reading.user, usersRecordSize);
    if (CloseAfterReading(file, error) != dosOk) {
        DropFileError("ERROR reading from file: ", "USERS", "!");
    }

    CallerInfo& c = callerInfo;
    const uint8_t* board = reading.board;
    c.errorCorrected = board[10] == '1';
    c.ansi = board[11] == 'Y';
    c.baudRate = NumberOrZero(Field(board, 18, 5));
    c.userName = Field(board, 84, 25);
    c.alias = c.userName;
    c.minutesLeft = static_cast<int16_t>(Word(board, 109));
    c.node = board[111];
    // The port's digit as a number; a byte that is no digit stays as far off as it is and
    // so opens no port.
    c.comPort = static_cast<int16_t>(board[125] - '0');
    c.location = Field(reading.user, 25, 24);
    c.phone = Field(reading.user, 61, 13);
    c.securityLevel = reading.user[107];
}

// --- CHAIN.TXT ------------------------------------------------------------------------------

void ReadChainTxt() {
    CallerInfo& c = callerInfo;
    OpenDropFile("CHAIN.TXT", "CHAIN.TXT", "CHAIN.TXT");
    SkipLines(1);
    c.alias = ReadText();  // 2
    c.userName = ReadText();
    SkipLines(7);
    c.securityLevel = ReadShortNumber();  // 11
    SkipLines(2);
    c.ansi = ReadText() == "1";  // 14
    SkipLines(1);
    // Seconds, not minutes: divided while still 32 bits wide, so a day's 86400 seconds are
    // 1440 minutes; only the minutes are then fitted to the field.
    c.minutesLeft = ClampToInt16(ReadChainNumber(ChainForm::Decimal) / 60);  // 16
    SkipLines(3);
    c.baudRate = ReadChainNumber(ChainForm::SpeedWord);  // 20
    c.comPort = ReadShortNumber();
    CloseDropFile("ERROR reading from file: ", "CHAIN.TXT", "!");
}

// --- TRIBBS.SYS -----------------------------------------------------------------------------

void ReadTribbsSys() {
    CallerInfo& c = callerInfo;
    OpenDropFile("tribbs.sys", "TRIBBS.SYS", "TRIBBS.SYS");
    SkipLines(1);
    c.userName = ReadText();  // 2
    SkipLines(1);
    c.securityLevel = ReadShortNumber();  // 4
    SkipLines(1);
    c.ansi = ReadText() == "Y";  // 6
    c.minutesLeft = ReadShortNumber();
    SkipLines(3);
    c.node = ReadShortNumber();  // 11
    c.comPort = ReadShortNumber();
    c.baudRate = ReadNumber();  // 13
    SkipLines(2);
    if (ReadText() == "Y") c.errorCorrected = true;  // 16
    SkipLines(2);
    c.alias = ReadText();  // 19
    CloseDropFile("ERROR reading from file: ", "TRIBBS.SYS", "!");
}

// --- DOOR32.SYS -----------------------------------------------------------------------------

void ReadDoor32Sys() {
    // Comm type 0 is a local caller, or on Linux hosts one whose line the sysop gives the door
    // on its command line; 1 and 2 come with the caller's descriptor in the handle line.
    constexpr int32_t localCommType = 0;
    constexpr int32_t noHandle = -1;
    constexpr int32_t firstAnsiEmulation = 1;  // ANSI, AVATAR, RIP, and the most graphics
    constexpr int32_t lastAnsiEmulation = 4;
    constexpr int32_t liveCallerSpeed = 38400;
    CallerInfo& c = callerInfo;
    OpenDropFile("door32.sys", "door32.sys", "DOOR32.SYS");
    int32_t commType = ReadNumber();  // 1
    int32_t handle = ReadNumber();
    int32_t speed = ReadNumber();  // 3
    SkipLines(2);
    c.userName = ReadText();  // 6
    c.alias = ReadText();
    c.securityLevel = ReadShortNumber();  // 8
    // Some hosts write seconds here, some a token figure: taken as written, clamped. The
    // door's own idle and time guards are what protect the node.
    c.minutesLeft = ReadShortNumber();
    int32_t emulation = ReadNumber();  // 10
    c.ansi = emulation >= firstAnsiEmulation && emulation <= lastAnsiEmulation;
    c.node = ReadShortNumber();  // 11
    CloseDropFile("ERROR reading from file: ", "DOOR32.SYS", "!");

    // A caller on a line gets a speed: written as 0, the caller would count as local and be
    // sent nothing.
    int32_t lineSpeed = speed > 0 ? speed : liveCallerSpeed;
    if (ComPortWiredByOption(1)) {
        // The sysop's wiring wins: under Linux hosts that write comm type 0 for every caller
        // it is the only word of where the caller is. A handle named all the same (a host
        // that relays a stdio door's caller still names its socket) is left alone, and the
        // log says which line the door took.
        if (commType != localCommType && handle > noHandle) {
            Text notice = MakeText("DOOR32.SYS names the caller's descriptor ");
            Append(notice, NumberText(handle));
            Append(notice, "; the door takes the line its command line gives COM1 instead.");
            PostMachineNotice(notice);
        }
        c.comPort = 1;
        c.baudRate = lineSpeed;
        return;
    }
    if (commType == localCommType || handle <= noHandle) {
        c.comPort = 0;
        c.baudRate = 0;
        return;
    }
    // The handle is the only way to the caller. One that is no open socket or terminal would
    // leave the caller before a silent door: the door ends as on a file it cannot read, and
    // the BBS has the node back at once.
    if (!WireInheritedLine(1, handle))
        DropFileError("ERROR reading from file: ", "DOOR32.SYS", "!");
    handleWired = true;
    c.comPort = 1;
    c.baudRate = lineSpeed;
}

bool DropFileWiredTheLine() {
    return handleWired;
}
