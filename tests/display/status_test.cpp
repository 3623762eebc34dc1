// The status line on rows 24 and 25.
#include "display/status.h"

#include "door/caller.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "support/fixture.h"

namespace {

// DrawStatusLine is drawn from callerInfo and the virtual clock, and whole rows, or pieces of
// them, are compared by column. SetUp keeps the window to rows 1 to 23, so the status rows lie
// outside it. The global helpMode chooses which page the next draw shows. Further tests check that
// drawing leaves the cursor, colour and window as they were, and how overlong fields are cut.
class StatusLine : public DoorTest {
  protected:
    void SetUp() override {
        DoorTest::SetUp();
        ConsoleWindow(1, 1, 80, 23);
        UseVirtualClock(LocalMicros(1997, 3, 7, 20, 0, 0));
        // The start equals the clock, so the minutes given to After are exactly the time on.
        callerInfo.startTime = StartTime{20, 0, 0};
        callerInfo.userName = MakeText("Mara Quill");
        callerInfo.doorTitle = MakeText("Vantrel v4.0");
        callerInfo.securityLevel = 100;
    }
    // Widened before multiplying: 36 minutes in microseconds are already more than a 32-bit int
    // holds.
    static void After(int minutes) { AdvanceVirtualClock(int64_t{minutes} * 60 * 1000000); }
    // An 80-column row of blanks with texts placed at their columns.
    static std::string Row(std::initializer_list<std::pair<int, std::string>> fields) {
        // Columns count from 1, string positions from 0. Each text replaces as many blanks as it
        // is long, so the row stays 80 wide.
        std::string row(80, ' ');
        for (const auto& [column, text] : fields)
            row.replace(static_cast<std::size_t>(column - 1), text.size(), text);
        return row;
    }
};

TEST_F(StatusLine, NormalPageFields) {
    callerInfo.baudRate = 2400;
    After(7);
    DrawStatusLine(true);
    EXPECT_EQ(ScreenRow(24),
              Row({{2, "Mara Quill "}, {34, "Vantrel v4.0"}, {66, "Time On  :   7"}}));
    // 60 minutes less the 7 that passed leave 53.
    EXPECT_EQ(ScreenRow(25), Row({{2, "Security Level: 100"},
                                  {33, "[HOME] For Help"},
                                  {52, "(2400)"},
                                  {66, "Time Left : 53"}}));
    // The gaps between the fields carry the bar's attribute too, right to column 80.
    for (int column = 1; column <= 80; ++column) EXPECT_EQ(AttributeAt(column, 25), 0x70);
}

TEST_F(StatusLine, LocalCallerAndHelpPage) {
    DrawStatusLine(true);
    EXPECT_EQ(ScreenText(25, 52, 7), "(LOCAL)");
    helpMode = true;
    DrawStatusLine(true);
    EXPECT_EQ(
        ScreenRow(24),
        Row({{2, "[F6] Take 5 Minutes"}, {30, "[ALT]+[D] Drop To DOS"}, {65, "[F9] Quit Door"}}));
    EXPECT_EQ(ScreenRow(25), Row({{2, "[F7] Give 5 Minutes"}, {30, "[F10] Chat Mode"}}));
    helpMode = false;
    DrawStatusLine(false);  // without clearing, what the help page left stays between fields
    EXPECT_EQ(ScreenText(24, 2, 11), "Mara Quill ");
    // The name field covers columns 2 to 12, so of "[F6] Take 5 Minutes", which ran to column 20,
    // columns 13 to 20 remain.
    EXPECT_EQ(ScreenText(24, 13, 8), " Minutes");
}

TEST_F(StatusLine, CursorColourAndWindowComeBack) {
    ConsoleGotoXY(17, 9);
    consoleAttribute = 0x1E;
    BiosSetCursorShape(0x0D0E);
    DrawStatusLine(true);
    EXPECT_EQ(ConsoleWhereX(), 17);
    EXPECT_EQ(ConsoleWhereY(), 9);
    EXPECT_EQ(consoleAttribute, 0x1E);
    // The saved variable and the BIOS must agree, or a later ShowCursor would bring back another
    // shape.
    EXPECT_EQ(cursorShape, 0x0D0E);
    EXPECT_EQ(BiosReadCursorShape(), 0x0D0E);
    ConsoleGotoXY(1, 23);
    EXPECT_EQ(ConsoleWhereY(), 23);
    ConsoleGotoXY(1, 24);  // rows 24 and 25 are outside the window again
    EXPECT_EQ(ConsoleWhereY(), 23);
}

TEST_F(StatusLine, HideAndShowKeepTheFirstShape) {
    HideCursor();
    EXPECT_EQ(BiosReadCursorShape(), 0x2000);
    // The saved shape is the one from before hiding; had 0x2000 been saved, ShowCursor would
    // restore a hidden cursor.
    EXPECT_EQ(cursorShape, 0x0607);
    ShowCursor();
    EXPECT_EQ(BiosReadCursorShape(), 0x0607);
}

TEST_F(StatusLine, LongNameIsOverwrittenByTheTitle) {
    callerInfo.userName = MakeText(std::string(50, 'N'));
    DrawStatusLine(true);
    // The name starts in column 2 and the title in column 34, so 32 letters survive before the
    // "V".
    EXPECT_EQ(ScreenText(24, 2, 33), std::string(32, 'N') + "V");
}

TEST_F(StatusLine, LargeNumbersAreCutAtTheEdgeAndNothingScrolls) {
    callerInfo.minutesLeft = -12345;
    DrawStatusLine(true);
    // The label takes columns 66 to 76, which leaves four for the number: "-123". Row 24 still
    // holding the name shows that reaching the last column did not scroll the screen.
    EXPECT_EQ(ScreenText(25, 66, 15), "Time Left :-123");
    EXPECT_EQ(ScreenText(24, 2, 10), "Mara Quill");
}

}  // namespace
