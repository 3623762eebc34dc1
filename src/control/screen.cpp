/*
 * Copies character and attribute cells out of text-mode video memory, and sends a full-screen copy
 * back out through Print, which reaches a connected caller as well as the local console.
 */
#include "control/screen.h"

#include "display/output.h"
#include "door/caller.h"
#include "platform/console.h"
#include "platform/pc.h"

namespace {

constexpr uint16_t rowBytes = 160;

uint16_t ScreenSegment() {
    return ConsoleIsMono() ? 0xB000 : 0xB800;
}

// Coordinates count from 1 and a cell takes two bytes: column 3, row 2 gives 160 + 4 = 164.
uint16_t CellOffset(uint16_t x, uint16_t y) {
    return static_cast<uint16_t>((y - 1) * rowBytes + (x - 1) * 2);
}

}  // namespace

void SaveScreenRect(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, uint8_t* buffer) {
    uint16_t segment = ScreenSegment();
    std::size_t at = 0;
    for (uint16_t y = y1; y <= y2; ++y) {
        uint16_t from = CellOffset(x1, y);
        for (int i = 0; i < (x2 - x1 + 1) * 2; ++i) {
            buffer[at++] = PeekByte(segment, static_cast<uint16_t>(from + i));
        }
    }
}

void RestoreScreenRect(uint16_t, uint16_t, uint16_t, uint16_t, const uint8_t*) {}

void RepaintScreen(const uint8_t* copy) {
    uint8_t last = 0;
    for (uint16_t y = 1; y <= 23; ++y) {
        // Row 23 stops short of its end: a character there would scroll both screens.
        uint16_t lastColumn = y == 23 ? 78 : 80;
        for (uint16_t x = 1; x <= lastColumn; ++x) {
            // This offset fits only a copy with full 80-column rows that starts at column 1, row
            // 1.
            const uint8_t* cell = copy + CellOffset(x, y);
            // The attribute is compared with the last one sent, so a run of cells in one colour
            // costs a single sequence.
            if (callerInfo.ansi && cell[1] != last) {
                last = cell[1];
                Print(AnsiColorSequence(last));
            }
            Text one;
            one.length = 1;
            one.data[0] = static_cast<char>(cell[0]);
            Print(one);
        }
    }
}

void VideoOff() {}
void VideoOn() {}
