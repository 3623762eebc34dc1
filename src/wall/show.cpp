// The wall: the three posts in their places, with their stamps when the sysop wants them.
#include "display/output.h"
#include "door/config.h"
#include "wall/codes.h"
#include "wall/posts.h"
#include "wall/screentext.h"
#include "wall/wall.h"

namespace {

constexpr uint16_t lineColumn = 3;
constexpr uint16_t dateColumn = 16;
constexpr uint16_t timeColumn = 28;

// The row after the post's four lines: 10, 16, 22.
uint16_t StampRow(int slot) {
    return static_cast<uint16_t>(HeaderRow(slot) + 1 + linesPerPost);
}

}  // namespace

void ShowWall() {
    // Some twenty texts and sections, with no wait between them but a section's own pause:
    // one look for VNTREL.LAN serves them all.
    HoldFilterFileLookup(true);
    if (SettingIs(doorConfig.showPostDates, 'Y')) {
        for (int slot = 0; slot < wallSlots; ++slot) {
            if (wallRecord.dates[slot].Empty()) continue;
            GotoXY(lineColumn, StampRow(slot));
            ShowEntry(Section::StampLabel);
            GotoXY(dateColumn, StampRow(slot));
            ShowEntry(Section::DateLabel);
            Print(wallRecord.dates[slot]);
            GotoXY(timeColumn, StampRow(slot));
            ShowEntry(Section::TimeLabel);
            Print(wallRecord.times[slot]);
        }
    }
    // Headers and lines are what callers wrote, shown to every caller who comes after.
    for (int slot = 0; slot < wallSlots; ++slot) {
        const Text& header = wallRecord.headers[slot];
        GotoXY(headerColumn, HeaderRow(slot));
        if (header.Empty()) {
            ShowEntry(Section::EmptySlot);
        } else if (IsPlainHeader(header)) {
            ShowEntry(Section::PlainHeader);
            DisplayCallerText(ShownHeader(header));
        } else {
            ShowEntry(Section::EmoteHeader);
            DisplayCallerText(ShownHeader(header));
            ShowEntry(Section::EmoteHeaderEnd);
        }
    }
    // Slot 1 shows its colour section before moving to its first line; slots 2 and 3 after.
    ShowEntry(Section::PostText);
    for (int i = 0; i < linesPerPost; ++i) {
        GotoXY(lineColumn, static_cast<uint16_t>(HeaderRow(0) + 1 + i));
        DisplayCallerText(wallRecord.lines[i]);
    }
    for (int slot = 1; slot < wallSlots; ++slot) {
        for (int i = 0; i < linesPerPost; ++i) {
            GotoXY(lineColumn, static_cast<uint16_t>(HeaderRow(slot) + 1 + i));
            if (i == 0) ShowEntry(Section::PostText);
            DisplayCallerText(wallRecord.lines[slot * linesPerPost + i]);
        }
    }
    DisplayText(MakeText("`B0`^"));
    HoldFilterFileLookup(false);
}
