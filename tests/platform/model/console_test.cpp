// The console model on its own: the sysop's report goes to the screen, and to standard
// error only while no terminal shows the console.
#include "platform/model/console.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/host/report.h"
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
        ResetReports();
        SetConsoleShown(c.shown);
        if (!c.errorOutput) SetReportOutput(-1);
        bool bell = false;
        TakeConsoleChanges(bell);
        testing::internal::CaptureStderr();
        ConsoleErrorLine(MakeText(c.line));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderrText) << c.name;
        EXPECT_EQ(ConsoleState().dirtyRows, 0u) << c.name << ": the console is not written";
    }
    ResetReports();
    EXPECT_EQ(ReportOutput(), 2) << "the reset gives standard error back";
}

// A warning never lands inside the console's picture: with a terminal showing the console it
// waits until the terminal is given back.
TEST(ConsoleWarning, AtOnceHeadlessElseOnceTheTerminalIsGivenBack) {
    struct Case {
        const char* name;
        bool shown;
        bool errorOutput;
        const char* atOnce;
        const char* afterwards;
    };
    const Case cases[] = {
        {"headless", false, true, "w: one\nw: two\n", ""},
        {"a terminal shows the console", true, true, "", "w: one\nw: two\n"},
        {"standard error carries the caller", true, false, "", ""},
    };
    for (const Case& c : cases) {
        BusReset();
        ConsoleReset(false);
        ResetReports();
        HoldReports(c.shown);  // as the terminal does while it shows the console
        if (!c.errorOutput) SetReportOutput(-1);
        testing::internal::CaptureStderr();
        ConsoleWarning(MakeText("w: one"));
        ConsoleWarning(MakeText("w: two"));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.atOnce) << c.name;
        testing::internal::CaptureStderr();
        HoldReports(false);  // the terminal given back
        HoldReports(false);  // written once
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.afterwards) << c.name;
        EXPECT_EQ(TopRow(6), "      ") << c.name << ": the console is not written";
    }
    ResetReports();
}

// What a write leaves: every cell, the cursor, the rows marked, the bells.
std::string Snapshot() {
    ConsoleView v = ConsoleState();
    std::string s(reinterpret_cast<const char*>(v.cells),
                  std::size_t{screenColumns} * screenRows * 2);
    s += " at " + std::to_string(v.cursorColumn) + "," + std::to_string(v.cursorRow);
    s += " rows " + std::to_string(v.dirtyRows) + " bells " + std::to_string(v.bells);
    return s;
}

// A stretch handed over at once ends exactly where the same bytes one at a time end: the
// wrap at the window's edge, the scroll at its foot, the bytes that act in between.
TEST(ConsoleWriteRun, EndsAsTheSameBytesOneByOne) {
    struct Case {
        const char* name;
        int left, top, right, bottom;
        int column, row;  // in the window
        std::string bytes;
    };
    std::string everyByte;
    for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
    // Glyphs are taken eight at a time: a control byte (one that acts, one that does not,
    // 7Fh) at every place among eight, beside the glyphs nearest to them (1Fh, 20h, 7Eh, 80h).
    std::string controlsAmongGlyphs;
    const char controls[] = {'\x1F', '\x7F', '\x01', '\r', '\x1B', '\a', '\n', '\0', '\b'};
    for (int at = 0; at < 9; ++at) {
        controlsAmongGlyphs += std::string(static_cast<std::size_t>(at), '\x80') + controls[at] +
                               "\x20\x7E\xFF"
                               "0123456789";
    }
    const Case cases[] = {
        {"fills to the edge and wraps", 1, 1, 80, 25, 75, 3, "abcdefghij"},
        {"exactly to the edge", 1, 1, 80, 25, 71, 3, "0123456789"},
        {"a narrow window scrolls", 10, 5, 14, 7, 3, 3, "wrapping past the foot, twice over"},
        {"acting bytes between glyphs", 5, 2, 20, 6, 14, 5, "ab\r\ncd\b\bx\ay\n\n\nz"},
        {"acting bytes at the edge", 1, 1, 8, 3, 7, 3, "xy\bz\r\n\a"},
        {"every byte value", 3, 3, 60, 20, 1, 1, everyByte},
        {"control bytes among glyphs", 2, 2, 79, 24, 1, 1, controlsAmongGlyphs},
        {"... in a narrow window", 30, 4, 42, 9, 5, 2, controlsAmongGlyphs},
    };
    for (const Case& c : cases) {
        std::string expected;
        for (bool byRun : {false, true}) {
            BusReset();
            ConsoleReset(false);
            ConsoleWindow(c.left, c.top, c.right, c.bottom);
            ConsoleGotoXY(c.column, c.row);
            consoleAttribute = 0x1E;
            bool bell = false;
            TakeConsoleChanges(bell);
            if (byRun) {
                ConsoleWriteRun(c.bytes.data(), c.bytes.size());
                EXPECT_EQ(Snapshot(), expected) << c.name;
            } else {
                for (char b : c.bytes) ConsoleWrite(static_cast<uint8_t>(b));
                expected = Snapshot();
            }
        }
    }
}

}  // namespace
