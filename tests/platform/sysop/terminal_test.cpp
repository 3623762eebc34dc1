#include "platform/sysop/terminal.h"

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/keyboard.h"
#include "support/fixture.h"
#include "support/pty_terminal.h"

namespace {

// The parameters of every SGR sequence in `bytes`.
std::vector<std::set<int>> SgrParameters(const std::string& bytes) {
    std::vector<std::set<int>> all;
    for (std::size_t at = bytes.find("\x1b["); at != std::string::npos;
         at = bytes.find("\x1b[", at + 1)) {
        std::size_t end = bytes.find_first_not_of("0123456789;", at + 2);
        if (end == std::string::npos || bytes[end] != 'm') continue;
        std::set<int> params;
        std::string list = bytes.substr(at + 2, end - at - 2) + ";";
        for (std::size_t p = 0, q; (q = list.find(';', p)) != std::string::npos; p = q + 1) {
            params.insert(q == p ? 0 : std::stoi(list.substr(p, q - p)));
        }
        all.push_back(params);
    }
    return all;
}

bool HasSgr(const std::string& bytes, const std::set<int>& wanted) {
    for (const std::set<int>& params : SgrParameters(bytes)) {
        if (params == wanted ||
            (params.size() == wanted.size() + 1 && params.count(0) &&
             std::includes(params.begin(), params.end(), wanted.begin(), wanted.end()))) {
            return true;
        }
    }
    return false;
}

TEST_F(TerminalOnPty, DrawsTheConsoleInColourAndRestoresTheTerminal) {
    struct Case {
        const char* term;  // nullptr: TERM unset
        std::set<int> yellowOnBlue;
        std::set<int> blinkingRed;
    };
    // Bright colours are ANSI 8-15 where the terminal has them, else bold.
    const Case cases[] = {
        {"xterm-256color", {93, 44}, {5, 91, 40}},
        {"screen", {1, 33, 44}, {1, 5, 31, 40}},
        {"linux", {1, 33, 44}, {1, 5, 31, 40}},
        {nullptr, {1, 33, 44}, {1, 5, 31, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.term != nullptr ? c.term : "TERM unset");
        if (c.term != nullptr) {
            setenv("TERM", c.term, 1);
        } else {
            unsetenv("TERM");
        }
        received.clear();
        ConsoleReset(false);
        ASSERT_TRUE(TerminalOpen(slave));
        termios raw{};
        ASSERT_EQ(tcgetattr(slave, &raw), 0);
        EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);

        consoleAttribute = 0x1E;
        ConsoleWriteText(MakeText("Hello \xC9\xCD\x01"));
        consoleAttribute = 0x8C;
        ConsoleWriteText(MakeText("!"));
        TerminalRender();
        std::string out = ReadUntil("Hello \u2554\u2550\u263A");
        EXPECT_NE(out.find("Hello \u2554\u2550\u263A"), std::string::npos) << Visible(out);
        EXPECT_TRUE(HasSgr(out, c.yellowOnBlue)) << Visible(out);
        EXPECT_TRUE(HasSgr(out, c.blinkingRed)) << Visible(out);

        // The shell continues on the row below the door's last text.
        TerminalClose();
        out = ReadUntil("\x1b[2;1H");
        EXPECT_NE(out.find("\x1b[2;1H"), std::string::npos) << Visible(out);
        termios after{};
        ASSERT_EQ(tcgetattr(slave, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        EXPECT_FALSE(TerminalIsOpen());
    }
}

TEST_F(TerminalOnPty, ASmallTerminalSaysSoAfterAResize) {
    setenv("TERM", "xterm-256color", 1);
    ASSERT_TRUE(TerminalOpen(slave));
    TerminalRender();
    winsize small{20, 60, 0, 0};
    ASSERT_EQ(ioctl(master, TIOCSWINSZ, &small), 0);
    TerminalResized();
    std::string out = ReadUntil("[80x25 needs a larger terminal: 60x20]");
    EXPECT_NE(out.find("[80x25 needs a larger terminal: 60x20]"), std::string::npos)
        << Visible(out);
}

TEST_F(TerminalOnPty, KeysArriveAndAHangUpIsNoticed) {
    setenv("TERM", "xterm-256color", 1);
    ASSERT_TRUE(TerminalOpen(slave));
    ClearKeyboard();
    ASSERT_EQ(write(master, "\x1bOAq", 4), 4);
    pollfd ready{slave, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 2000), 1);
    EXPECT_TRUE(TerminalReadInput());
    ASSERT_TRUE(KeyPressed());
    EXPECT_EQ(ReadKey(), 0);
    EXPECT_EQ(static_cast<uint8_t>(ReadKey()), scanUp);
    EXPECT_EQ(ReadKey(), 'q');

    // A lone ESC is held for the pause, not longer.
    ASSERT_EQ(write(master, "\x1b", 1), 1);
    ASSERT_EQ(poll(&ready, 1, 2000), 1);
    EXPECT_TRUE(TerminalReadInput());
    int left = TerminalPendingEscapeMs();
    EXPECT_GE(left, 0);
    EXPECT_LE(left, escapeWaitMs);

    close(master);
    master = -1;
    EXPECT_FALSE(TerminalReadInput());
    TerminalClose();
    TerminalClose();  // closing twice is harmless
    EXPECT_FALSE(TerminalIsOpen());
}

}  // namespace
