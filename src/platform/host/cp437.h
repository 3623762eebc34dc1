// Code page 437 and Unicode: the console's bytes as the glyphs the sysop's terminal draws,
// and characters typed there as bytes again. Pure.
#pragma once

#include <cstddef>
#include <cstdint>

// The longest UTF-8 form EncodeUtf8 writes (every glyph of the code page is below 10000h).
constexpr std::size_t utf8GlyphLimit = 3;

// --- the code page ---------------------------------------------------------------------------

// Code page 437 byte -> Unicode code point (the glyphs of the PC's character ROM,
// control range included: 01h is a smiling face, 1Bh a left arrow).
uint32_t Cp437ToUnicode(uint8_t byte);
// Unicode -> code page 437 byte, or -1 when the code page has no such glyph.
int UnicodeToCp437(uint32_t codePoint);

// --- UTF-8 -----------------------------------------------------------------------------------

// Writes the UTF-8 form of a code point below 10000h to `out` (utf8GlyphLimit bytes at
// most); returns its length.
std::size_t EncodeUtf8(uint32_t codePoint, char* out);
