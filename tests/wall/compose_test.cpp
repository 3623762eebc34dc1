// The post composer on the virtual keyboard: the four fields, the fill character, the wrap
// at the last blank, the carried word, the early ends, and the keys a post refuses.
#include "door/config.h"
#include "platform/console.h"
#include "support/fixture.h"
#include "wall/wall.h"

namespace {

// What the last EnterPost returned.
PostDraft draft;
void Enter() {
    draft = EnterPost();
}

// The input colours print nothing, so the columns the editors measure are the fields'.
std::string ScreenTexts() {
    return "~18\r\n`%<\r\n~40\r\n`8<\r\n~ENTERSCREEN\r\n[ENTERSCREEN]\r\n~END\r\n";
}

class Compose : public DoorTest {
  protected:
    void SetUp() override {
        DoorTest::SetUp();
        ConsoleWindow(1, 1, 80, 23);
        WriteFile("VNTREL.STR", ScreenTexts());
    }
};

std::string Repeat(char c, std::size_t n) {
    return std::string(n, c);
}

TEST_F(Compose, FieldsWrapAndEnds) {
    const std::string letters69 = Repeat('x', 69);
    struct Case {
        const char* name;
        char fill;
        std::string keys;
        std::string lines[4];
        bool cancelled;
        int row;            // a field's row to check, 0 for none
        std::string field;  // its columns 3 to 77
    };
    const Case cases[] = {
        {"Enter on the empty first line cancels", '.', "\r", {}, true, 11, Repeat('.', 75)},
        {"75 letters without a blank end line 1 full; line 2 starts empty",
         '.',
         Repeat('a', 75) + "b\r\r",
         {Repeat('a', 75), "b", "", ""},
         false,
         12,
         "b" + Repeat('.', 74)},
        // The blank and the partial word are wiped with blanks, not the fill character.
        {"hello and 69 letters: line 1 ends as hello",
         '.',
         "hello " + letters69 + "\r\r",
         {"hello", letters69, "", ""},
         false,
         11,
         "hello" + Repeat(' ', 70)},
        {"the 69 letters start line 2, the cursor after them",
         '.',
         "hello " + letters69 + "Z\r\r",
         {"hello", letters69 + "Z", "", ""},
         false,
         12,
         letters69 + "Z" + Repeat('.', 5)},
        {"Backspace over the carried text",
         '.',
         "hello " + letters69 + "\b\bZ\r\r",
         {"hello", Repeat('x', 67) + "Z", "", ""},
         false,
         12,
         Repeat('x', 67) + "Z" + Repeat('.', 7)},
        {"a wrap carries a word into line 3 as well",
         '.',
         "a\r" + Repeat('b', 70) + " cdefg\r\r",
         {"a", Repeat('b', 70), "cdefg", ""},
         false,
         0,
         ""},
        {"and from line 3 into line 4, which has no wrap of its own",
         '.',
         "1\r2\r" + Repeat('b', 70) + " cdefgh\r",
         {"1", "2", Repeat('b', 70), "cdefgh"},
         false,
         14,
         "cdefgh" + Repeat('.', 69)},
        {"Backspace at the start of an empty field does nothing",
         '.',
         "\b\ba\r\r",
         {"a", "", "", ""},
         false,
         11,
         "a" + Repeat('.', 74)},
        {"Enter at once on line 2", '.', "abc\r\r", {"abc", "", "", ""}, false, 0, ""},
        {"Enter at once on line 3", '.', "abc\rdef\r\r", {"abc", "def", "", ""}, false, 0, ""},
        // Line 4 does not wrap: its blank stays, and past 75 only Backspace and Enter act.
        {"line 4 full",
         '.',
         "1\r2\r3\r" + Repeat('d', 40) + " " + Repeat('e', 40) + "\bf\r",
         {"1", "2", "3", Repeat('d', 40) + " " + Repeat('e', 33) + "f"},
         false,
         14,
         Repeat('d', 40) + " " + Repeat('e', 33) + "f"},
        {"an empty fill character draws none", '\0', "\r", {}, true, 12, Repeat(' ', 75)},
        // Control bytes never reach a post (ESC, ^A, a tab, LF, FFh); DEL erases like BS;
        // the grave accent and the upper half of the character set are typed.
        {"control bytes are dropped, DEL erases",
         '.',
         "a\x1B[31mb\x01\t\n\xFF"
         "c\x7F\x7F"
         "d`4\xFE\r\r",
         {"a[31md`4\xFE", "", "", ""},
         false,
         11,
         "a[31md`4\xFE" + Repeat('.', 66)},
    };
    for (const Case& c : cases) {
        ResetMachine();
        ConsoleWindow(1, 1, 80, 23);
        doorConfig.fieldFillChar = c.fill;
        ConnectCaller();  // the caller types: the BIOS keyboard holds 64 keys
        CallerTypes(c.keys);
        draft = PostDraft{};
        EXPECT_EQ(Run(Enter), 0) << c.name;
        EXPECT_EQ(draft.postCancelled, c.cancelled) << c.name;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(std::string(draft.typedLines[i].View()), c.lines[i])
                << c.name << ", line " << i + 1;
        }
        if (c.row != 0) {
            EXPECT_EQ(ScreenText(c.row, 3, 75), c.field) << c.name;
        }
        if (!c.cancelled) {
            EXPECT_EQ(ConsoleWhereX(), 1) << c.name;
            EXPECT_EQ(ConsoleWhereY(), 16) << c.name;
        }
    }
}

// Each field is its own editor: EditLine alone stops at its maximum and keeps its start.
TEST_F(Compose, EditLineKeepsItsInitialTextAndMaximum) {
    struct Body {
        static void Run() {
            ConsoleGotoXY(3, 5);
            draft.typedLines[0] = EditLine(5, MakeText("ab"));
        }
    };
    ConnectCaller();
    CallerTypes("cdefg\b\bz\r");
    Run(Body::Run);
    EXPECT_EQ(std::string(draft.typedLines[0].View()), "abcz");
    EXPECT_EQ(ScreenText(5, 3, 4), "abcz");
}

}  // namespace
