#include "platform/sysop/terminfo.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/keyboard.h"
#include "support/fixture.h"

namespace {

// Learns the strings for TERM set to each case's type, on a pseudo terminal.
class TerminfoStrings : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* term = std::getenv("TERM");
        hadTerm = term != nullptr;
        savedTerm = hadTerm ? term : "";
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    }
    void TearDown() override {
        close(master);
        close(slave);
        if (hadTerm) {
            setenv("TERM", savedTerm.c_str(), 1);
        } else {
            unsetenv("TERM");
        }
    }
    const TerminalStrings& Learn(const char* term) {
        if (term != nullptr) {
            setenv("TERM", term, 1);
        } else {
            unsetenv("TERM");
        }
        *strings = TerminalStrings{};
        LearnTerminalStrings(slave, *strings);
        return *strings;
    }

    int master = -1;
    int slave = -1;
    bool hadTerm = false;
    std::string savedTerm;
    std::unique_ptr<TerminalStrings> strings = std::make_unique<TerminalStrings>();
};

std::string Text(const Cap& cap) {
    return {cap.text, cap.length};
}
std::string Sgr(const TerminalStrings& s, uint8_t attribute) {
    return {s.sgr[attribute], s.sgrLength[attribute]};
}
std::string Cup(const TerminalStrings& s, int row, int column) {
    return {s.cupPool + s.cupOffset[row - 1][column - 1], s.cupLength[row - 1][column - 1]};
}
// The keys `bytes` decode to through the learnt table, as "char/scan" pairs.
std::string KeysOf(const TerminalStrings& s, const std::string& bytes) {
    KeyDecoder decoder;
    DecodedKey keys[8];
    std::size_t n = DecodeKeys(decoder, s.keys, reinterpret_cast<const uint8_t*>(bytes.data()),
                               bytes.size(), keys, 8);
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += std::to_string(static_cast<uint8_t>(keys[i].character)) + "/" +
               std::to_string(keys[i].scan) + " ";
    }
    return out;
}

TEST_F(TerminfoStrings, EachTerminalTypeGetsItsOwnStringsAndAnsiWhereItHasNone) {
    struct Case {
        const char* term;  // nullptr: TERM unset
        std::string clear;
        std::string yellowOnBlue;  // attribute 1Eh
        std::string bottomRight;   // the move to row 25, column 80
        std::string emergency;
        bool lastColumnScrolls;
        std::string keypadFourOrF5;  // what ESC O t decodes to
    };
    const std::string keypadFour = "52/0 ", f5 = "0/63 ";
    const Case cases[] = {
        // No entry: everything in its ANSI form, colours of 8 with bold for the bright half,
        // only the built-in key forms.
        {nullptr, "\x1b[H\x1b[2J", "\x1b[0;1;33;44m", "\x1b[25;80H", "\x1b[0m\x1b[?25h", false,
         keypadFour},
        {"no-such-terminal", "\x1b[H\x1b[2J", "\x1b[0;1;33;44m", "\x1b[25;80H", "\x1b[0m\x1b[?25h",
         false, keypadFour},
        // Colours of 16 and more: the bright half as 90-97; sgr0's charset part kept apart
        // from the merged SGR; the cursor formatted from terminfo's 0-based parameters.
        {"xterm-256color", "\x1b[H\x1b[2J", "\x1b(B\x1b[0;93;44m", "\x1b[25;80H",
         "\x1b(B\x1b[m\x1b[?12l\x1b[?25h\x1b[?1l\x1b>", false, keypadFour},
        // Padding stripped; no colours in terminfo, so ANSI colours after its own sgr0 and
        // bold; no cnorm, so the ANSI one; its F5 is ESC O t, which the built-in forms read
        // as the keypad's 4.
        {"vt100", "\x1b[H\x1b[J", "\x1b[0m\x0f\x1b[1;33;44m", "\x1b[25;80H",
         "\x1b[m\x0f\x1b[?25h\x1b[?1l\x1b>", false, f5},
        // Its sgr0 has a parameter of its own, merged with the rest; auto margins without
        // the deferred wrap: the last cell would scroll.
        {"ansi", "\x1b[H\x1b[J", "\x1b[0;10;1;33;44m", "\x1b[25;80H", "\x1b[0;10m\x1b[?25h", true,
         keypadFour},
    };
    for (const Case& c : cases) {
        const char* name = c.term != nullptr ? c.term : "TERM unset";
        const TerminalStrings& s = Learn(c.term);
        EXPECT_EQ(Text(s.clear), c.clear) << name << ": " << Visible(Text(s.clear));
        EXPECT_EQ(Sgr(s, 0x1E), c.yellowOnBlue) << name << ": " << Visible(Sgr(s, 0x1E));
        EXPECT_EQ(Cup(s, 25, 80), c.bottomRight) << name << ": " << Visible(Cup(s, 25, 80));
        std::string emergency(s.emergency, s.emergencyLength);
        EXPECT_EQ(emergency, c.emergency) << name << ": " << Visible(emergency);
        EXPECT_EQ(s.lastColumnScrolls, c.lastColumnScrolls) << name;
        EXPECT_EQ(KeysOf(s, "\x1bOt"), c.keypadFourOrF5) << name;
    }
}

}  // namespace
