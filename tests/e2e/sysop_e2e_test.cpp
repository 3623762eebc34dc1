// The sysop's own keys during a call, with the built door on a pty as the sysop's console and
// a telnet caller on a TCP socket: the chat (F10), where each side's words reach both screens
// (split for a caller with ANSI, line after line for one without), and the drop to the command
// processor (Alt+D), where the sysop's terminal is a plain cooked one for the shell while the
// caller waits and what the caller types keeps for the door. Both must hand the call back as
// they found it.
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

// The door on the sysop's pty, listening for its one caller, with the demo's files unless
// others are given; with the demo's DOOR.SYS the caller has ANSI (so the chat takes the
// split screen).
struct Call {
    TempDirectory dir;
    uint16_t port = FreeTcpPort();
    PtySession sysop{25, 80};
    std::optional<Caller> caller;

    explicit Call(const std::string& doorSys = DemoFile("DOOR.SYS"),
                  const std::string& screenTexts = DemoFile("VNTREL.STR")) {
        dir.Write("VNTREL.STR", screenTexts);
        dir.Write("telnet.cfg", DemoFile("telnet.cfg"));
        dir.Write("DOOR.SYS", doorSys);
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
void ExpectScreensBack(Call& call, const Screens& before, bool callerToo = true) {
    const std::string nothing = "\x01";  // never on a screen: the waits only take in output
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    Screens after = call.Now();
    while ((after.sysop != before.sysop || (callerToo && after.caller != before.caller)) &&
           std::chrono::steady_clock::now() < end) {
        call.sysop.WaitFor(nothing, 0.05);
        call.caller->WaitFor(nothing, 0.05);
        after = call.Now();
    }
    for (std::size_t row = 0; row < before.sysop.size(); ++row) {
        EXPECT_EQ(after.sysop[row], before.sysop[row]) << "sysop's row " << row + 1;
        if (callerToo) {
            EXPECT_EQ(after.caller[row], before.caller[row]) << "caller's row " << row + 1;
        }
    }
}

// An interactive shell as the sysop's COMSPEC, with a prompt of our own and no start-up file
// to change it: set before the door starts, which hands its environment on to the shell.
struct InteractiveShell {
    ScopedVariable comspec{"COMSPEC", "/bin/sh"};
    ScopedVariable shellPrompt{"PS1", "shell> "};
    ScopedVariable startupFile{"ENV", nullptr};
};

// Alt+D: the caller is told, and the sysop's shell prompts.
void DropToShell(Call& call) {
    call.sysop.Send(altD);
    EXPECT_TRUE(call.caller->WaitFor("Your sysop has dropped to DOS")) << call.caller->Screen();
    ASSERT_TRUE(call.sysop.WaitFor("shell>")) << call.sysop.Screen();  // rows lose trailing blanks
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
    InteractiveShell shell;
    Call call;
    ASSERT_TRUE(call.caller->WaitFor(prompt)) << call.caller->Screen();
    ASSERT_TRUE(call.sysop.WaitFor(prompt)) << call.sysop.Screen();
    Screens before = call.Now();

    ASSERT_NO_FATAL_FAILURE(DropToShell(call));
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

// The row of `screen` (rows joined by "\n", from 1) that holds `text`; 0 when none does.
int RowOf(const std::string& screen, const std::string& text) {
    int row = 1;
    for (std::size_t at = 0; at < screen.size(); ++row) {
        std::size_t end = screen.find('\n', at);
        if (end == std::string::npos) end = screen.size();
        if (screen.compare(at, end - at, text) == 0) return row;
        at = end + 1;
    }
    return 0;
}

TEST(SysopChat, ACallerWithoutAnsiChatsLineByLine) {
    // The screen for a caller without ANSI waits for a key here, so the sysop has a prompt
    // to press F10 at; the caller's terminal does not answer the probe.
    std::string texts = DemoFile("VNTREL.STR");
    const std::string noAnsiEnd = "Please switch ANSI on and call again.\r\n";
    ASSERT_NE(texts.find(noAnsiEnd), std::string::npos);
    texts.replace(texts.find(noAnsiEnd), noAnsiEnd.size(), noAnsiEnd + "`PA");
    Call call(e2e::DemoDoorSys({{20, "NG"}}), texts);
    ASSERT_TRUE(call.caller->WaitFor("call again.")) << call.caller->Screen();
    ASSERT_TRUE(call.sysop.WaitFor("call again.")) << call.sysop.Screen();
    Screens before = call.Now();

    call.sysop.Send(f10);
    ASSERT_TRUE(call.sysop.WaitFor("Chat mode entered", 15)) << call.sysop.Screen();
    ASSERT_TRUE(call.caller->WaitFor("Chat mode entered")) << call.caller->Screen();
    EXPECT_NE(call.caller->received.find("\x1B[6n"), std::string::npos) << "the probe";

    // Each side's words where the other's left off; Enter leaves a blank line; a word that
    // would cross column 80 goes on whole on the next line.
    const std::string words =
        "Hello there, caller. The harbour lights came on early and the boats are all";
    ASSERT_EQ(words.size(), 75u);
    call.sysop.Send(words + " coming in\r");
    ASSERT_TRUE(call.sysop.WaitFor("coming in")) << call.sysop.Screen();
    ASSERT_TRUE(call.caller->WaitFor("coming in")) << call.caller->Screen();
    call.caller->Type("Hi sysop\r");
    ASSERT_TRUE(call.sysop.WaitFor("Hi sysop")) << call.sysop.Screen();
    ASSERT_TRUE(call.caller->WaitFor("Hi sysop")) << call.caller->Screen();
    for (bool sysopSide : {true, false}) {
        SCOPED_TRACE(sysopSide ? "sysop's screen" : "caller's screen");
        std::string screen = sysopSide ? call.sysop.Screen() : call.caller->Screen();
        int entered = RowOf(screen, "Chat mode entered..........");
        ASSERT_GT(entered, 0) << screen;
        EXPECT_EQ(RowOf(screen, words), entered + 2) << screen;
        EXPECT_EQ(RowOf(screen, "coming in"), entered + 3) << screen;
        EXPECT_EQ(RowOf(screen, "Hi sysop"), entered + 5) << screen;
    }

    // ESC ends the chat; the screen of before comes back and its key wait goes on.
    call.sysop.Send("\x1B");
    ASSERT_TRUE(call.sysop.WaitFor("Chat mode ended")) << call.sysop.Screen();
    ASSERT_TRUE(call.caller->WaitFor("Chat mode ended")) << call.caller->Screen();
    // The sysop's screen is drawn back in place. A terminal without ANSI has no cursor
    // moves: it gets a form feed, the rows of before (row 23 up to column 78) as one run of
    // characters, and the blank and backspace that end the repaint; nothing after them.
    std::string repaint = "\f";
    for (std::size_t row = 0; row < 23; ++row) {
        repaint += before.caller[row] + std::string(80 - before.caller[row].size(), ' ');
    }
    repaint.resize(repaint.size() - 2);
    repaint += " \b";
    const std::string endedLine = "Chat mode ended..........\r\n";
    std::size_t ended = call.caller->received.find(endedLine);
    ASSERT_NE(ended, std::string::npos);
    ended += endedLine.size();
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (call.caller->received.find(repaint, ended) == std::string::npos &&
           std::chrono::steady_clock::now() < end) {
        call.caller->Pump(50);
    }
    EXPECT_EQ(call.caller->received.substr(ended), repaint);
    ExpectScreensBack(call, before, false);
    call.caller->Type("x");
    EXPECT_EQ(call.sysop.WaitExit(), 1) << call.sysop.Screen();
}

TEST(SysopShell, WhatTheCallerTypesMeanwhileIsReadByTheNextPrompt) {
    InteractiveShell shell;
    Call call;
    ASSERT_TRUE(call.caller->WaitFor(prompt)) << call.caller->Screen();
    ASSERT_TRUE(call.sysop.WaitFor(prompt)) << call.sysop.Screen();

    ASSERT_NO_FATAL_FAILURE(DropToShell(call));
    // The menu's key to leave: it must wait for the shell's end, and reach the shell never.
    call.caller->Type("c");
    call.sysop.Send("echo still-in-shell\r");
    ASSERT_TRUE(call.sysop.WaitFor("\nstill-in-shell\nshell>")) << call.sysop.Screen();
    const std::string nothing = "\x01";
    call.caller->WaitFor(nothing, 0.5);
    EXPECT_EQ(call.caller->Screen().find("Thanks for reading the wall"), std::string::npos)
        << call.caller->Screen();
    EXPECT_EQ(call.sysop.Screen().find("shell> c"), std::string::npos) << call.sysop.Screen();

    call.sysop.Send("exit\r");
    EXPECT_TRUE(call.caller->WaitFor("Thanks for reading the wall")) << call.caller->Screen();
    EXPECT_EQ(call.sysop.WaitExit(), 0) << call.sysop.Screen();
}

}  // namespace
