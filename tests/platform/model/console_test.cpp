// The console model on its own: the sysop's report goes to the screen, and to standard
// error only while no terminal shows the console.
#include "platform/model/console.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/model/bus.h"

namespace {

// The characters at the start of the screen's top row.
std::string TopRow(std::size_t length) {
    const uint8_t* cells = ConsoleState().cells;
    std::string s;
    for (std::size_t i = 0; i < length; ++i) s += static_cast<char>(cells[2 * i]);
    return s;
}

TEST(ConsoleReport, GoesToStandardErrorOnlyWhenNoTerminalShowsTheConsole) {
    struct Case {
        bool shown;
        const char* stderrText;
    };
    const Case cases[] = {{false, "Cannot read DOOR.SYS\n"}, {true, ""}};
    for (const Case& c : cases) {
        BusReset();
        ConsoleReset(false);
        SetConsoleShown(c.shown);
        consoleAttribute = 0x1E;
        testing::internal::CaptureStderr();
        ConsoleReport("Cannot read DOOR.SYS");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderrText) << "shown " << c.shown;
        EXPECT_EQ(TopRow(20), "Cannot read DOOR.SYS") << "shown " << c.shown;
        EXPECT_EQ(ConsoleState().cells[1], 0x07) << "the report's own attribute";
        EXPECT_EQ(consoleAttribute, 0x1E) << "the door's attribute is back";
        EXPECT_EQ(ConsoleWhereY(), 2) << "a line end follows";
        EXPECT_EQ(ConsoleWhereX(), 1);
    }
}

TEST(ConsoleErrorLine, IsReadableAndOnlyForWhoeverStartedAHeadlessDoor) {
    struct Case {
        const char* name;
        bool shown;
        bool errorOutput;  // standard error is not the caller's line
        const char* line;
        const char* stderrText;
    };
    const Case cases[] = {
        {"headless", false, true, "\a\a\xFE ERROR: x", "* ERROR: x\n"},
        {"a terminal shows the console", true, true, "\a\a\xFE ERROR: x", ""},
        {"standard error carries the caller", false, false, "\a\a\xFE ERROR: x", ""},
        // Control bytes could act on the terminal that shows the log; a path's own bytes stay.
        {"control bytes", false, true, "a\x1B[2J\x7F\r\nb", "a?[2J???b\n"},
        {"a path as typed", false, true, "/srv/caf\xC3\xA9/DOOR.SYS",
         "/srv/caf\xC3\xA9/DOOR.SYS\n"},
    };
    for (const Case& c : cases) {
        BusReset();
        ConsoleReset(false);
        SetConsoleShown(c.shown);
        if (!c.errorOutput) SetConsoleErrorOutput(-1);
        bool bell = false;
        TakeConsoleChanges(bell);
        testing::internal::CaptureStderr();
        ConsoleErrorLine(MakeText(c.line));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderrText) << c.name;
        EXPECT_EQ(ConsoleState().dirtyRows, 0u) << c.name << ": the console is not written";
    }
    ConsoleReset(false);
    EXPECT_EQ(ConsoleErrorOutput(), 2) << "the reset gives standard error back";
}

}  // namespace
