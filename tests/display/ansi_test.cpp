// The local emulator fed byte scripts: bytes in, cursor, attribute and row text out.
#include "display/ansi.h"

#include "display/sgr.h"
#include "platform/console.h"
#include "support/fixture.h"

namespace {

class Emulator : public DoorTest {
  protected:
    void SetUp() override {
        DoorTest::SetUp();
        ConsoleWindow(1, 1, 80, 23);
    }
    static void Feed(const std::string& bytes) {
        for (std::size_t at = 0; at < bytes.size(); at += textCapacity) {
            LocalWrite(MakeText(std::string_view(bytes).substr(at, textCapacity)));
        }
    }
};

struct Script {
    const char* name;
    int startColumn, startRow;
    uint8_t startAttribute;
    std::string bytes;
    int column, row;    // the cursor afterwards
    uint8_t attribute;  // consoleAttribute afterwards
    std::string shown;  // what row `row` holds from column 1 (prefix), "" to skip
};

const Script scripts[] = {
    {"clear window", 5, 5, 0x07, "\x1B[2J", 1, 1, 0x07, ""},
    {"J without 2 does nothing", 5, 5, 0x07, "\x1B[J\x1B[0J\x1B[1J", 5, 5, 0x07, ""},
    {"m alone does nothing", 1, 1, 0x1E, "\x1B[m", 1, 1, 0x1E, ""},
    {"0m resets", 1, 1, 0x1E, "\x1B[0m", 1, 1, 0x07, ""},
    {"1;31m light red on current background", 1, 1, 0x17, "\x1B[1;31m", 1, 1, 0x1C, ""},
    {"empty middle parameter resets", 1, 1, 0x1F, "\x1B[1;;31m", 1, 1, 0x04, ""},
    {"trailing semicolon resets", 1, 1, 0x1F, "\x1B[1;m", 1, 1, 0x07, ""},
    {"blink and background", 1, 1, 0x07, "\x1B[5;44m", 1, 1, 0x97, ""},
    {"unknown SGR value", 1, 1, 0x07, "\x1B[4;7;22m", 1, 1, 0x07, ""},
    {"row only", 9, 9, 0x07, "\x1B[5H", 1, 5, 0x07, ""},
    {"row and column", 9, 9, 0x07, "\x1B[5;10H", 10, 5, 0x07, ""},
    {"F as H", 9, 9, 0x07, "\x1B[5;10F", 10, 5, 0x07, ""},
    {"row and no column stays", 9, 9, 0x07, "\x1B[5;H", 9, 9, 0x07, ""},
    {"leading semicolon dropped, rest shown", 1, 2, 0x07, "\x1B[;5H", 3, 2, 0x07, "5H"},
    {"bare H homes", 9, 9, 0x07, "\x1B[H", 1, 1, 0x07, ""},
    {"row outside window ignored", 9, 9, 0x07, "\x1B[24;1H", 9, 9, 0x07, ""},
    {"forward past the edge stays", 75, 3, 0x07, "\x1B[10C", 75, 3, 0x07, ""},
    {"forward within", 70, 3, 0x07, "\x1B[10C", 80, 3, 0x07, ""},
    {"up on row 1 stays", 4, 1, 0x07, "\x1B[A", 4, 1, 0x07, ""},
    {"down, back", 4, 4, 0x07, "\x1B[B\x1B[3D", 1, 5, 0x07, ""},
    {"up by n", 4, 10, 0x07, "\x1B[7A", 4, 3, 0x07, ""},
    {"save, move, restore", 7, 8, 0x07, "\x1B[s\x1B[1;1HXY\x1B[u", 7, 8, 0x07, ""},
    {"restore before any save", 7, 8, 0x07, "\x1B[u", 1, 1, 0x07, ""},
    {"K with a parameter does nothing", 1, 1, 0x07, "abc\x1B[3D\x1B[0K", 1, 1, 0x07, "abc"},
    {"K clears to the end", 1, 1, 0x07, "abc\x1B[2D\x1B[K", 2, 1, 0x07, "a  "},
    {"ESC x shows both", 1, 1, 0x07, "\x1Bx", 3, 1, 0x07, "\x1Bx"},
    {"ESC ESC shows one, clears", 1, 4, 0x07, "\x1B\x1B[2J", 1, 1, 0x07, ""},
    {"lower-case final dropped", 9, 9, 0x07, "\x1B[5;10f", 9, 9, 0x07, ""},
    {"unknown final not shown", 1, 1, 0x07, "\x1B[12hA", 2, 1, 0x07, "A"},
    {"ESC then BS is written plain", 5, 1, 0x07, "\x1B\b", 5, 1, 0x07, ""},
    {"backspace at column 1", 1, 3, 0x07, "\b", 1, 3, 0x07, ""},
    {"backspace erases left", 1, 3, 0x07, "123456789\b", 9, 3, 0x07, "12345678 "},
    {"DEL acts as backspace", 1, 3, 0x07, "ab\x7F", 2, 3, 0x07, "a "},
    {"tab at 1 goes to 9", 1, 1, 0x07, "\t", 9, 1, 0x07, "        "},
    {"tab at 5 goes to 9", 5, 1, 0x07, "\t", 9, 1, 0x07, ""},
    {"tab at 9 goes to 17", 9, 1, 0x07, "\t", 17, 1, 0x07, ""},
    {"tab from 73 wraps to the next row", 73, 1, 0x07, "\t", 1, 2, 0x07, ""},
    {"NUL does nothing", 3, 3, 0x07, std::string(1, '\0'), 3, 3, 0x07, ""},
    {"form feed clears", 5, 5, 0x07, "\f", 1, 1, 0x07, ""},
    {"LF keeps the column", 5, 5, 0x07, "\n", 5, 6, 0x07, ""},
    {"CR to column 1", 5, 5, 0x07, "\r", 1, 5, 0x07, ""},
    {"wrap after column 80", 80, 2, 0x07, "X", 1, 3, 0x07, ""},
    {"huge number wraps and is ignored", 5, 5, 0x07, "\x1B[65537A", 5, 4, 0x07, ""},
};

TEST_F(Emulator, ByteScripts) {
    for (const Script& s : scripts) {
        ResetEmulator();
        ConsoleClear();
        ConsoleGotoXY(s.startColumn, s.startRow);
        consoleAttribute = s.startAttribute;
        Feed(s.bytes);
        EXPECT_EQ(ConsoleWhereX(), s.column) << s.name;
        EXPECT_EQ(ConsoleWhereY(), s.row) << s.name;
        EXPECT_EQ(consoleAttribute, s.attribute) << s.name;
        if (!s.shown.empty()) {
            EXPECT_EQ(ScreenText(s.row, 1, static_cast<int>(s.shown.size())), s.shown) << s.name;
        }
    }
}

TEST_F(Emulator, ClearsFillWindowInCurrentAttributeAndLeaveStatusRows) {
    ConsoleWindow(1, 24, 80, 25);
    consoleAttribute = 0x70;
    ConsolePutText(MakeText("status"));
    ConsoleWindow(1, 1, 80, 23);
    Feed("some text");
    consoleAttribute = 0x1E;
    Feed("\x1B[2J");
    EXPECT_EQ(ScreenRow(1), std::string(80, ' '));
    EXPECT_EQ(AttributeAt(40, 23), 0x1E);
    EXPECT_EQ(ScreenText(24, 1, 6), "status");
}

TEST_F(Emulator, SequenceSplitAcrossTextsStillActs) {
    Feed("hello");
    Feed("\x1B");
    Feed("[2");
    Feed("J");
    EXPECT_EQ(ScreenText(1, 1, 5), "     ");
    EXPECT_EQ(ConsoleWhereX(), 1);
}

TEST_F(Emulator, ScrollingAtTheBottomKeepsTheStatusRows) {
    ConsoleGotoXY(1, 23);
    Feed("last\r\nnew");
    EXPECT_EQ(ScreenText(22, 1, 4), "last");
    EXPECT_EQ(ScreenText(23, 1, 3), "new");
    EXPECT_EQ(ConsoleWhereY(), 23);
}

TEST_F(Emulator, OverlongParametersLoseTheExcessAndStillEnd) {
    std::string bytes = "\x1B[";
    bytes += std::string(300, '1');
    bytes += "mZ";
    Feed(bytes);
    EXPECT_EQ(ScreenText(1, 1, 1), "Z");
}

// Every sequence the dual output builds sets the attribute it was built from.
TEST_F(Emulator, EveryColourSequenceRoundTrips) {
    for (int attribute = 0; attribute < 256; ++attribute) {
        consoleAttribute = static_cast<uint8_t>(attribute ^ 0x5A);
        LocalWrite(AnsiColorSequence(static_cast<uint16_t>(attribute)));
        EXPECT_EQ(consoleAttribute, attribute);
    }
}

// What the emulator leaves: every cell, the cursor, the attribute, the bells since `bells`.
std::string Snapshot(uint32_t bells = 0) {
    ConsoleView v = ConsoleState();
    std::string s(reinterpret_cast<const char*>(v.cells),
                  std::size_t{screenColumns} * screenRows * 2);
    s += " at " + std::to_string(v.cursorColumn) + "," + std::to_string(v.cursorRow);
    s += " attribute " + std::to_string(consoleAttribute);
    s += " bells " + std::to_string(v.bells - bells);
    return s;
}

// A text is fed in stretches while the emulator is idle: it must end as each byte through
// EmulateChar does, with sequences begun, ended and split between texts.
TEST_F(Emulator, ATextActsAsItsBytesOneByOne) {
    std::string everyByte;
    for (int b = 1; b < 256; ++b) everyByte += static_cast<char>(b);
    const std::string texts[] = {
        everyByte.substr(0, 200),
        everyByte.substr(200),
        "plain text that runs past the right edge of the window and on to the next row...",
        "\fa\x1B[1;31mred\x1B[0m\tb\bc\x7F\r\n\n\x07" + std::string(1, '\0') + "x",
        "\x1B[5;5Hmoved\x1B[s\x1B[2Cx\x1B[u\x1B[Ky\x1Bz\x1B\x1B[20;70Hq\tr",
        "a sequence left open at the end \x1B[1;3",
        "2mand closed in the next text",
    };
    std::string expected;
    for (bool byText : {false, true}) {
        ResetEmulator();
        consoleAttribute = 0x1E;
        ConsoleClear();
        ConsoleGotoXY(60, 20);
        uint32_t bells = ConsoleState().bells;
        for (const std::string& t : texts) {
            if (byText) {
                LocalWrite(MakeText(t));
            } else {
                for (char b : t) EmulateChar(static_cast<uint8_t>(b));
            }
        }
        if (byText) {
            EXPECT_EQ(Snapshot(bells), expected);
        } else {
            expected = Snapshot(bells);
        }
    }
}

// A colour set from idle is its attribute at once; with a sequence pending its bytes are fed
// to the emulator, as the caller's terminal gets them.
TEST_F(Emulator, LocalSetColorActsAsItsSequence) {
    for (const char* pending : {"", "\x1B", "\x1B[", "\x1B[12"}) {
        for (int background = 0; background < 16; ++background) {
            for (int foreground = 0; foreground < 16; ++foreground) {
                std::string expected;
                for (bool bySequence : {true, false}) {
                    ResetEmulator();
                    consoleAttribute = 0x5A;
                    ConsoleClear();
                    Feed(pending);
                    auto fg = static_cast<uint16_t>(foreground);
                    auto bg = static_cast<uint16_t>(background);
                    if (bySequence) {
                        LocalWrite(AnsiColorSequence(ColourAttribute(fg, bg)));
                    } else {
                        LocalSetColor(fg, bg);
                    }
                    Feed("x");
                    if (bySequence) {
                        expected = Snapshot();
                    } else {
                        ASSERT_EQ(Snapshot(), expected)
                            << "pending " << Visible(pending) << " colours " << foreground << ","
                            << background;
                    }
                }
            }
        }
    }
}

// A cursor move from idle goes to its place at once, in a window and past it, with the
// numbers' 16-bit reading; with a sequence pending its bytes are fed to the emulator.
TEST_F(Emulator, LocalGotoXYActsAsItsSequence) {
    const uint16_t places[] = {0, 1, 2, 17, 18, 56, 57, 80, 32767, 32768, 65535};
    for (const char* pending : {"", "\x1B", "\x1B[", "\x1B[3;"}) {
        for (uint16_t row : places) {
            for (uint16_t column : places) {
                std::string sequence =
                    "\x1B[" + std::to_string(row) + ";" + std::to_string(column) + "H";
                std::string expected;
                for (bool bySequence : {true, false}) {
                    ResetEmulator();
                    ConsoleWindow(5, 3, 60, 20);
                    ConsoleClear();
                    ConsoleGotoXY(7, 9);
                    Feed(pending);
                    if (bySequence) {
                        Feed(sequence);
                    } else {
                        LocalGotoXY(column, row, MakeText(sequence));
                    }
                    Feed("x");
                    if (bySequence) {
                        expected = Snapshot();
                    } else {
                        ASSERT_EQ(Snapshot(), expected)
                            << "pending " << Visible(pending) << " to " << column << "," << row;
                    }
                }
            }
        }
    }
}

TEST(TakeNumber, ReadsDigitsAndWraps) {
    Text t = MakeText("65537;x");
    std::size_t at = 0;
    EXPECT_EQ(TakeNumber(t, at), 1);
    EXPECT_EQ(at, 5u);
    EXPECT_EQ(TakeNumber(t, at), 0);
    EXPECT_EQ(at, 5u);
}

}  // namespace
