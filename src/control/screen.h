// Screen copies: rectangles of video memory saved and put back, and a whole screen sent again
// to both sides.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t wholeScreenBytes =
    std::size_t{80} * 25 * 2;  // character and attribute per cell

// Screen coordinates (columns 1 to 80, rows 1 to 25), x1 <= x2 and y1 <= y2; `buffer` holds
// (x2 - x1 + 1) * (y2 - y1 + 1) * 2 bytes. Nothing is checked, as the callers keep to it.
void SaveScreenRect(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, uint8_t* buffer);
void RestoreScreenRect(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, const uint8_t* buffer);
// Rows 1 to 23 of a whole-screen copy, sent to both sides through the dual output.
void RepaintScreen(const uint8_t* copy);
