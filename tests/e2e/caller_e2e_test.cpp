// A telnet caller and the sysop at once: the door runs on a pty as the sysop's console, a
// TCP caller connects, and both screens are rendered with libvterm and compared.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "pty_session.h"
#include "socket_caller.h"

namespace {

using e2e::Ascii;
using e2e::Caller;

struct Visit {
    TempDirectory dir;
    uint16_t port = FreeTcpPort();
    PtySession sysop{25, 80};

    explicit Visit(const std::string& doorSys) {
        dir.Write("VNTREL.STR", DemoFile("VNTREL.STR"));
        dir.Write("telnet.cfg", DemoFile("telnet.cfg"));
        dir.Write("DOOR.SYS", doorSys);
        sysop.Start({"--line=listen:127.0.0.1:" + std::to_string(port), "telnet.cfg"}, dir.path);
    }
};

// DOOR.SYS line 15 is the caller's security level, line 20 the graphics mode.
std::string DoorSys(const std::string& security, const std::string& ansi) {
    return e2e::DemoDoorSys({{15, security}, {20, ansi}});
}

TEST(TelnetCaller, SeesWhatTheSysopSeesAndLeaves) {
    Visit visit(DoorSys("50", "GR"));
    Caller caller(visit.port, true);
    ASSERT_TRUE(caller.WaitFor("ontinue to the BBS")) << caller.Screen();
    ASSERT_TRUE(visit.sysop.WaitFor("ontinue to the BBS")) << visit.sysop.Screen();
    EXPECT_NE(caller.received.find("\xFF\xFB\x01"), std::string::npos) << "IAC WILL ECHO";
    for (int row = 1; row <= 23; ++row) {
        EXPECT_EQ(caller.Row(row), Ascii(visit.sysop.Row(row))) << "row " << row;
    }
    EXPECT_NE(visit.sysop.Row(25).find("(38400)"), std::string::npos);
    caller.Type("c");
    EXPECT_TRUE(caller.WaitFor("Thanks for reading the wall, Gil!")) << caller.Screen();
    EXPECT_EQ(visit.sysop.WaitExit(), 0);
    std::string log = visit.dir.Read("VNTREL.LOG");
    EXPECT_EQ(log.rfind("\xFE Gil Tanner entered Vantrel at ", 0), 0u) << log;
    EXPECT_NE(log.find("\xFE Gil Tanner exited Vantrel at "), std::string::npos) << log;
    EXPECT_EQ(log.substr(log.size() - 4), "\r\n\r\n") << "an empty line ends the visit";
}

TEST(TelnetCaller, WithoutAnsiGetsSection32AndExitCode1) {
    Visit visit(DoorSys("50", "NG"));
    Caller caller(visit.port, true);
    EXPECT_TRUE(caller.WaitFor("needs a terminal with ANSI")) << caller.Screen();
    EXPECT_EQ(visit.sysop.WaitExit(), 1);
    EXPECT_EQ(caller.received.find("ontinue to the BBS"), std::string::npos);
}

TEST(TelnetCaller, BelowTheMinimumIsTurnedAway) {
    Visit visit(DoorSys("5", "GR"));
    Caller caller(visit.port, true);
    ASSERT_TRUE(caller.WaitFor("closed to you today")) << caller.Screen();
    caller.Type("x");
    EXPECT_TRUE(caller.WaitFor("Thank you for using")) << caller.Screen();
    EXPECT_EQ(visit.sysop.WaitExit(), 0);
}

TEST(TelnetCaller, HangingUpEndsTheDoorAtOnce) {
    Visit visit(DoorSys("50", "GR"));
    {
        Caller caller(visit.port, true);
        ASSERT_TRUE(caller.WaitFor("ontinue to the BBS")) << caller.Screen();
        caller.HangUp();
    }
    EXPECT_EQ(visit.sysop.WaitExit(5), 0) << visit.sysop.Screen();
    EXPECT_NE(visit.sysop.Screen().find("Loss of Carrier Detected!  Returning to BBS!"),
              std::string::npos)
        << visit.sysop.Screen();
}

}  // namespace
