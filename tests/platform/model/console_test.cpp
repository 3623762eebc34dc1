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

}  // namespace
