// The caller's colours as ANSI SGR sequences, built from the PC's text attribute.
#pragma once

#include <cstdint>

#include "platform/text.h"

// Light grey on black: the attribute of a reset (SGR 0) and of the door's plain text.
constexpr uint8_t defaultAttribute = 0x07;

// The attribute of a colour pair: background * 16 + foreground (8 to 15 as background sets
// the blink bit).
constexpr uint16_t ColourAttribute(uint16_t foreground, uint16_t background) {
    return static_cast<uint16_t>(background * 16 + foreground);
}
// ESC "[0", then ";5" for blink, ";1" for bright, the foreground and background codes, "m".
const Text& AnsiColorSequence(uint16_t attribute);
