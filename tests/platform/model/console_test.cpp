// The console model on its own: the sysop's report goes to the screen, and to standard
// error only while no terminal shows the console.
#include "platform/model/console.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/model/bus.h"

namespace {

std::string Row(int row, int length) {
    const uint8_t* cells = ConsoleState().cells + (row - 1) * screenColumns * 2;
    std::string s;
    for (int i = 0; i < length; ++i) s += static_cast<char>(cells[i * 2]);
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
        EXPECT_EQ(Row(1, 20), "Cannot read DOOR.SYS") << "shown " << c.shown;
        EXPECT_EQ(ConsoleState().cells[1], 0x07) << "the report's own attribute";
        EXPECT_EQ(consoleAttribute, 0x1E) << "the door's attribute is back";
        EXPECT_EQ(ConsoleWhereY(), 2) << "a line end follows";
        EXPECT_EQ(ConsoleWhereX(), 1);
    }
}

}  // namespace
