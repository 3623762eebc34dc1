// DOOR32.SYS as hosts write it today, read through the door's logon: the caller's fields,
// and where the caller's line is (a handle, the sysop's COM1 line, or the console).
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "door/caller.h"
#include "door/config.h"
#include "door/dropfiles.h"
#include "door/logon.h"
#include "platform/machine.h"
#include "support/fixture.h"

namespace {

// DOOR32.SYS files are written to the test's directory and read by the door's own logon, and the
// resulting callerInfo is compared with an Expected. Both sides are turned into text by Describe,
// so one comparison covers the listed fields. The first test goes through ReadConfig, with
// door.cfg naming the drop file type, and varies the handle and the ports wired by option. The
// second calls ReadDoor32Sys directly to check the emulation line.
struct Expected {
    std::string userName = {};
    std::string alias = {};
    int securityLevel = 0;
    int minutesLeft = 60;
    bool ansi = true;
    int node = 1;
    int comPort = 0;
    int32_t baudRate = 0;
};

// A field left out of this text is not compared, so a new field to be tested has to be added here
// and in Expected.
std::string Describe(const CallerInfo& c) {
    return "userName '" + std::string(c.userName.View()) + "' alias '" +
           std::string(c.alias.View()) + "' securityLevel " + std::to_string(c.securityLevel) +
           " minutesLeft " + std::to_string(c.minutesLeft) + " ansi " + std::to_string(c.ansi) +
           " node " + std::to_string(c.node) + " comPort " + std::to_string(c.comPort) +
           " baudRate " + std::to_string(c.baudRate);
}

// Expected values pass through a CallerInfo and the same formatter, so the two texts can differ
// only in their values, not in their form.
std::string Describe(const Expected& e) {
    CallerInfo c;
    c.userName = MakeText(e.userName);
    c.alias = MakeText(e.alias);
    c.securityLevel = static_cast<int16_t>(e.securityLevel);
    c.minutesLeft = static_cast<int16_t>(e.minutesLeft);
    c.ansi = e.ansi;
    c.node = static_cast<int16_t>(e.node);
    c.comPort = static_cast<int16_t>(e.comPort);
    c.baudRate = e.baudRate;
    return Describe(c);
}

// The file's lines; "%H" in the handle line is the door's end of a socket the test holds.
std::string Door32(const std::string& commType, const std::string& handle, const std::string& speed,
                   const std::string& minutes, const std::string& emulation,
                   const std::string& end = "\n") {
    // The fixed lines agree with the caller expected below: real name, alias, security level 110
    // and node 3. The arguments fill in the rest.
    const std::string lines[] = {commType, handle,        speed,     "Harbour Lights BBS",
                                 "17",     "Tobias Wren", "Lantern", "110",
                                 minutes,  emulation,     "3"};
    std::string s;
    for (const std::string& line : lines) s += line + end;
    return s;
}

class Door32Sys : public DoorTest {};

TEST_F(Door32Sys, HostsFilesAndWhereTheCallerIs) {
    const Expected caller = {.userName = "Tobias Wren",
                             .alias = "Lantern",
                             .securityLevel = 110,
                             .minutesLeft = 546,
                             .node = 3};
    // Starts from the common caller and changes only the port, the speed and, where given, the
    // minutes.
    auto on = [&](int comPort, int32_t speed, int minutes = 546) {
        Expected e = caller;
        e.comPort = comPort;
        e.baudRate = speed;
        e.minutesLeft = minutes;
        return e;
    };
    struct Row {
        const char* name;
        std::string bytes;
        unsigned wiredByOption;  // bit n-1: COMn given a line on the command line
        Expected caller;
        std::string message = {};  // or the start-up error, after the bullet
    };
    const std::string readError = "ERROR reading from file: .\\DOOR32.SYS!";
    // The comm type alone does not decide where the caller is. Type 0 with COM1 wired is a remote
    // caller, while type 2 with handle -1 and nothing wired is local, and its speed becomes 0
    // whatever the file says. Rows with a message leave the caller empty, as it is not compared.
    const Row rows[] = {
        {"a socket handle, comm type 2, LF only: the handle is COM1's line",
         Door32("2", "%H", "38400", "546", "1"), 0, on(1, 38400)},
        {"a socket handle, but the sysop wired COM1: the sysop's line wins",
         Door32("2", "%H", "38400", "546", "1"), 0x1, on(1, 38400)},
        {"comm type 2, handle -1 and a line given (connect-back, stdio): COM1",
         Door32("2", "-1", "115200", "546", "1"), 0xF, on(1, 115200)},
        {"comm type 2, handle -1 and no line: nowhere to reach, local",
         Door32("2", "-1", "115200", "546", "1"), 0, on(0, 0)},
        {"comm type 0 with a live caller on the line given, seconds for minutes: as written",
         Door32("0", "0", "38400", "7200", "1", "\r\n"), 0x1, on(1, 38400, 7200)},
        {"comm type 0 and no line: local", Door32("0", "0", "38400", "546", "1"), 0, on(0, 0)},
        {"a live caller written with speed 0 gets 38400", Door32("0", "-1", "0", "546", "1"), 0x1,
         on(1, 38400)},
        {"a time left beyond the field is clamped", Door32("0", "0", "0", "99999", "1"), 0,
         on(0, 0, 32767)},
        {"a word for the minutes", Door32("0", "0", "0", "lots", "1"), 0, {}, readError},
        {"a handle that is no number", Door32("2", "sock", "0", "546", "1"), 0, {}, readError},
        {"the file missing", "", 0, {}, "ERROR: .\\DOOR32.SYS not found!"},
    };
    for (const Row& row : rows) {
        ResetMachine();
        WriteFile("door.cfg", "door32\r\n.\r\nHarbour Lights BBS\r\nMara Quill\r\n0\r\n");
        SetArguments({"door.cfg"});
        // The test keeps pair[0] as the far end; pair[1] is the descriptor offered to the door.
        int pair[2] = {-1, -1};
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        std::string bytes = row.bytes;
        // The descriptor is known only now, so its decimal number replaces the two characters of
        // the mark. Rows without the mark never tell the door about the socket.
        if (std::size_t at = bytes.find("%H"); at != std::string::npos) {
            bytes.replace(at, 2, std::to_string(pair[1]));
        }
        // The file of the row before must go, or the row that writes none would still find one.
        std::filesystem::remove("door32.sys");
        if (!bytes.empty()) WriteFile("door32.sys", bytes);
        SetPortsWiredByOption(row.wiredByOption);
        // The exit code is 0 in the error rows too; the error is recognised by the text on the
        // screen.
        EXPECT_EQ(Run(ReadConfig), 0) << row.name;
        std::string first = ScreenRow(1);
        // On a blank row nothing is found, npos + 1 wraps to 0, and the whole string is erased.
        first.erase(first.find_last_not_of(' ') + 1);
        if (row.message.empty()) {
            EXPECT_EQ(first, "") << row.name;
            EXPECT_EQ(Describe(callerInfo), Describe(row.caller)) << row.name;
        } else {
            EXPECT_EQ(first, "\xFE " + row.message) << row.name;
        }
        ResetMachine();  // COM1 back on the test's peer: a wired handle is closed with it
        ::close(pair[0]);
        // When the door took the handle, it is already closed and fcntl fails, so it is not closed
        // twice. When the sysop's line won, or the file named no handle, it is still open and is
        // closed here.
        if (fcntl(pair[1], F_GETFD) >= 0) ::close(pair[1]);
    }
}

TEST_F(Door32Sys, EmulationOneToFourIsAnsi) {
    // Both ends of the range are tested from outside as well: 0 and 5 are not ANSI, and neither is
    // -1.
    const std::pair<const char*, bool> cases[] = {{"0", false}, {"1", true}, {"2", true},
                                                  {"3", true},  {"4", true}, {"5", false},
                                                  {"-1", false}};
    for (const auto& [emulation, ansi] : cases) {
        ResetMachine();
        WriteFile("door32.sys", Door32("0", "-1", "0", "60", emulation));
        // No ReadConfig runs here to set the path, so the test does, with the closing backslash,
        // as the file name follows it directly.
        doorConfig.dropFilePath = MakeText(".\\");
        EXPECT_EQ(Run(ReadDoor32Sys), 0) << emulation;
        EXPECT_EQ(callerInfo.ansi, ansi) << "emulation " << emulation;
    }
}

}  // namespace
