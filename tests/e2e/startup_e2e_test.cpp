// The built door on a terminal: its start-up messages, the local logon, the status line,
// and the terminal as the door leaves it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "pty_session.h"

namespace {

const std::string bullet = "\u25A0 ";  // FEh on the sysop's terminal

struct MessageCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* config;  // written as door.cfg when not null
    std::string message;
};

void PrintTo(const MessageCase& c, std::ostream* out) {
    *out << c.name;
}

class StartUpMessages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(StartUpMessages, StayVisibleAfterTheDoorEnds) {
    const MessageCase& c = GetParam();
    TempDirectory dir;
    if (c.config != nullptr) dir.Write("door.cfg", c.config);
    PtySession door(30, 80);
    door.Start(c.arguments, dir.path);
    EXPECT_EQ(door.WaitExit(), 0);
    EXPECT_EQ(door.Row(1), bullet + c.message) << door.Screen();
    // The shell's prompt comes below what the door left, never over it.
    EXPECT_GT(door.CursorRow(), 1);
    EXPECT_EQ(door.CursorColumn(), 1);
    termios after = door.Modes(), before = door.ModesBefore();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
}

INSTANTIATE_TEST_SUITE_P(
    Door, StartUpMessages,
    ::testing::Values(
        MessageCase{
            "NoArgument", {}, nullptr, "ERROR: Config file name not specified on command line!"},
        MessageCase{
            "MissingFile", {"missing.cfg"}, nullptr, "ERROR: Unable to open file 'missing.cfg'!"},
        MessageCase{"BadLine5",
                    {"door.cfg"},
                    "GAP\r\n.\r\nBBS\r\nSysop\r\nfast\r\n",
                    "Error in configuration file 'door.cfg'!"},
        MessageCase{"UnknownType",
                    {"door.cfg"},
                    "Opus\r\n.\r\nBBS\r\nSysop\r\n0\r\n",
                    "Error in configuration--invalid BBS type 'OPUS'!"}),
    [](const ::testing::TestParamInfo<MessageCase>& p) { return p.param.name; });

TEST(LocalLogon, AsksAgainThenShowsTheStatusLine) {
    TempDirectory dir;
    dir.Write("door.cfg", "GAP\n.\nHarbour Lights BBS\nMara Quill\n0\n");
    dir.Write("VNTREL.STR", DemoFile("VNTREL.STR"));
    PtySession door;
    door.Start({"door.cfg", "/L"}, dir.path);
    ASSERT_TRUE(door.WaitFor("Please enter your name:")) << door.Screen();
    EXPECT_EQ(door.Row(1), bullet + "Local Logon");
    door.Send("\r");
    ASSERT_TRUE(door.WaitFor("name:\n" + bullet + "Please enter your name:")) << door.Screen();
    door.Send("Mara Quill\r");
    ASSERT_TRUE(door.WaitFor("(LOCAL)")) << door.Screen();
    EXPECT_EQ(door.Row(24).substr(0, 11), " Mara Quill");
    EXPECT_NE(door.Row(25).find("[HOME] For Help"), std::string::npos);
    ASSERT_TRUE(door.WaitFor("ontinue to the BBS")) << door.Screen();
    door.Send("c");
    EXPECT_EQ(door.WaitExit(), 0);
    // The exit clears the status rows and hands the terminal back as it was.
    EXPECT_EQ(door.Row(24), "");
    EXPECT_EQ(door.Row(25), "");
    EXPECT_EQ(door.Modes().c_lflag, door.ModesBefore().c_lflag);
}

TEST(LocalLogon, SmallTerminalShowsWhatFitsAndSaysSo) {
    TempDirectory dir;
    dir.Write("door.cfg", "GAP\n.\nBBS\nSysop\n0\n");
    dir.Write("VNTREL.STR", DemoFile("VNTREL.STR"));
    PtySession door(20, 60);
    door.Start({"door.cfg", "/L"}, dir.path);
    ASSERT_TRUE(door.WaitFor("Please enter your name:")) << door.Screen();
    EXPECT_NE(door.Screen().find("80x25"), std::string::npos) << door.Screen();
    door.Send("Sysop\r");
    ASSERT_TRUE(door.WaitFor("Three Posts")) << door.Screen();
    door.Send("c");
    EXPECT_EQ(door.WaitExit(), 0);
}

// A line that cannot be opened while the console shows: the reason is written once the
// terminal is put back, so no last frame paints over it.
TEST(SysopConsole, ALineThatWillNotOpenIsToldBelowTheLastFrame) {
    TempDirectory dir;
    dir.Write("door.cfg", DemoFile("telnet.cfg"));
    int held = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(held, 1), 0);
    socklen_t length = sizeof address;
    getsockname(held, reinterpret_cast<sockaddr*>(&address), &length);
    std::string port = std::to_string(ntohs(address.sin_port));
    int closed = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);  // bound, never listening
    sockaddr_in refusing = address;
    refusing.sin_port = 0;
    ASSERT_EQ(bind(closed, reinterpret_cast<sockaddr*>(&refusing), sizeof refusing), 0);
    getsockname(closed, reinterpret_cast<sockaddr*>(&refusing), &length);
    std::string refusingPort = std::to_string(ntohs(refusing.sin_port));
    struct Case {
        std::string line;
        const char* said;
    };
    const Case cases[] = {
        {"--line=listen:127.0.0.1:" + port, "Address already in use"},
        {"--line=connect:127.0.0.1:" + refusingPort, "Connection refused"},
        {"--line=/dev/no-such-tty", "No such file or directory"},
    };
    for (const Case& c : cases) {
        PtySession door;
        door.Start({c.line, "--console=tty", "door.cfg"}, dir.path);
        EXPECT_EQ(door.WaitExit(), 2) << c.line << "\n" << door.Screen();
        EXPECT_NE(door.Screen().find(c.said), std::string::npos) << c.line << "\n" << door.Screen();
    }
    close(held);
    close(closed);
}

TEST(MachineOptions, HelpVersionAndUnknownOption) {
    TempDirectory dir;
    struct Case {
        std::vector<std::string> arguments;
        int code;
        const char* shown;
    };
    const Case cases[] = {{{"--help"}, 0, "--console=MODE"},
                          {{"-h"}, 0, "--console=MODE"},
                          {{"--help"}, 0, "vantrel --line=listen:127.0.0.1:2323 door.cfg"},
                          {{"--help"}, 0, "Exit codes:"},
                          {{"--version"}, 0, "Vantrel 4.0"},
                          {{"--colour"}, 2, "unknown machine option '--colour'"}};
    for (const Case& c : cases) {
        PtySession door(60, 80);  // the whole help in sight
        door.Start(c.arguments, dir.path);
        EXPECT_EQ(door.WaitExit(), c.code);
        EXPECT_NE(door.Screen().find(c.shown), std::string::npos) << door.Screen();
    }
}

}  // namespace
