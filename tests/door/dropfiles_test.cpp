// The drop-file readers: one table per format, a file per row, written the way BBSes write
// them today; then the failures every reader shares.
#include "door/dropfiles.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <sstream>

#include "door/caller.h"
#include "door/config.h"
#include "door/logon.h"
#include "platform/console.h"
#include "platform/host/syscalls.h"
#include "support/fixture.h"

namespace {

const std::string bullet = "\xFE ";

// What a reader should leave in CallerInfo; the defaults are the record's initial values.
struct Caller {
    std::string userName = {};
    std::string location = {};
    std::string phone = {};
    bool ansi = true;
    int securityLevel = 0;
    int32_t baudRate = 0;
    int minutesLeft = 60;
    std::string alias = {};
    bool errorCorrected = false;
    int node = 1;
    int comPort = 0;
};

// Every field, one per line, so a mismatch shows which.
std::string Describe(const CallerInfo& c) {
    auto text = [](const Text& t) { return "'" + Visible(std::string(t.View())) + "'"; };
    std::ostringstream s;
    s << "userName " << text(c.userName) << "\nfirstName " << text(c.firstName) << "\ndoorTitle "
      << text(c.doorTitle) << "\nlocation " << text(c.location) << "\nphone " << text(c.phone)
      << "\nansi " << c.ansi << "\nsecurityLevel " << c.securityLevel << "\nbaudRate " << c.baudRate
      << "\nminutesLeft " << c.minutesLeft << "\nalias " << text(c.alias) << "\nerrorCorrected "
      << c.errorCorrected << "\nnode " << c.node << "\ncomPort " << c.comPort << "\nirq " << c.irq
      << "\nstartTime " << c.startTime.hour << ":" << c.startTime.minute << ":"
      << c.startTime.second;
    return s.str();
}

std::string Describe(const Caller& e) {
    CallerInfo c;  // firstName, doorTitle, irq and startTime are no reader's to set
    c.userName = MakeText(e.userName);
    c.location = MakeText(e.location);
    c.phone = MakeText(e.phone);
    c.ansi = e.ansi;
    c.securityLevel = static_cast<int16_t>(e.securityLevel);
    c.baudRate = e.baudRate;
    c.minutesLeft = static_cast<int16_t>(e.minutesLeft);
    c.alias = MakeText(e.alias);
    c.errorCorrected = e.errorCorrected;
    c.node = static_cast<int16_t>(e.node);
    c.comPort = static_cast<int16_t>(e.comPort);
    return Describe(c);
}

using Lines = std::vector<std::string>;

// The lines with some of them (numbered from 1) replaced.
Lines With(Lines lines, std::initializer_list<std::pair<int, std::string>> changes) {
    for (const auto& [number, text] : changes) {
        lines.at(static_cast<std::size_t>(number - 1)) = text;
    }
    return lines;
}

std::string Join(const Lines& lines, const std::string& end = "\r\n") {
    std::string s;
    for (const std::string& line : lines) s += line + end;
    return s;
}

struct DiskFile {
    std::string name;  // as the BBS spelled it on disk
    std::string bytes;
};

struct Row {
    const char* name;
    std::vector<DiskFile> files;
    Caller caller = {};        // what the reader fills, when it returns
    std::string message = {};  // or the start-up error it ends with, after the bullet
};

class DropFiles : public DoorTest {
  protected:
    // A fresh machine and an empty drop directory bbs\node1\, with `files` in it.
    void Prepare(const std::vector<DiskFile>& files) {
        ResetMachine();
        std::filesystem::remove_all(directory / "bbs");
        std::filesystem::create_directories(directory / "bbs" / "node1");
        for (const DiskFile& f : files) WriteFile("bbs/node1/" + f.name, f.bytes);
        doorConfig.dropFilePath = MakeText("bbs\\node1\\");
    }

    // The start-up error on the first row ("" when none), and whether the bell rang.
    static std::string Message(bool& bell) {
        TakeConsoleChanges(bell);
        std::string row = ScreenRow(1);
        row.erase(row.find_last_not_of(' ') + 1);
        if (row.empty()) return "";
        return row.compare(0, bullet.size(), bullet) == 0 ? row.substr(bullet.size())
                                                          : "no bullet: " + row;
    }

    // Runs the reader for every row: the whole caller record when it returns, else its
    // message, two bells and exit code 0. The files are never changed.
    void Check(void (*reader)(), const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            Prepare(row.files);
            int code = Run(reader);
            bool bell = false;
            std::string message = Message(bell);
            EXPECT_EQ(code, 0) << row.name;
            EXPECT_EQ(message, row.message) << row.name;
            EXPECT_EQ(bell, !row.message.empty()) << row.name;
            if (row.message.empty()) {
                EXPECT_EQ(Describe(callerInfo), Describe(row.caller)) << row.name;
            }
            for (const DiskFile& f : row.files) {
                EXPECT_TRUE(ReadFile("bbs/node1/" + f.name) == f.bytes)
                    << row.name << ": " << f.name << " was changed";
            }
        }
    }
};

// --- DOOR.SYS -------------------------------------------------------------------------------

// A telnet caller on a present-day BBS: the 52-line form, the first 31 lines being the
// short form.
const Lines doorSys = {
    "COM1:",
    "38400",
    "8",
    "2",
    "38400",
    "Y",
    "Y",
    "Y",
    "Y",
    "Tobias Wren",  // 10
    "Harbour Town, ME",
    "207-555-0134",
    "207-555-0199",
    "",
    "110",
    "42",  // 16 times on
    "03/07/97",
    "2700",
    "45",
    "GR",
    "23",
    "N",
    "1,2,3",
    "1",
    "12/31/99",
    "17",
    "Z",
    "3",
    "12",
    "0",
    "9999",  // 31: the end of the short form
    "01/01/63",
    "C:\\BBS\\MAIN\\",
    "C:\\BBS\\GEN\\",
    "Mara Quill",
    "Lantern",  // 36
    "00:00",
    "Y",
    "N",
    "Y",
    "7",
    "0",
    "03/07/97",
    "09:05",
    "08:30",
    "32767",
    "0",
    "240",
    "1024",
    "Back from the sea",
    "0",
    "5",
};
const Lines doorSysShort(doorSys.begin(), doorSys.begin() + 31);

const Caller doorSysCaller = {
    .userName = "Tobias Wren",
    .location = "Harbour Town, ME",
    .phone = "207-555-0134",
    .ansi = true,
    .securityLevel = 110,
    .baudRate = 38400,
    .minutesLeft = 45,
    .alias = "Lantern",
    .errorCorrected = true,
    .node = 2,
    .comPort = 1,
};

Caller WithoutAlias(Caller c) {
    c.alias = "";
    c.errorCorrected = false;
    return c;
}

// The same caller logged on at the BBS's own console: no speed and no port.
Caller Local(Caller c) {
    c.baudRate = 0;
    c.comPort = 0;
    return c;
}

// ... and, as most formats write a local logon, without ANSI or error correction either.
Caller PlainLocal(Caller c) {
    c = Local(c);
    c.ansi = false;
    c.errorCorrected = false;
    return c;
}

TEST_F(DropFiles, DoorSys) {
    Caller local = Local(WithoutAlias(doorSysCaller));
    Caller noColon = doorSysCaller;
    noColon.userName = "Tobias Wren ";
    noColon.ansi = false;
    noColon.errorCorrected = false;
    Caller shortLine1 = doorSysCaller;
    shortLine1.comPort = 0;
    shortLine1.baudRate = 0;
    shortLine1.ansi = false;
    Caller clamped = doorSysCaller;
    clamped.node = 32767;
    clamped.securityLevel = 32767;
    clamped.minutesLeft = -32768;
    Caller longName = doorSysCaller;
    longName.userName = std::string(255, 'x');
    Caller cutShort = {.userName = "Tobias Wren",
                       .location = "Harbour Town, ME",
                       .phone = "207-55",
                       .ansi = false,
                       .baudRate = 38400,
                       .minutesLeft = 0,
                       .node = 2,
                       .comPort = 1};
    Caller empty = {.ansi = false, .minutesLeft = 0, .node = 0};
    std::string cut = Join(doorSys);
    cut.resize(cut.find("207-555-0134") + 6);

    Check(ReadDoorSys,
          {
              {"52 lines, a telnet caller on COM1: at 38400",
               {{"DOOR.SYS", Join(doorSys)}},
               doorSysCaller},
              {"31 lines, a local caller on COM0: with a word for the speed, LF line ends",
               {{"door.sys", Join(With(doorSysShort, {{1, "COM0:"}, {2, "Local"}}), "\n")}},
               local},
              {"COM1 without a colon; trailing blanks stay, so \"GR \" is no ANSI",
               {{"DOOR.SYS",
                 Join(With(doorSys, {{1, "COM1"}, {10, "Tobias Wren "}, {20, "GR "}, {38, "N"}}))}},
               noColon},
              {"a port line shorter than four characters is no port; gr is no ANSI",
               {{"DOOR.SYS", Join(With(doorSys, {{1, "CO"}, {2, "fast"}, {20, "gr"}}))}},
               shortLine1},
              {"numbers beyond 16 bits are clamped to the field",
               {{"DOOR.SYS", Join(With(doorSys, {{4, "70000"}, {15, "99999"}, {19, "-40000"}}))}},
               clamped},
              {"a 1 MB name line is cut at 255; the lines after it still count",
               {{"DOOR.SYS", Join(With(doorSys, {{10, std::string(1 << 20, 'x')}}))}},
               longName},
              {"cut short in line 12: the rest reads empty and 0", {{"DOOR.SYS", cut}}, cutShort},
              {"empty", {{"DOOR.SYS", ""}}, empty},
              {"an empty line 15 takes the level from line 16, then reads GR as the minutes",
               {{"DOOR.SYS", Join(With(doorSys, {{15, ""}}))}},
               {},
               "ERROR: Could not read from file: BBS\\NODE1\\DOOR.SYS"},
          });
}

// --- DORINFO1.DEF ---------------------------------------------------------------------------

const Lines dorinfo = {
    "HARBOUR LIGHTS BBS",
    "MARA",
    "QUILL",
    "COM1",
    "38400 BAUD,N,8,1",
    "0",
    "TOBIAS",
    "WREN",
    "HARBOUR TOWN, ME",
    "1",
    "50",
    "55",
    "-1",
};

TEST_F(DropFiles, Dorinfo1Def) {
    const Caller remote = {.userName = "TOBIAS WREN",
                           .location = "HARBOUR TOWN, ME",
                           .securityLevel = 50,
                           .baudRate = 38400,
                           .minutesLeft = 55,
                           .alias = "TOBIAS WREN",
                           .comPort = 1};
    Caller oneName = remote;
    oneName.userName = oneName.alias = "LANTERN ";
    Caller local = PlainLocal(remote);
    Caller cutShort = {.userName = "TOBIAS WREN",
                       .ansi = false,
                       .baudRate = 38400,
                       .minutesLeft = 0,
                       .alias = "TOBIAS WREN",
                       .comPort = 1};

    Check(
        ReadDorinfo1Def,
        {
            {"a remote caller at 38400 BAUD,N,8,1", {{"DORINFO1.DEF", Join(dorinfo)}}, remote},
            {"a one-word name leaves the last-name line empty; lower-case name, LF line ends",
             {{"dorinfo1.def", Join(With(dorinfo, {{7, "LANTERN"}, {8, ""}}), "\n")}},
             oneName},
            {"local: COM0 at 0 BAUD; graphics 2 is no ANSI",
             {{"DORINFO1.DEF", Join(With(dorinfo, {{4, "COM0"}, {5, "0 BAUD,N,8,1"}, {10, "2"}}))}},
             local},
            {"cut short after the last name",
             {{"DORINFO1.DEF", Join(Lines(dorinfo.begin(), dorinfo.begin() + 8))}},
             cutShort},
            {"2400BAUD without a blank is no number",
             {{"DORINFO1.DEF", Join(With(dorinfo, {{5, "2400BAUD,N,8,1"}}))}},
             {},
             "ERROR reading from file: BBS\\NODE1\\DORINFO1.DEF"},
        });
}

// --- CALLINFO.BBS ---------------------------------------------------------------------------

const Lines callinfo = {
    "TOBIAS WREN",
    "3",
    "HARBOUR TOWN, ME",
    "60",
    "30",
    "COLOR",
    "SECRET",
    "117",
    "0",
    "09:05",
    "09:05 03/07/97",
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
    "0",
    "999",
    "0",
    "9999",
    "207-555-0134",  // 17
    "03/07/97 09:05",
    "NOVICE",
    "ALL",
    "01/01/97",
    "3",
    "0",
    "0",
    "0",
    "0",
    "0",
    "00:00",
    "COM1",  // 29
    "38400",
    "FALSE",
    "TRUE",
    "Normal Connection",
    "03/07/97 09:05",
    "2",  // 35
    "1",
};

TEST_F(DropFiles, CallinfoBbs) {
    const Caller remote = {.userName = "TOBIAS WREN",
                           .location = "HARBOUR TOWN, ME",
                           .phone = "207-555-0134",
                           .securityLevel = 60,
                           .baudRate = 9600,
                           .minutesLeft = 30,
                           .alias = "TOBIAS WREN",
                           .node = 2,
                           .comPort = 1};
    Caller local = remote;
    local.baudRate = 0;  // the port still opens: only the speed makes a caller local
    local.errorCorrected = true;
    Caller code0 = remote;
    code0.baudRate = 2400;
    code0.ansi = false;
    code0.comPort = 0;
    // Codes 6 and 7 are what hosts write for every telnet caller: 38400, so the caller is
    // served on the line; a code past them still leaves the speed as it was.
    Caller telnet = remote;
    telnet.baudRate = 38400;
    Caller code8 = remote;
    code8.baudRate = 0;
    Caller empty = {
        .ansi = false, .baudRate = 2400, .minutesLeft = 0, .errorCorrected = true, .node = 0};

    Check(ReadCallinfoBbs,
          {
              {"code 3 is 9600, a normal connection", {{"CALLINFO.BBS", Join(callinfo)}}, remote},
              {"code 5 is local even with COM1 on line 29; an error-correcting connection",
               {{"callinfo.bbs",
                 Join(With(callinfo, {{2, "5"}, {33, "MNP/V42BIS Connection"}}), "\n")}},
               local},
              {"an empty speed line is code 0, 2400; MONO is no ANSI; no digit fourth is no port",
               {{"CALLINFO.BBS", Join(With(callinfo, {{2, ""}, {6, "MONO"}, {29, "LOCAL"}}))}},
               code0},
              {"code 6, a telnet caller, is 38400",
               {{"CALLINFO.BBS", Join(With(callinfo, {{2, "6"}}), "\n")}},
               telnet},
              {"code 7, any other speed, is 38400 too",
               {{"CALLINFO.BBS", Join(With(callinfo, {{2, "7"}}))}},
               telnet},
              {"code 8 leaves the speed as it was",
               {{"CALLINFO.BBS", Join(With(callinfo, {{2, "8"}}))}},
               code8},
              {"empty: code 0, and no connection line is no normal connection",
               {{"CALLINFO.BBS", ""}},
               empty},
              {"a word for the security level",
               {{"CALLINFO.BBS", Join(With(callinfo, {{4, "high"}}))}},
               {},
               "ERROR reading from file: BBS\\NODE1\\CALLINFO.BBS!"},
          });
}

// --- SFDOORS.DAT ----------------------------------------------------------------------------

const Lines sfdoors = {
    "17",   "TOBIAS WREN", "SECRET", "TOBIAS", "38400", "1", "45", "32703", "C:\\BBS\\",
    "TRUE",  // 10
    "60",   "0",           "0",      "60",     "0",     "0", "0",  "0",     "FALSE",     "FALSE",
    "TRUE",  // 21
    "0",    "0",
    "3",  // 24
    "0",
};

TEST_F(DropFiles, SfdoorsDat) {
    const Caller remote = {.userName = "TOBIAS WREN",
                           .securityLevel = 60,
                           .baudRate = 38400,
                           .minutesLeft = 45,
                           .alias = "TOBIAS WREN",
                           .errorCorrected = true,
                           .node = 3,
                           .comPort = 1};
    Caller local = PlainLocal(remote);
    Caller cutShort = {.userName = "TOBIAS WREN",
                       .ansi = false,
                       .baudRate = 38400,
                       .minutesLeft = 45,
                       .alias = "TOBIAS WREN",
                       .node = 0,
                       .comPort = 1};
    std::string cut = Join(sfdoors);
    cut.resize(cut.find("TRUE") + 2);

    Check(ReadSfdoorsDat,
          {
              {"remote on COM1, ANSI, error-corrected", {{"SFDOORS.DAT", Join(sfdoors)}}, remote},
              {"local on port 0; true in lower case is no ANSI; LF line ends",
               {{"sfdoors.dat",
                 Join(With(sfdoors, {{5, "0"}, {6, "0"}, {10, "true"}, {21, "FALSE"}}), "\n")}},
               local},
              {"cut short in line 10", {{"SFDOORS.DAT", cut}}, cutShort},
              {"a word for the speed",
               {{"SFDOORS.DAT", Join(With(sfdoors, {{5, "Local"}}))}},
               {},
               "ERROR reading from file: BBS\\NODE1\\SFDOORS.DAT!"},
          });
}

// --- PCBOARD.SYS and USERS ---------------------------------------------------------------

void Put(std::string& record, std::size_t offset, const std::string& bytes) {
    record.replace(offset, bytes.size(), bytes);
}

void PutWord(std::string& record, std::size_t offset, uint16_t value) {
    Put(record, offset, {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)});
}

std::string Padded(const std::string& s, std::size_t width) {
    return s + std::string(width - s.size(), ' ');
}

struct Board {
    std::string errorCorrected = "-1";  // bytes 9-10, "-1" or " 0"
    char graphics = 'Y';
    std::string speed = "38400";
    uint16_t record = 2;
    std::string name = "  TOBIAS WREN";
    uint16_t minutes = 300;  // low byte first, so the high byte counts too
    uint8_t node = 200;
    char port = '1';
};

// PCBOARD.SYS as the BBS writes it: flags as "-1" and " 0", speeds as text, numbers binary.
std::string PcboardSys(const Board& b) {
    std::string r(128, ' ');
    Put(r, 0, "-1 0 0-1 ");
    Put(r, 9, b.errorCorrected);
    r[11] = b.graphics;
    r[12] = 'A';
    Put(r, 13, "38400");
    Put(r, 18, b.speed);
    PutWord(r, 23, b.record);
    Put(r, 25, Padded("TOBIAS", 15));
    Put(r, 40, Padded("SECRET", 12));
    PutWord(r, 52, 545);
    PutWord(r, 54, 0);
    Put(r, 56, "09:05");
    PutWord(r, 61, 60);
    PutWord(r, 63, 1024);
    r[65] = 0;
    Put(r, 84, Padded(b.name, 25));
    PutWord(r, 109, b.minutes);
    r[111] = static_cast<char>(b.node);
    Put(r, 112, "00:00 0 0");
    Put(r, 121, std::string(4, '\0'));
    r[125] = b.port;
    return r;
}

std::string UserRecord(const std::string& name, const std::string& city, const std::string& phone,
                       uint8_t security) {
    std::string r(400, '\0');
    Put(r, 0, Padded(name, 25));
    Put(r, 25, Padded(city, 24));
    Put(r, 49, Padded("SECRET", 12));
    Put(r, 61, Padded(phone, 13));
    Put(r, 74, Padded("207-555-0199", 13));
    Put(r, 87, "97030709:05NZ");
    r[107] = static_cast<char>(security);
    return r;
}

const std::string users = UserRecord("MARA QUILL", "HARBOUR TOWN, ME", "207-555-0100", 110) +
                          UserRecord("TOBIAS WREN", "  SEAL COVE, ME", " 207-555-0134", 180) +
                          UserRecord("ISOLDE FENN", "OWLS HEAD, ME", "207-555-0177", 20);

TEST_F(DropFiles, PcboardSys) {
    const Caller remote = {.userName = "TOBIAS WREN",
                           .location = "SEAL COVE, ME",
                           .phone = "207-555-0134",
                           .securityLevel = 180,
                           .baudRate = 38400,
                           .minutesLeft = 300,
                           .alias = "TOBIAS WREN",
                           .errorCorrected = true,
                           .node = 200,
                           .comPort = 1};
    Caller local = PlainLocal(remote);
    Caller oddPort = remote;
    oddPort.baudRate = 9600;
    oddPort.comPort = 'A' - '0';
    oddPort.minutesLeft = -1;
    Caller lastOfMany = remote;  // the name is PCBOARD.SYS's; USERS gives the rest
    lastOfMany.location = "OWLS HEAD, ME";
    lastOfMany.phone = "207-555-0177";
    lastOfMany.securityLevel = 20;
    // Record 40000 of a large USERS file: beyond the signed 16-bit range.
    std::string manyUsers(std::size_t{39999} * 400, '\0');
    manyUsers += UserRecord("ISOLDE FENN", "OWLS HEAD, ME", "207-555-0177", 20);
    const std::string usersRead = "ERROR reading from file: BBS\\NODE1\\USERS!";

    Check(ReadPcboardSys,
          {
              {"remote at 38400; blanks around the name, city and phone are trimmed",
               {{"PCBOARD.SYS", PcboardSys({})}, {"USERS", users}},
               remote},
              {"local: a word for the speed, the port digit 0, no ANSI; lower-case names",
               {{"pcboard.sys",
                 PcboardSys(
                     {.errorCorrected = " 0", .graphics = 'N', .speed = "Local", .port = '0'})},
                {"users", users}},
               local},
              {"a speed of a blank and digits; a port byte that is no digit; minutes FFFFh",
               {{"PCBOARD.SYS", PcboardSys({.speed = " 9600", .minutes = 0xFFFF, .port = 'A'})},
                {"USERS", users}},
               oddPort},
              {"record 40000",
               {{"PCBOARD.SYS", PcboardSys({.record = 40000})}, {"USERS", manyUsers}},
               lastOfMany},
              {"record 0 names no caller",
               {{"PCBOARD.SYS", PcboardSys({.record = 0})}, {"USERS", users}},
               {},
               usersRead},
              {"a record past the end of USERS",
               {{"PCBOARD.SYS", PcboardSys({.record = 4})}, {"USERS", users}},
               {},
               usersRead},
              {"the caller's record cut short",
               {{"PCBOARD.SYS", PcboardSys({.record = 3})}, {"USERS", users.substr(0, 1000)}},
               {},
               usersRead},
              {"PCBOARD.SYS shorter than its record",
               {{"PCBOARD.SYS", PcboardSys({}).substr(0, 127)}, {"USERS", users}},
               {},
               "ERROR reading from file: BBS\\NODE1\\PCBOARD.SYS!"},
              {"USERS missing, though PCBOARD.SYS is there",
               {{"PCBOARD.SYS", PcboardSys({})}},
               {},
               "ERROR: BBS\\NODE1\\USERS not found!"},
          });
}

TEST(DropFileFields, TrimBlanksCutsBlanksOnlyAtBothEnds) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"  TOBIAS WREN  ", "TOBIAS WREN"},
        {"    ", ""},
        {"", ""},
        {std::string(" \0x\t ", 5), std::string("\0x\t", 3)},
    };
    for (const Case& c : cases) {
        Text t = MakeText(c.in);
        TrimBlanks(t);
        EXPECT_EQ(std::string(t.View()), c.out) << Visible(c.in);
    }
}

// --- CHAIN.TXT ------------------------------------------------------------------------------

const Lines chain = {
    "17",
    "LANTERN",
    "Tobias Wren",
    "",
    "34",
    "M",
    "0",
    "03/07/97",
    "80",
    "25",
    "60",  // 11
    "0",
    "0",
    "1",
    "1",
    "5400",  // 16: seconds
    "C:\\WWIV\\GFILES\\",
    "C:\\WWIV\\DATA\\",
    "970307.LOG",
    "38400",  // 20
    "1",
    "Harbour Lights BBS",
    "Mara Quill",
    "33903",
    "0",
    "0",
    "0",
    "0",
    "0",
    "0",
    "8N1",
};

TEST_F(DropFiles, ChainTxt) {
    const Caller remote = {.userName = "Tobias Wren",
                           .securityLevel = 60,
                           .baudRate = 38400,
                           .minutesLeft = 90,
                           .alias = "LANTERN",
                           .comPort = 1};
    Caller local = PlainLocal(remote);
    local.minutesLeft = 0;
    Caller day = remote;
    day.minutesLeft = 1440;
    Caller clamped = remote;
    clamped.minutesLeft = 32767;
    Caller hundredths = remote;  // the whole seconds count, the hundredths dropped
    hundredths.minutesLeft = 119;
    Caller partMinute = remote;
    partMinute.minutesLeft = 45;
    Caller kb = Local(remote);  // "KB" for a local caller's speed is 0
    kb.comPort = 0;

    Check(ReadChainTxt,
          {
              {"5400 seconds are 90 minutes; the alias comes from line 2",
               {{"CHAIN.TXT", Join(chain)}},
               remote},
              {"59 seconds are 0 minutes; local on port 0 without ANSI; lower-case name, LF",
               {{"chain.txt",
                 Join(With(chain, {{14, "0"}, {16, "59"}, {20, "0"}, {21, "0"}}), "\n")}},
               local},
              {"86400 seconds are divided before they meet the 16-bit field",
               {{"CHAIN.TXT", Join(With(chain, {{16, "86400"}}))}},
               day},
              {"3000000 seconds are 50000 minutes, clamped to the field",
               {{"CHAIN.TXT", Join(With(chain, {{16, "3000000"}}))}},
               clamped},
              {"seconds with hundredths, 7199.00: 119 minutes; LF line ends",
               {{"CHAIN.TXT", Join(With(chain, {{16, "7199.00"}}), "\n")}},
               hundredths},
              {"2712.46 seconds: 45 minutes",
               {{"CHAIN.TXT", Join(With(chain, {{16, "2712.46"}}))}},
               partMinute},
              {"KB on the speed line of a local caller is 0",
               {{"CHAIN.TXT", Join(With(chain, {{20, "KB"}, {21, "0"}}))}},
               kb},
              {"a word for the speed",
               {{"CHAIN.TXT", Join(With(chain, {{20, "TELNET"}}))}},
               {},
               "ERROR reading from file: BBS\\NODE1\\CHAIN.TXT!"},
              {"a decimal speed is still no number: the whole part is the seconds' only",
               {{"CHAIN.TXT", Join(With(chain, {{20, "38400.00"}}))}},
               {},
               "ERROR reading from file: BBS\\NODE1\\CHAIN.TXT!"},
              {"KB for the seconds is no number",
               {{"CHAIN.TXT", Join(With(chain, {{16, "KB"}}))}},
               {},
               "ERROR reading from file: BBS\\NODE1\\CHAIN.TXT!"},
              {"seconds with a second point are no number",
               {{"CHAIN.TXT", Join(With(chain, {{16, "7199.00.5"}}))}},
               {},
               "ERROR reading from file: BBS\\NODE1\\CHAIN.TXT!"},
              {"hexadecimal with hundredths is no number",
               {{"CHAIN.TXT", Join(With(chain, {{16, "$1C1F.00"}}))}},
               {},
               "ERROR reading from file: BBS\\NODE1\\CHAIN.TXT!"},
          });
}

// --- TRIBBS.SYS -----------------------------------------------------------------------------

const Lines tribbs = {
    "17",
    "Tobias Wren",
    "SECRET",
    "60",
    "N",
    "Y",
    "45",
    "207-555-0134",
    "Harbour Town, ME",
    "01/01/63",
    "2",
    "1",
    "38400",
    "38400",
    "Y",
    "Y",
    "Harbour Lights BBS",
    "Mara Quill",
    "Lantern",  // 19
};

TEST_F(DropFiles, TribbsSys) {
    const Caller remote = {.userName = "Tobias Wren",
                           .securityLevel = 60,
                           .baudRate = 38400,
                           .minutesLeft = 45,
                           .alias = "Lantern",
                           .errorCorrected = true,
                           .node = 2,
                           .comPort = 1};
    Caller local = PlainLocal(remote);

    Check(ReadTribbsSys,
          {
              {"remote; the alias comes from line 19, not the name",
               {{"TRIBBS.SYS", Join(tribbs)}},
               remote},
              {"local on port 0 without ANSI or error correction; lower-case name, LF",
               {{"tribbs.sys",
                 Join(With(tribbs, {{6, "N"}, {12, "0"}, {13, "0"}, {16, "N"}}), "\n")}},
               local},
              {"a word for the node",
               {{"TRIBBS.SYS", Join(With(tribbs, {{11, "two"}}))}},
               {},
               "ERROR reading from file: BBS\\NODE1\\TRIBBS.SYS!"},
          });
}

// --- what every reader shares ------------------------------------------------------------

struct Format {
    void (*reader)();
    const char* shown;
    std::vector<DiskFile> files;  // a good set; the first is the one that fails below
    const char* readError;        // how this reader's read-error message ends
    int ownOpen;  // which open (and close) of the run is the reader's own, not a test's
};

std::vector<Format> Formats() {
    return {
        {ReadDoorSys, "DOOR.SYS", {{"DOOR.SYS", Join(doorSys)}}, "", 2},
        {ReadDorinfo1Def, "DORINFO1.DEF", {{"DORINFO1.DEF", Join(dorinfo)}}, "", 2},
        {ReadCallinfoBbs, "CALLINFO.BBS", {{"CALLINFO.BBS", Join(callinfo)}}, "!", 2},
        {ReadSfdoorsDat, "SFDOORS.DAT", {{"SFDOORS.DAT", Join(sfdoors)}}, "!", 2},
        {ReadPcboardSys,
         "PCBOARD.SYS",
         {{"PCBOARD.SYS", PcboardSys({})}, {"USERS", users}},
         "!",
         3},
        {ReadChainTxt, "CHAIN.TXT", {{"CHAIN.TXT", Join(chain)}}, "!", 2},
        {ReadTribbsSys, "TRIBBS.SYS", {{"TRIBBS.SYS", Join(tribbs)}}, "!", 2},
    };
}

std::string ReadError(const Format& f, const std::string& dir) {
    std::string start =
        f.reader == ReadDoorSys ? "ERROR: Could not read from file: " : "ERROR reading from file: ";
    return start + dir + f.shown + f.readError;
}

TEST_F(DropFiles, MissingUnopenableAndUnreadableFiles) {
    const std::string dir = "BBS\\NODE1\\";
    struct Fault {
        const char* name;
        SysCall call;
        int nth;  // 0: the reader's own open or close, after its existence tests
        int error;
    };
    const Fault faults[] = {
        {"the existence test cannot open it", SysCall::Open, 1, EACCES},
        {"the reader's open fails", SysCall::Open, 0, EMFILE},
        {"the first read fails", SysCall::Read, 1, EIO},
        {"the close after reading fails", SysCall::Close, 0, EIO},
    };
    for (const Format& f : Formats()) {
        auto expect = [&](const std::string& what, const std::string& message) {
            int code = Run(f.reader);
            bool bell = false;
            EXPECT_EQ(Message(bell), message) << f.shown << ": " << what;
            EXPECT_TRUE(bell) << f.shown << ": " << what;
            EXPECT_EQ(code, 0) << f.shown << ": " << what;
        };
        const std::string notFound = "ERROR: " + dir + f.shown + " not found!";

        Prepare({});
        doorConfig.dropFilePath = MakeText("c:\\vantrel-nowhere\\");
        expect("no such directory",
               std::string("ERROR: C:\\VANTREL-NOWHERE\\") + f.shown + " not found!");

        std::vector<DiskFile> others(f.files.begin() + 1, f.files.end());
        Prepare(others);
        expect("no file", notFound);

        Prepare(others);
        std::filesystem::create_directory(directory / "bbs" / "node1" / f.files[0].name);
        expect("a directory in its place", notFound);

        // Neither waits nor reads without end: a FIFO no one writes, a link to /dev/zero.
        alarm(20);
        Prepare(others);
        std::filesystem::path dropped = directory / "bbs" / "node1" / f.files[0].name;
        ASSERT_EQ(mkfifo(dropped.c_str(), 0600), 0);
        expect("a FIFO in its place", notFound);
        Prepare(others);
        std::filesystem::create_symlink("/dev/zero", dropped);
        expect("a link to /dev/zero in its place", notFound);
        alarm(0);

        if (geteuid() != 0) {  // root reads whatever the permission bits say
            Prepare(f.files);
            std::filesystem::permissions(directory / "bbs" / "node1" / f.files[0].name,
                                         std::filesystem::perms::owner_write);
            expect("no read permission", notFound);
        }

        for (const Fault& fault : faults) {
            Prepare(f.files);
            FailSysCall(fault.call, fault.nth == 0 ? f.ownOpen : fault.nth, fault.error);
            std::string message = fault.nth == 1 && fault.call == SysCall::Open ? notFound
                                  : fault.call == SysCall::Open
                                      ? "ERROR opening file:  " + dir + f.shown + "!"
                                      : ReadError(f, dir);
            expect(fault.name, message);
        }
    }
}

// What `body` returns when run as an ordinary user, or nothing when the tests cannot become
// one. Root opens any file for writing whatever its mode, so as root the body runs in a child
// that has given up root for nobody's ids, and its answer comes back through a pipe.
std::optional<std::string> AsOrdinaryUser(const std::function<std::string()>& body) {
    if (geteuid() != 0) return body();
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return std::nullopt;
    constexpr uid_t nobody = 65534;
    pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        std::string answer = setgroups(0, nullptr) == 0 && setgid(nobody) == 0 &&
                                     setuid(nobody) == 0 && geteuid() == nobody
                                 ? "+" + body()
                                 : "-";
        std::size_t sent = 0;
        while (sent < answer.size()) {
            ssize_t n = write(pipeEnds[1], answer.data() + sent, answer.size() - sent);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    close(pipeEnds[1]);
    std::string answer;
    char buffer[4096];
    ssize_t n;
    // The child's end closes when it exits, so the reading ends.
    while (child > 0 && (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0) {
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeEnds[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || answer.empty() || answer[0] != '+') {
        return std::nullopt;
    }
    return answer.substr(1);
}

// A BBS may leave its drop files read-only, or owned by its own user and only readable by the
// door's: the door only reads them, so they are read as any others.
TEST_F(DropFiles, ReadOnlyFilesAreReadAsAnOrdinaryUser) {
    using std::filesystem::perms;
    const perms readable = perms::owner_read | perms::group_read | perms::others_read;
    const perms enterable =
        readable | perms::owner_exec | perms::group_exec | perms::others_exec | perms::owner_write;
    std::vector<Format> formats = Formats();
    // A local caller, so that no handle is wired.
    const Lines door32 = {
        "0", "-1", "0", "Harbour Lights BBS", "1", "Tobias Wren", "Lantern", "110", "45", "1", "2"};
    formats.push_back({ReadDoor32Sys, "DOOR32.SYS", {{"DOOR32.SYS", Join(door32, "\n")}}, "!", 2});
    for (const Format& f : formats) {
        auto reading = [&] {
            int code = Run(f.reader);
            bool bell = false;
            std::string message = Message(bell);
            return "exit " + std::to_string(code) + ", message '" + message + "'\n" +
                   Describe(callerInfo);
        };
        Prepare(f.files);
        std::string writable = reading();
        ASSERT_NE(writable.find("message ''"), std::string::npos) << f.shown << ": " << writable;

        Prepare(f.files);
        for (const std::filesystem::path& d :
             {directory, directory / "bbs", directory / "bbs" / "node1"}) {
            std::filesystem::permissions(d, enterable);
        }
        for (const DiskFile& file : f.files) {
            std::filesystem::permissions(directory / "bbs" / "node1" / file.name, readable);
        }
        std::optional<std::string> readOnly = AsOrdinaryUser(reading);
        if (!readOnly) GTEST_SKIP() << "cannot run as an ordinary user (setuid to 65534 failed)";
        EXPECT_EQ(*readOnly, writable) << f.shown << " read-only, as an ordinary user";
    }
}

// Garbage and huge lines end in the reader's message or in a reading, never in a crash or
// a fatal error.
TEST_F(DropFiles, BadBytesEndInTheMessageOrAReading) {
    std::string garbage;
    uint32_t seed = 12345;
    for (int i = 0; i < 4096; ++i) {
        seed = seed * 1103515245 + 12345;
        garbage += static_cast<char>(seed >> 16);
    }
    const std::string inputs[] = {garbage, std::string(1 << 20, '7'),
                                  std::string(1 << 20, ' ') + "\r\n" + garbage};
    for (const Format& f : Formats()) {
        for (const std::string& bytes : inputs) {
            std::vector<DiskFile> files = f.files;
            files[0].bytes = bytes;
            Prepare(files);
            int code = Run(f.reader);
            bool bell = false;
            std::string message = Message(bell);
            EXPECT_EQ(code, 0) << f.shown;
            if (!message.empty()) {
                bool usersRead = f.reader == ReadPcboardSys &&
                                 message == "ERROR reading from file: BBS\\NODE1\\USERS!";
                EXPECT_TRUE(message == ReadError(f, "BBS\\NODE1\\") || usersRead)
                    << f.shown << ": " << message;
            }
        }
    }
}

TEST_F(DropFiles, AReaderEndsTheProgramWithTheConfigurationStillGood) {
    WriteFile("door.cfg", "gap\r\nbbs\\node1\r\nHarbour Lights BBS\r\nMara Quill\r\n0\r\n");
    SetArguments({"door.cfg"});
    EXPECT_EQ(Run(ReadConfig), 0);
    bool bell = false;
    EXPECT_EQ(Message(bell), "ERROR: BBS\\NODE1\\DOOR.SYS not found!");
    EXPECT_TRUE(configOk);
}

}  // namespace
