// Dual output: what the local console shows and what a remote caller would receive.
#include "display/output.h"

#include "door/caller.h"
#include "link/serial.h"
#include "platform/console.h"
#include "support/fixture.h"

namespace {

// Output goes to the local console and, once Remote has connected a caller, to that caller as
// well. The tests compare both sides: screen text, cursor and attribute on one, the exact bytes
// received on the other. Whether the caller has ANSI decides if colour and cursor calls do
// anything.
class Output : public DoorTest {
  protected:
    void SetUp() override {
        DoorTest::SetUp();
        ConsoleWindow(1, 1, 80, 23);
    }
    static void Remote(bool ansi = true) {
        ConnectCaller();
        callerInfo.ansi = ansi;
    }
    // Reading takes the bytes away, so a bare call to Sent drops earlier output before the part
    // under test.
    static std::string Sent() { return CallerReceived(); }
};

TEST_F(Output, LocalCallerSendsNothingAndBeepsLocally) {
    Print(MakeText("hello"));
    PrintLine(MakeText("line"));
    SetColor(14, 1);
    Bell();
    EXPECT_EQ(Sent(), "");
    EXPECT_EQ(ScreenText(1, 1, 9), "helloline");
    bool bell = false;
    TakeConsoleChanges(bell);
    EXPECT_TRUE(bell);
}

TEST_F(Output, RemoteBellGoesToTheCallerOnly) {
    Remote();
    bool bell = false;
    // This first call takes any bell still pending, so the second reports only what Bell did.
    TakeConsoleChanges(bell);
    Bell();
    TakeConsoleChanges(bell);
    EXPECT_FALSE(bell);
    EXPECT_EQ(Sent(), "\a");
}

TEST_F(Output, SetColorSendsEveryTimeAndSetsTheAttribute) {
    Remote();
    SetColor(12, 8);
    SetColor(12, 8);
    // Repeating a colour is not optimised away. Colour 12 is bright (1) red (31); background 8 is
    // black (40) with the blink bit (5). Together they make the attribute 8 * 16 + 12 = 0x8C.
    EXPECT_EQ(Sent(), "\x1B[0;5;1;31;40m\x1B[0;5;1;31;40m");
    EXPECT_EQ(consoleAttribute, 0x8C);
    EXPECT_EQ(ForegroundColor(), 12);
    EXPECT_EQ(BackgroundColor(), 8);
}

TEST_F(Output, WithoutAnsiColourAndCursorDoNothingAndClearIsFormFeed) {
    Remote(false);
    Print(MakeText("text"));
    consoleAttribute = 0x1E;
    SetColor(7, 0);
    GotoXY(3, 10);
    EXPECT_EQ(consoleAttribute, 0x1E);
    // "text" filled columns 1 to 4, so the cursor is still where Print left it.
    EXPECT_EQ(ConsoleWhereX(), 5);
    Sent();
    ClearScreen();
    EXPECT_EQ(Sent(), "\f");
    EXPECT_EQ(ScreenRow(1), std::string(80, ' '));
}

TEST_F(Output, GotoXYSendsRowFirst) {
    Remote();
    GotoXY(3, 10);
    GotoXY(28, 10);
    // The call takes column then row, while the ANSI sequence wants row then column.
    EXPECT_EQ(Sent(), "\x1B[10;3H\x1B[10;28H");
    EXPECT_EQ(ConsoleWhereX(), 28);
    EXPECT_EQ(ConsoleWhereY(), 10);
}

TEST_F(Output, PrintLineBreaksInGreyAndRestoresTheColour) {
    Remote();
    SetColor(14, 1);
    Sent();
    PrintLine(Text{});
    // The break itself goes out in grey on black, since a terminal that scrolls may fill the new
    // row with the current background, here blue. Afterwards 0x1E returns as bright yellow on
    // blue.
    EXPECT_EQ(Visible(Sent()), Visible("\x1B[0;37;40m\r\n\x1B[0;1;33;44m"));
    EXPECT_EQ(consoleAttribute, 0x1E);
}

TEST_F(Output, PrintLineWithoutAnsiIsABareLineEnd) {
    Remote(false);
    PrintLine(MakeText("x"));
    EXPECT_EQ(Sent(), "x\r\n");
}

TEST_F(Output, EmptyPrintShowsAndSendsNothing) {
    Remote();
    Print(Text{});
    EXPECT_EQ(Sent(), "");
    EXPECT_EQ(ConsoleWhereX(), 1);
}

TEST_F(Output, SequencesInTextPassToTheCallerAndActLocally) {
    Remote();
    Print(MakeText("\x1B[5;10HA"));
    EXPECT_EQ(Sent(), "\x1B[5;10HA");
    // The local console obeys the sequence as well: the letter lands at row 5, column 10.
    EXPECT_EQ(ScreenText(5, 10, 1), "A");
}

// A terminal of today does not home the cursor on ESC [2J, so the caller is also sent ESC [H;
// the local emulator, which homes it itself, is fed the clear alone.
TEST_F(Output, ClearScreenHomesTheCallersCursorAndRedrawsTheStatusLine) {
    Remote();
    Print(MakeText("text"));
    ClearScreen();
    EXPECT_EQ(Sent(), "text\x1B[2J\x1B[H");
    EXPECT_EQ(ScreenText(1, 1, 4), "    ");
    EXPECT_EQ(ConsoleWhereX(), 1);
    EXPECT_EQ(ConsoleWhereY(), 1);
    EXPECT_EQ(ScreenText(25, 33, 15), "[HOME] For Help");
}

}  // namespace
