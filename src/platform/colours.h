// The PC's text colours as ANSI numbers them: one map for the SGR sequences the caller gets
// and for the colours drawn on the sysop's terminal.
#pragma once

#include <cstdint>

// Attribute bits: background * 16 + foreground, bit 7 blink.
constexpr uint8_t attributeBright = 0x08;
constexpr uint8_t attributeBlink = 0x80;

// PC colour index (IRGB order, 0 to 7) -> ANSI colour index (BGR order): 30 + n for a
// foreground, 40 + n for a background.
constexpr uint8_t ansiColourOf[8] = {0, 4, 2, 6, 1, 5, 3, 7};
