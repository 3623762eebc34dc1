// The sysop's own keys during a call, with the built door on a pty as the sysop's console and
// a telnet caller on a TCP socket: the chat (F10), where each side's words reach both screens,
// and the drop to the command processor (Alt+D), where the sysop's terminal is a plain cooked
// one for the shell while the caller waits. Both must hand the call back as they found it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pty_session.h"
#include "socket_caller.h"

namespace {

using e2e::Ascii;
using e2e::Caller;

using e2e::prompt;
const std::string f10 = "\x1B[21~";
const std::string altD =
    "\x1B"
    "d";

// Rows 1-23 of both screens: what the call shows, without the sysop's status lines.
struct Screens {
    std::vector<std::string> sysop;
    std::vector<std::string> caller;
};

// An environment variable set for the test's children, put back as it was afterwards.
class ScopedVariable {
  public:
    ScopedVariable(const char* variable, const char* value) : name(variable) {
        if (const char* old = std::getenv(name)) was = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedVariable() {
        if (was)
            setenv(name, was->c_str(), 1);
        else
            unsetenv(name);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    const char* name;
    std::optional<std::string> was;
};

// The door on the sysop's pty, listening for its one caller, with the demo's files; the
// caller has ANSI (so the chat takes the split screen) and is past the door's first screen.
struct Call {
    TempDirectory dir;
    uint16_t port = FreeTcpPort();
    PtySession sysop{25, 80};
    std::optional<Caller> caller;

    Call() {
        dir.Write("VNTREL.STR", DemoFile("VNTREL.STR"));
        dir.Write("telnet.cfg", DemoFile("telnet.cfg"));
        dir.Write("DOOR.SYS", DemoFile("DOOR.SYS"));
        sysop.Start({"--line=listen:127.0.0.1:" + std::to_string(port), "telnet.cfg"}, dir.path);
        caller.emplace(port, true);
    }
    Screens Now() const {
        Screens now;
        for (int row = 1; row <= 23; ++row) {
            now.sysop.push_back(Ascii(sysop.Row(row)));
            now.caller.push_back(caller->Row(row));
        }
        return now;
    }
};

// Both screens drawn again as they were before, row for row: taken in until they match or
// the repaint has had ample time, then compared.
void ExpectScreensBack(Call& call, const Screens& before) {
    const std::string nothing = "\x01";  // never on a screen: the waits only take in output
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    Screens after = call.Now();
    while ((after.sysop != before.sysop || after.caller != before.caller) &&
           std::chrono::steady_clock::now() < end) {
        call.sysop.WaitFor(nothing, 0.05);
        call.caller->WaitFor(nothing, 0.05);
        after = call.Now();
    }
    for (std::size_t row = 0; row < before.sysop.size(); ++row) {
        EXPECT_EQ(after.sysop[row], before.sysop[row]) << "sysop's row " << row + 1;
        EXPECT_EQ(after.caller[row], before.caller[row]) << "caller's row " << row + 1;
    }
}

// The menu still answers the caller: C leaves the door in the ordinary way.
void ExpectTheCallEnds(Call& call) {
    call.caller->Type("c");
    EXPECT_TRUE(call.caller->WaitFor("Thanks for reading the wall")) << call.caller->Screen();
    EXPECT_EQ(call.sysop.WaitExit(), 0) << call.sysop.Screen();
}

TEST(SysopChat, WordsReachBothScreensAndEscapeGivesTheMenuBack) {
    Call call;
    ASSERT_TRUE(call.caller->WaitFor(prompt)) << call.caller->Screen();
    ASSERT_TRUE(call.sysop.WaitFor(prompt)) << call.sysop.Screen();
    Screens before = call.Now();

    call.sysop.Send(f10);
    ASSERT_TRUE(call.sysop.WaitFor(" Chat Mode ")) << call.sysop.Screen();
    ASSERT_TRUE(call.caller->WaitFor(" Chat Mode ")) << call.caller->Screen();
    EXPECT_NE(call.caller->Row(11).find("[ Chat Mode ]"), std::string::npos)
        << call.caller->Screen();

    call.sysop.Send("ahoy");
    ASSERT_TRUE(call.sysop.WaitFor("ahoy")) << call.sysop.Screen();
    ASSERT_TRUE(call.caller->WaitFor("ahoy")) << call.caller->Screen();
    call.caller->Type("howdy");
    ASSERT_TRUE(call.caller->WaitFor("howdy")) << call.caller->Screen();
    ASSERT_TRUE(call.sysop.WaitFor("howdy")) << call.sysop.Screen();
    // The sysop's words in the upper half, the caller's below the rule, on both screens.
    EXPECT_EQ(call.sysop.Row(1), "ahoy");
    EXPECT_EQ(call.caller->Row(1), "ahoy");
    EXPECT_EQ(call.sysop.Row(12), "howdy");
    EXPECT_EQ(call.caller->Row(12), "howdy");

    // A lone ESC: the console tells it from the start of a key sequence by the pause after.
    call.sysop.Send("\x1B");
    ASSERT_TRUE(call.sysop.WaitFor(prompt)) << call.sysop.Screen();
    ASSERT_TRUE(call.caller->WaitFor(prompt)) << call.caller->Screen();
    ExpectScreensBack(call, before);

    ExpectTheCallEnds(call);
}

TEST(SysopShell, TheSysopGetsACookedShellAndTheCallGoesOnAfterExit) {
    // An interactive shell with a prompt of our own and no start-up file to change it.
    ScopedVariable comspec("COMSPEC", "/bin/sh");
    ScopedVariable shellPrompt("PS1", "shell> ");
    ScopedVariable startupFile("ENV", nullptr);
    Call call;
    ASSERT_TRUE(call.caller->WaitFor(prompt)) << call.caller->Screen();
    ASSERT_TRUE(call.sysop.WaitFor(prompt)) << call.sysop.Screen();
    Screens before = call.Now();

    call.sysop.Send(altD);
    EXPECT_TRUE(call.caller->WaitFor("Your sysop has dropped to DOS")) << call.caller->Screen();
    ASSERT_TRUE(call.sysop.WaitFor("shell>")) << call.sysop.Screen();  // rows lose trailing blanks
    EXPECT_NE(call.sysop.Screen().find("Type EXIT to return to the door"), std::string::npos)
        << call.sysop.Screen();

    // The terminal's own echo and line editing: the X is rubbed out before the line is sent.
    call.sysop.Send("echo hello-from-shellX\x7F\r");
    ASSERT_TRUE(call.sysop.WaitFor("shell> echo hello-from-shell\nhello-from-shell\nshell>"))
        << call.sysop.Screen();
    EXPECT_EQ(call.sysop.Screen().find("shellX"), std::string::npos) << call.sysop.Screen();

    // Ctrl-C goes to the shell's foreground job, which it ends, and not to the door. The
    // line cat gives back (after the terminal's echo of it) shows cat is the one reading.
    call.sysop.Send("cat\r");
    ASSERT_TRUE(call.sysop.WaitFor("shell> cat\n")) << call.sysop.Screen();
    call.sysop.Send("ping\r");
    ASSERT_TRUE(call.sysop.WaitFor("\nping\nping\n")) << call.sysop.Screen();
    call.sysop.Send("\x03");
    ASSERT_TRUE(call.sysop.WaitFor("^C\nshell>")) << call.sysop.Screen();
    call.sysop.Send("echo cat-ended-$?\r");
    ASSERT_TRUE(call.sysop.WaitFor("\ncat-ended-130\nshell>")) << call.sysop.Screen();

    call.sysop.Send("exit\r");
    ASSERT_TRUE(call.sysop.WaitFor(prompt)) << call.sysop.Screen();
    ExpectScreensBack(call, before);
    ExpectTheCallEnds(call);
}

}  // namespace
