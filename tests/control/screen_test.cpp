// Screen copies on the video memory: rectangles out and back on both segments, no port of the
// display adapter touched, and a whole screen sent to the caller.
#include "control/screen.h"

#include <string>
#include <utility>
#include <vector>

#include "display/sgr.h"
#include "door/caller.h"
#include "door/startup.h"
#include "platform/console.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "support/fixture.h"

namespace {

class Screen : public DoorTest {
  protected:
    // Every cell different: its character from its place, its attribute from its row.
    static void FillPattern() {
        uint8_t* cells = MemoryAt(videoSegment, 0, wholeScreenBytes);
        ASSERT_NE(cells, nullptr);
        for (int i = 0; i < screenRows * screenColumns; ++i) {
            cells[i * 2] = static_cast<uint8_t>('!' + i % 90);
            cells[i * 2 + 1] = static_cast<uint8_t>(1 + i / screenColumns);
        }
    }
    static const uint8_t* Cell(int column, int row) {
        return MemoryAt(videoSegment, static_cast<uint16_t>((row - 1) * 160 + (column - 1) * 2), 2);
    }
};

TEST_F(Screen, RectanglesGoOutAndBackRowByRow) {
    struct Case {
        const char* name;
        bool mono;
        uint16_t x1, y1, x2, y2;
    };
    const Case cases[] = {
        {"whole screen", false, 1, 1, 80, 25},
        {"one row", false, 1, 7, 80, 7},
        {"last cell", false, 80, 25, 80, 25},
        {"inside, rows apart", false, 5, 3, 12, 9},
        {"whole screen, monochrome", true, 1, 1, 80, 25},
        {"inside, monochrome", true, 70, 20, 80, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MachineTestMode(c.mono);
        videoSegment = c.mono ? monoVideoSegment : colourVideoSegment;
        FillPattern();
        std::vector<uint8_t> copy(
            static_cast<std::size_t>((c.x2 - c.x1 + 1) * (c.y2 - c.y1 + 1) * 2));
        SaveScreenRect(c.x1, c.y1, c.x2, c.y2, copy.data());
        std::size_t at = 0;
        for (int y = c.y1; y <= c.y2; ++y) {
            for (int x = c.x1; x <= c.x2; ++x, at += 2) {
                ASSERT_EQ(copy[at], Cell(x, y)[0]) << "column " << x << " row " << y;
                ASSERT_EQ(copy[at + 1], Cell(x, y)[1]) << "column " << x << " row " << y;
            }
        }
        // Back into a blank screen: the rectangle returns, nothing around it is touched.
        std::vector<uint8_t> before(MemoryAt(videoSegment, 0, wholeScreenBytes),
                                    MemoryAt(videoSegment, 0, wholeScreenBytes) + wholeScreenBytes);
        uint8_t* cells = MemoryAt(videoSegment, 0, wholeScreenBytes);
        std::fill(cells, cells + wholeScreenBytes, uint8_t{0});
        RestoreScreenRect(c.x1, c.y1, c.x2, c.y2, copy.data());
        for (int y = 1; y <= screenRows; ++y) {
            for (int x = 1; x <= screenColumns; ++x) {
                bool inside = x >= c.x1 && x <= c.x2 && y >= c.y1 && y <= c.y2;
                std::size_t offset = static_cast<std::size_t>((y - 1) * 160 + (x - 1) * 2);
                ASSERT_EQ(Cell(x, y)[0], inside ? before[offset] : 0) << x << "," << y;
                ASSERT_EQ(Cell(x, y)[1], inside ? before[offset + 1] : 0) << x << "," << y;
            }
        }
    }
}

std::vector<std::pair<uint16_t, int>> portTrace;  // port, value (-1 for a read)

// The door never checks for snow (its start clears the flag, nothing sets it), so a copy
// out or back leaves the adapter's ports alone.
TEST_F(Screen, ACopyTouchesNoPortOfTheAdapter) {
    FillPattern();
    uint8_t row[160];
    portTrace.clear();
    SetPortTrace([](uint16_t port, uint8_t value, bool write) {
        portTrace.emplace_back(port, write ? value : -1);
    });
    SaveScreenRect(1, 1, 80, 1, row);
    RestoreScreenRect(1, 2, 80, 2, row);
    SetPortTrace(nullptr);
    EXPECT_TRUE(portTrace.empty()) << portTrace.size() << " port accesses";
}

TEST_F(Screen, RepaintSendsRowsOneTo23WithColoursOnlyWhereTheyChange) {
    ConnectCaller();
    std::vector<uint8_t> copy(wholeScreenBytes);
    for (std::size_t i = 0; i < copy.size(); i += 2) {
        copy[i] = 'a' + static_cast<uint8_t>(i / 160 % 26);
        copy[i + 1] = i / 160 < 2 ? 0x0E : 0x1F;  // rows 1-2 yellow, then white on blue
    }
    for (bool ansi : {true, false}) {
        SCOPED_TRACE(ansi ? "ANSI caller" : "plain caller");
        callerInfo.ansi = ansi;
        CallerReceived();
        RepaintScreen(copy.data());
        std::string expected;
        for (int row = 1; row <= 23; ++row) {
            if (ansi && row == 1) expected += std::string(AnsiColorSequence(0x0E).View());
            if (ansi && row == 3) expected += std::string(AnsiColorSequence(0x1F).View());
            expected += std::string(row == 23 ? 78 : 80, static_cast<char>('a' + (row - 1) % 26));
        }
        EXPECT_EQ(Visible(CallerReceived()), Visible(expected));
    }
}

}  // namespace
