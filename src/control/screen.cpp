#include "control/screen.h"

#include <algorithm>

#include "display/output.h"
#include "display/sgr.h"
#include "door/caller.h"
#include "door/startup.h"
#include "platform/console.h"
#include "platform/pc.h"

namespace {

constexpr uint16_t bytesPerRow = screenColumns * 2;
constexpr uint16_t repaintRows = 23;
constexpr uint16_t lastRowColumns = 78;  // the last cell would scroll both sides

uint16_t CellOffset(uint16_t x, uint16_t y) {
    return static_cast<uint16_t>((y - 1) * bytesPerRow + (x - 1) * 2);
}

// One row of cells at a time, as the copies are made: the rectangle's rows are not next to
// each other in video memory. A copy touches no port of the display adapter: the door clears
// snowCheck as it starts and never sets it, so it never blanks a CGA display around a copy.
void CopyRect(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, uint8_t* buffer, bool save) {
    uint16_t offset = CellOffset(x1, y1);
    uint32_t rowBytes = static_cast<uint32_t>(x2 - x1 + 1) * 2;
    for (uint16_t y = y1; y <= y2; ++y) {
        uint8_t* cells = MemoryAt(videoSegment, offset, rowBytes);
        if (cells != nullptr) {
            if (save) {
                std::copy(cells, cells + rowBytes, buffer);
            } else {
                std::copy(buffer, buffer + rowBytes, cells);
            }
        }
        buffer += rowBytes;
        offset = static_cast<uint16_t>(offset + bytesPerRow);
    }
    // The model's memory was written behind the console's back: the terminal draws it again.
    if (!save) ConsoleTouchAll();
}

}  // namespace

void SaveScreenRect(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, uint8_t* buffer) {
    CopyRect(x1, y1, x2, y2, buffer, true);
}

void RestoreScreenRect(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, const uint8_t* buffer) {
    // The buffer is only read on this way.
    CopyRect(x1, y1, x2, y2, const_cast<uint8_t*>(buffer), false);  // NOLINT
}

void RepaintScreen(const uint8_t* copy) {
    uint8_t lastAttribute = 0;
    // Cells go out in runs rather than one Print each: the bytes are the same, and a TCP
    // caller gets the screen in few writes.
    Text run;
    for (uint16_t row = 1; row <= repaintRows; ++row) {
        uint16_t columns = row == repaintRows ? lastRowColumns : screenColumns;
        for (uint16_t column = 1; column <= columns; ++column) {
            const uint8_t* cell = copy + CellOffset(column, row);
            if (callerInfo.ansi && cell[1] != lastAttribute) {
                lastAttribute = cell[1];
                Text sequence = AnsiColorSequence(lastAttribute);
                if (run.length + sequence.length > textCapacity) {
                    Print(run);
                    run = Text{};
                }
                Append(run, sequence);
            }
            if (run.length >= textCapacity) {
                Print(run);
                run = Text{};
            }
            Append(run, static_cast<char>(cell[0]));
        }
    }
    if (run.length > 0) Print(run);
}
