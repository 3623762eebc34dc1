// The sysop's chat on the scripted keyboard and the line peer: both layouts, the probe that
// picks one, the hang-ups, and the screen put back at the end.
#include "control/chat.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "display/output.h"
#include "door/caller.h"
#include "link/serial.h"
#include "platform/console.h"
#include "platform/line/line.h"
#include "platform/model/bus.h"
#include "platform/model/clock.h"
#include "platform/model/keyboard.h"
#include "support/fixture.h"
#include "support/peer.h"

namespace {

using Keys = std::vector<std::pair<char, uint8_t>>;

Keys Letters(const std::string& s) {
    Keys keys;
    for (char c : s) keys.emplace_back(c, 0);
    return keys;
}

struct Seen {
    std::array<std::string, 26> rows;  // 1-based
    std::array<std::array<uint8_t, 81>, 26> attributes{};
    bool chatActive = false;
};
// While the chat runs, after `quietPasses` looks at the modem lines (time enough for
// everything scripted to be typed) the screen is taken and the sysop presses ESC, or
// the caller hangs up. Far later carrier drops anyway, so a chat that does not end
// fails the test rather than hang it.
struct Script {
    bool ansi = true;
    int32_t speed = 38400;    // 0: a local caller
    std::string probeAnswer;  // sent once the probe has gone out; "" for none
    Keys sysop;               // in the keyboard at the start
    std::string caller;       // typed by the caller at the start
    bool hangUp = false;      // the caller hangs up instead of the ESC
    bool sysopGone = false;   // the keyboard loses its source (a console detached) instead
    int quietPasses = 3000;
};

class ChatTest : public DoorTest {
  protected:
    static inline Seen seen;
    static inline int msrReads = 0;
    static inline int probeBackspaces = 0;
    static inline int64_t probeDecided = 0;
    static inline const Script* current = nullptr;

    static void Trace(uint16_t port, uint8_t value, bool write) {
        if (write && port == 0x3F8 && value == '\b' && ++probeBackspaces == 8 &&
            !current->probeAnswer.empty()) {
            CallerTypes(current->probeAnswer);
        }
        // The first byte the chat sends after the probe: the layout chosen.
        if (write && port == 0x3F8 && probeBackspaces >= 8 && probeDecided == 0 &&
            !(value == '\b' && probeBackspaces == 8)) {
            probeDecided = ClockNow();
        }
        if (write || port != 0x3FE) return;
        ++msrReads;
        if (msrReads == current->quietPasses) {
            for (int row = 1; row <= 25; ++row) {
                seen.rows[row] = ScreenRow(row);
                for (int column = 1; column <= 80; ++column) {
                    seen.attributes[row][column] = AttributeAt(column, row);
                }
            }
            seen.chatActive = chatActive;
            if (current->hangUp) {
                PeerSetCarrier(1, false);
            } else if (current->sysopGone) {
                LoseKeyboardSource();
            } else {
                PushKey(0x1B);
            }
        }
        if (msrReads == current->quietPasses * 50) PeerSetCarrier(1, false);
    }

    int Chatting(const Script& run) {
        current = &run;
        seen = Seen{};
        msrReads = 0;
        probeBackspaces = 0;
        probeDecided = 0;
        callerInfo.ansi = run.ansi;
        if (run.speed != 0) ConnectCaller(run.speed);
        CallerTypes(run.caller);
        for (auto [character, scan] : run.sysop) PushKey(character, scan);
        SetPortTrace(Trace);
        int code = DoorTest::Run([] { Chat(); });
        SetPortTrace(nullptr);
        return code;
    }
    static std::string Trimmed(std::string s) {
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    }
};

TEST_F(ChatTest, SplitLayoutTyping) {
    std::string ten;
    for (int i = 1; i <= 10; ++i) ten += "L" + std::to_string(i) + "\r";
    std::string tenCaller;
    for (int i = 1; i <= 10; ++i) tenCaller += "C" + std::to_string(i) + "\r";
    struct Case {
        const char* name;
        Keys sysop;
        std::string caller;
        std::vector<std::pair<int, std::string>> rows;  // row, its text without trailing blanks
        int minutesLeft;
    };
    const Case cases[] = {
        {"79 letters and one more",
         Letters(std::string(79, 'a') + "b"),
         "",
         {{1, std::string(79, 'a')}, {2, "b"}},
         60},
        {"a partial word carried at column 80",
         Letters(std::string(70, 'a') + " " + std::string(8, 'w') + "x"),
         "",
         {{1, std::string(70, 'a')}, {2, "wwwwwwwwx"}},
         60},
        {"a blank at column 79 starts a new line",
         Letters(std::string(78, 'a') + " z"),
         "",
         {{1, std::string(78, 'a')}, {2, "z"}},
         60},
        {"the sysop's half full",
         Letters(ten + "x"),
         "",
         {{1, "L7"}, {4, "L10"}, {5, "x"}, {6, ""}, {10, ""}},
         60},
        {"the caller's half full",
         {},
         tenCaller + "y",
         {{12, "C7"}, {15, "C10"}, {16, "y"}, {17, ""}, {21, ""}},
         60},
        {"form feeds ignored on both sides", Letters("a\fb"), "\fc", {{1, "ab"}, {12, "c"}}, 60},
        {"backspace", Letters("ab\bc"), "", {{1, "ac"}}, 60},
        {"after a function key the next key from either side is the sysop's",
         {{0, 0x40}},
         "q",
         {{1, "q"}, {12, ""}},
         55},
        {"F10 during the chat does nothing", {{0, 0x44}, {'a', 0}}, "", {{1, "a"}}, 60},
    };
    for (const Case& c : cases) {
        ResetMachine();
        Script run;
        run.sysop = c.sysop;
        run.caller = c.caller;
        EXPECT_EQ(Chatting(run), 0) << c.name;
        EXPECT_TRUE(seen.chatActive) << c.name;
        EXPECT_EQ(seen.rows[11].substr(32, 13), "[ Chat Mode ]") << c.name;
        for (const auto& [row, text] : c.rows) {
            EXPECT_EQ(Trimmed(seen.rows[row]), text) << c.name << ", row " << row;
        }
        EXPECT_EQ(callerInfo.minutesLeft, c.minutesLeft) << c.name;
        EXPECT_FALSE(chatActive) << c.name;
    }
}

TEST_F(ChatTest, KeptLinesComeBackInTheirSidesColour) {
    std::string ten;
    for (int i = 1; i <= 10; ++i) ten += "S" + std::to_string(i) + "\r";
    std::string tenCaller;
    for (int i = 1; i <= 10; ++i) tenCaller += "C" + std::to_string(i) + "\r";
    Script run;
    run.sysop = Letters(ten);
    run.caller = tenCaller;
    Chatting(run);
    EXPECT_EQ(Trimmed(seen.rows[1]), "S7");
    EXPECT_EQ(seen.attributes[1][1], 0x0F) << "white";
    EXPECT_EQ(Trimmed(seen.rows[12]), "C7");
    EXPECT_EQ(seen.attributes[12][1], 0x0B) << "light cyan";
}

TEST_F(ChatTest, TheCallersEscIsTypedAndTheChatGoesOn) {
    Script run;
    run.caller = "x\x1By";
    Chatting(run);
    EXPECT_TRUE(seen.chatActive);
    EXPECT_NE(CallerReceived().find("x\x1By"), std::string::npos);
    EXPECT_EQ(seen.rows[12][0], 'x');
}

// The sysop's keyboard gone mid-chat (the console detached, the terminal hung up): the chat
// ends as the sysop's ESC ends it, byte for byte on the caller's side and cell for cell on the
// screen, and the door goes on.
TEST_F(ChatTest, AKeyboardThatLosesItsSourceEndsTheChatAsEsc) {
    struct Case {
        const char* name;
        bool ansi;
        std::string probeAnswer;
        const char* ended;  // what the caller is told last, or nullptr
    };
    const Case cases[] = {
        {"the split layout", true, "", nullptr},
        {"the line layout", false, "nhi", "Chat mode ended.........."},
    };
    for (const Case& c : cases) {
        struct Ending {
            int code;
            std::string sent;
            std::vector<std::string> screen;
            bool active;
        };
        Ending endings[2];
        for (int gone = 0; gone < 2; ++gone) {
            ResetMachine();
            Script run;
            run.ansi = c.ansi;
            run.probeAnswer = c.probeAnswer;
            run.sysop = Letters("sysop");
            run.caller = c.ansi ? "caller" : "";
            run.sysopGone = gone == 1;
            Ending& e = endings[gone];
            e.code = Chatting(run);
            e.sent = CallerReceived();
            for (int row = 1; row <= 25; ++row) e.screen.push_back(ScreenRow(row));
            e.active = chatActive;
            EXPECT_TRUE(seen.chatActive) << c.name << ": the chat ran";
        }
        const Ending& esc = endings[0];
        const Ending& gone = endings[1];
        EXPECT_EQ(gone.code, 0) << c.name;
        EXPECT_FALSE(gone.active) << c.name;
        EXPECT_EQ(Visible(gone.sent), Visible(esc.sent)) << c.name;
        EXPECT_EQ(gone.screen, esc.screen) << c.name;
        if (c.ended != nullptr) {
            EXPECT_NE(gone.sent.find(c.ended), std::string::npos) << c.name;
        }
        EXPECT_TRUE(KeyboardEnded()) << c.name;
    }
}

TEST_F(ChatTest, LineLayoutTyping) {
    struct Case {
        const char* name;
        Keys sysop;
        std::string caller;
        std::vector<std::pair<int, std::string>> rows;
    };
    // The chat starts with the cursor at the top: an empty line, the notice, an empty line.
    const Case cases[] = {
        {"79 letters and one more wrap by themselves",
         Letters(std::string(79, 'a') + "b"),
         "",
         {{2, "Chat mode entered.........."}, {4, std::string(79, 'a') + "b"}}},
        {"a partial word carried at column 80",
         Letters(std::string(70, 'a') + " " + std::string(8, 'w') + "x"),
         "",
         {{4, std::string(70, 'a')}, {5, "wwwwwwwwx"}}},
        {"Enter leaves an empty line", Letters("a\rb"), "", {{4, "a"}, {5, ""}, {6, "b"}}},
        {"the caller's bytes, ESC included, are typed", {}, "hi", {{4, "hi"}}},
    };
    for (const Case& c : cases) {
        ResetMachine();
        Script run;
        run.ansi = false;
        run.probeAnswer = "n" + c.caller;  // refused; what follows is the caller typing
        run.sysop = c.sysop;
        EXPECT_EQ(Chatting(run), 0) << c.name;
        EXPECT_TRUE(seen.chatActive) << c.name;
        for (const auto& [row, text] : c.rows) {
            EXPECT_EQ(Trimmed(seen.rows[row]), text) << c.name << ", row " << row;
        }
    }
    EXPECT_NE(CallerReceived().find("Chat mode ended.........."), std::string::npos);
}

TEST_F(ChatTest, TheProbeChoosesTheLayout) {
    struct Case {
        const char* name;
        int32_t speed;
        std::string answer;
        bool split;
        double minSeconds, maxSeconds;  // 18 ticks a second, the clock's 18.2
    };
    const Case cases[] = {
        {"a local caller, nothing sent", 0, "", true, 0, 0},
        {"answered", 38400, "\x1B[5;1R", true, 0, 2},
        {"refused", 38400, "z", false, 0, 2},
        {"timed out", 38400, "", false, 2.9, 3.5},
        {"timed out below 2400 bps", 1200, "", false, 5.9, 6.5},
    };
    for (const Case& c : cases) {
        ResetMachine();
        UseVirtualClock(LocalMicros(1997, 3, 7, 20, 0, 0));
        callerInfo.startTime = StartTime{20, 0, 0};
        Script run;
        run.ansi = false;
        run.speed = c.speed;
        run.probeAnswer = c.answer;
        // A local chat has no modem lines to watch: its ESC waits in the keyboard.
        if (c.speed == 0) run.sysop = {{0x1B, 0}};
        int64_t start = ClockNow();
        EXPECT_EQ(Chatting(run), 0) << c.name;
        double seconds = static_cast<double>(probeDecided - start) / 1e6;
        if (c.speed != 0) {
            EXPECT_EQ(seen.rows[11].substr(32, 13) == "[ Chat Mode ]", c.split) << c.name;
            EXPECT_FALSE(ByteWaiting()) << c.name << ": nothing of the answer is left";
            EXPECT_GE(seconds, c.minSeconds) << c.name;
            EXPECT_LE(seconds, c.maxSeconds) << c.name;
        } else {
            EXPECT_EQ(CallerReceived(), "") << c.name;
        }
        EXPECT_FALSE(callerInfo.ansi) << c.name << ": the record's word comes back";
    }
}

TEST_F(ChatTest, HangUps) {
    struct Case {
        const char* name;
        bool ansi;
        std::string probeAnswer;
        int quietPasses;
        const char* message;
    };
    const Case cases[] = {
        {"during the split layout", true, "", 3000, "Loss of Carrier Detected!  Returning to BBS!"},
        {"during the line layout: silent", false, "n", 3000, ""},
        {"during the probe: silent", false, "", 5, ""},
    };
    for (const Case& c : cases) {
        ResetMachine();
        Script run;
        run.ansi = c.ansi;
        run.probeAnswer = c.probeAnswer;
        run.hangUp = true;
        run.quietPasses = c.quietPasses;
        EXPECT_EQ(Chatting(run), 0) << c.name;
        std::string shown;
        for (int row = 23; row >= 1 && shown.empty(); --row) shown = Trimmed(ScreenRow(row));
        if (*c.message != 0) {
            EXPECT_EQ(shown, c.message) << c.name;
        } else {
            EXPECT_EQ(shown.find("Loss of Carrier"), std::string::npos) << c.name;
        }
    }
}

TEST_F(ChatTest, TheScreenIsRepaintedAndTheCursorPutBack) {
    ConnectCaller();
    for (int row = 1; row <= 23; ++row) {
        GotoXY(1, static_cast<uint16_t>(row));
        Print(MakeText(std::string(row == 23 ? 78 : 80, static_cast<char>('A' + row % 26))));
    }
    SetColor(2, 0);
    GotoXY(5, 7);
    Script run;
    run.sysop = Letters("chat");
    Chatting(run);
    for (int row = 1; row <= 22; ++row) {
        EXPECT_EQ(ScreenRow(row), std::string(80, static_cast<char>('A' + row % 26)))
            << "row " << row;
    }
    EXPECT_EQ(ScreenRow(23).substr(0, 78), std::string(78, 'X'));
    EXPECT_EQ(ConsoleWhereX(), 5);
    EXPECT_EQ(ConsoleWhereY(), 7);
    std::string sent = CallerReceived();
    EXPECT_EQ(sent.substr(sent.size() - 6), "\x1B[7;5H") << Visible(sent.substr(sent.size() - 12));
}

// Alt+D inside the split chat: the shell runs, both sides get the chat's screen back, and the
// chat goes on where the sysop left it until ESC.
TEST_F(ChatTest, AShellInsideTheChatGivesTheChatBack) {
    const char* old = std::getenv("COMSPEC");
    std::string oldComspec = old != nullptr ? old : "";
    std::string path = (directory / "command.sh").string();
    WriteFile("command.sh", "#!/bin/sh\necho done > made.txt\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    setenv("COMSPEC", path.c_str(), 1);
    Script run;
    run.sysop = Letters("ab");
    run.sysop.emplace_back(0, scanAltD);
    for (auto key : Letters("cd")) run.sysop.push_back(key);
    EXPECT_EQ(Chatting(run), 0);
    if (old != nullptr) {
        setenv("COMSPEC", oldComspec.c_str(), 1);
    } else {
        unsetenv("COMSPEC");
    }
    EXPECT_EQ(ReadFile("made.txt"), "done\n");
    EXPECT_TRUE(seen.chatActive) << "the chat went on after the shell";
    EXPECT_EQ(seen.rows[11].substr(32, 13), "[ Chat Mode ]");
    EXPECT_EQ(Trimmed(seen.rows[1]), "abcd");
    EXPECT_FALSE(chatActive);
    std::string sent = CallerReceived();
    std::size_t dropped = sent.find("Your sysop has dropped to DOS");
    ASSERT_NE(dropped, std::string::npos) << Visible(sent);
    std::size_t barAgain = sent.find(" Chat Mode ", dropped);
    ASSERT_NE(barAgain, std::string::npos) << "the chat's screen repainted: " << Visible(sent);
    EXPECT_NE(sent.find("cd", barAgain), std::string::npos) << Visible(sent);
}

}  // namespace
