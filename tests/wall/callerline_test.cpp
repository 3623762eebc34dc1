// Where start-up puts the caller: a drop file's port and speed against the lines the sysop
// wired, a DOOR32.SYS handle as the only way to the caller, and what the caller typed while
// the door was starting.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "control/guard.h"
#include "display/output.h"
#include "door/caller.h"
#include "door/config.h"
#include "door/logon.h"
#include "link/serial.h"
#include "platform/halt.h"
#include "platform/keyboard.h"
#include "platform/line/line.h"
#include "platform/machine.h"
#include "support/fixture.h"
#include "wall/doorkit.h"

namespace {

std::string typed;  // the keys a door's run took

// A drop file's first lines as a BBS writes them for a telnet caller on COM1.
std::string DoorSys(const std::string& port, const std::string& speed) {
    std::string s = port + "\r\n" + speed + "\r\n";
    for (int line = 3; line <= 9; ++line) s += "0\r\n";
    s += "Tobias Wren\r\nHarbour Town, "
         "ME\r\n207-555-0134\r\n\r\n\r\n110\r\n0\r\n\r\n\r\n45\r\nGR\r\n";
    return s;
}

class CallerLine : public DoorTest {
  protected:
    void Configure(const std::string& type) {
        WriteFile("door.cfg", type + "\r\n.\r\nHarbour Lights BBS\r\nMara Quill\r\n0\r\n");
        SetArguments({"door.cfg"});
    }
};

std::string Dorinfo(const std::string& port, const std::string& speed) {
    return "HARBOUR LIGHTS BBS\r\nMARA\r\nQUILL\r\n" + port + "\r\n" + speed +
           "\r\n0\r\nTOBIAS\r\nWREN\r\nHARBOUR TOWN, ME\r\n1\r\n50\r\n55\r\n";
}

TEST_F(CallerLine, ASpeedWithoutAPortIsOnTheSysopsCom1LineOrLocal) {
    struct Case {
        const char* name;
        std::string type;
        std::string file;
        std::string bytes;
        unsigned wiredByOption;  // bit n-1: COMn given a line on the command line
        int comPort;
        int32_t baudRate;
    };
    const Case cases[] = {
        {"a local logon writes COM0 at 38400: local", "RBBS", "DORINFO1.DEF",
         Dorinfo("COM0", "38400 BAUD,N,8,1"), 0, 0, 0},
        {"COM0 at 38400 with --line given: the caller is on COM1", "RBBS", "DORINFO1.DEF",
         Dorinfo("COM0", "38400 BAUD,N,8,1"), 0xF, 1, 38400},
        {"COM<descriptor> beyond COM4 without a line: local", "RBBS", "DORINFO1.DEF",
         Dorinfo("COM7", "38400 BAUD,N,8,1"), 0, 7, 0},
        {"a bare 1 with --com1 given: COM1", "RBBS", "DORINFO1.DEF",
         Dorinfo("1", "38400 BAUD,N,8,1"), 0x1, 1, 38400},
        {"only COM2 given a line: a port-less caller is local", "RBBS", "DORINFO1.DEF",
         Dorinfo("COM0", "38400 BAUD,N,8,1"), 0x2, 0, 0},
        {"a port of its own keeps it, line or not", "RBBS", "DORINFO1.DEF",
         Dorinfo("COM2", "19200 BAUD,N,8,1"), 0x1, 2, 19200},
        {"SFDOORS.DAT port 9 at 2400 with a line: COM1", "SF", "SFDOORS.DAT",
         "17\r\nTOBIAS WREN\r\nX\r\nX\r\n2400\r\n9\r\n45\r\n", 0x1, 1, 2400},
        {"a local caller (no speed) stays local, line or not", "RBBS", "DORINFO1.DEF",
         Dorinfo("COM0", "0 BAUD,N,8,1"), 0x1, 0, 0},
    };
    for (const Case& c : cases) {
        ResetMachine();
        std::filesystem::remove("DORINFO1.DEF");
        std::filesystem::remove("SFDOORS.DAT");
        Configure(c.type);
        WriteFile(c.file, c.bytes);
        SetPortsWiredByOption(c.wiredByOption);
        EXPECT_EQ(Run(ReadConfig), 0) << c.name;
        EXPECT_EQ(callerInfo.comPort, c.comPort) << c.name;
        EXPECT_EQ(callerInfo.baudRate, c.baudRate) << c.name;
    }
}

// The whole start-up of such a call: the caller the drop file left without a port is served
// at the console instead of being cut off for want of carrier.
TEST_F(CallerLine, APortlessLocalLogonRunsInsteadOfLosingCarrier) {
    Configure("RBBS");
    WriteFile("DORINFO1.DEF", Dorinfo("COM0", "38400 BAUD,N,8,1"));
    PushKeys("x");
    typed.clear();
    EXPECT_EQ(Run([] {
                  DoorInit();
                  typed += static_cast<char>(GetKey());
                  Halt(0);
              }),
              0);
    EXPECT_EQ(typed, "x");
    EXPECT_FALSE(RemoteCaller());
}

// DOOR32.SYS with a live caller's handle: a socket the door inherited becomes COM1's line,
// unless the sysop wired COM1; a handle that leads nowhere ends the start as a read error.
TEST_F(CallerLine, ADoor32HandleBecomesCom1sLine) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    Configure("DOOR32");
    WriteFile("DOOR32.SYS", "2\n" + std::to_string(pair[1]) +
                                "\n115200\nHarbour\n7\nTobias Wren\nLantern\n60\n45\n1\n2\n");
    ASSERT_EQ(::write(pair[0], "E", 1), 1);  // typed before the door opened the port
    typed.clear();
    EXPECT_EQ(Run([] {
                  DoorInit();
                  typed += static_cast<char>(GetKey());
                  Print(MakeText("over the handle"));
                  Halt(0);
              }),
              0);
    EXPECT_EQ(typed, "E");
    EXPECT_EQ(callerInfo.comPort, 1);
    EXPECT_EQ(callerInfo.baudRate, 115200);
    LineFlushAll();
    pollfd ready{pair[0], POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 2000), 1);  // fails rather than hangs
    char got[4096] = {};
    ssize_t n = ::read(pair[0], got, sizeof got);
    ASSERT_GT(n, 0);
    EXPECT_NE(std::string(got, static_cast<std::size_t>(n)).find("over the handle"),
              std::string::npos);
    ::close(pair[0]);
    ResetMachine();  // the door closes its end with the line
}

TEST_F(CallerLine, ADoor32HandleThatLeadsNowhereEndsAsAReadError) {
    Configure("DOOR32");
    int regularFile = ::open("door.cfg", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(regularFile, 0);
    struct Case {
        const char* name;
        std::string handle;
    };
    const Case cases[] = {
        {"no such descriptor", "1000"},
        {"a plain file", std::to_string(regularFile)},
    };
    for (const Case& c : cases) {
        ResetMachine();
        WriteFile("DOOR32.SYS",
                  "2\n" + c.handle + "\n38400\n1\n7\nTobias Wren\nLantern\n60\n45\n1\n2\n");
        EXPECT_EQ(Run(ReadConfig), 0) << c.name;
        const std::string message = "\xFE ERROR reading from file: .\\DOOR32.SYS!";
        EXPECT_EQ(ScreenRow(1).substr(0, message.size()), message) << c.name;
    }
    ::close(regularFile);
}

TEST_F(CallerLine, BytesTypedWhileTheDoorStartsReachTheFirstKeyRead) {
    Configure("GAP");
    WriteFile("DOOR.SYS", DoorSys("COM1:", "38400"));
    CallerTypes("EC\r");
    typed.clear();
    EXPECT_EQ(Run([] {
                  DoorInit();
                  for (int i = 0; i < 3; ++i) typed += static_cast<char>(GetKey());
                  Halt(0);
              }),
              0);
    EXPECT_EQ(Visible(typed), Visible("EC\r"));
}

}  // namespace
