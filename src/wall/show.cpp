#include "wall/codes.h"
#include "display/output.h"
#include "door/config.h"
#include "wall/posts.h"
#include "wall/screentext.h"
#include "wall/wall.h"

namespace {

constexpr uint16_t headerColumn = 7;
constexpr uint16_t lineColumn = 3;
constexpr uint16_t dateColumn = 16;
constexpr uint16_t timeColumn = 28;

uint16_t HeaderRow(int slot) {
    return static_cast<uint16_t>(5 + 6 * slot);
}  // 5, 11, 17
uint16_t StampRow(int slot) {
    return static_cast<uint16_t>(10 + 6 * slot);
}  // 10, 16, 22

// The header from its fourth character: the name, or the name and the emote.
Text Visible(const Text& header) {
    Text t;
    for (std::size_t i = 3; i < header.length; ++i) Append(t, header[i]);
    return t;
}

}  // namespace

void ShowWall() {
    if (SettingIs(doorConfig.showPostDates, 'Y')) {
        for (int slot = 0; slot < wallSlots; ++slot) {
            if (wallRecord.dates[slot].Empty()) continue;
            GotoXY(lineColumn, StampRow(slot));
            ShowEntry("39");
            GotoXY(dateColumn, StampRow(slot));
            ShowEntry("37");
            Print(wallRecord.dates[slot]);
            GotoXY(timeColumn, StampRow(slot));
            ShowEntry("38");
            Print(wallRecord.times[slot]);
        }
    }
    for (int slot = 0; slot < wallSlots; ++slot) {
        const Text& header = wallRecord.headers[slot];
        GotoXY(headerColumn, HeaderRow(slot));
        if (header.Empty()) {
            ShowEntry("28");
        } else if (header.View().substr(0, 3) == plainHeaderMark) {
            ShowEntry("29");
            DisplayText(Visible(header));
        } else {
            ShowEntry("30");
            DisplayText(Visible(header));
            ShowEntry("31");
        }
    }
    // Slot 1 shows its colour section before moving to its first line; slots 2 and 3 after.
    ShowEntry("16");
    for (int i = 0; i < linesPerPost; ++i) {
        GotoXY(lineColumn, static_cast<uint16_t>(6 + i));
        DisplayText(wallRecord.lines[i]);
    }
    for (int slot = 1; slot < wallSlots; ++slot) {
        for (int i = 0; i < linesPerPost; ++i) {
            GotoXY(lineColumn, static_cast<uint16_t>(HeaderRow(slot) + 1 + i));
            if (i == 0) ShowEntry("16");
            DisplayText(wallRecord.lines[slot * linesPerPost + i]);
        }
    }
    DisplayText(MakeText("`B0`^"));
}
