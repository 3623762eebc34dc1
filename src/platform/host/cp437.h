// Code page 437 and Unicode: the console's bytes as the glyphs the sysop's terminal draws,
// and characters typed there as bytes again; the same for a caller's line in UTF-8. Pure.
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

// --- a caller's line in UTF-8 ----------------------------------------------------------------

// Where a UTF-8 character from the caller stands between two bytes: its lead byte seen,
// `have` of its `need` bytes in, the bits so far.
struct Utf8Decoder {
    uint32_t codePoint = 0;
    uint8_t need = 0;  // 0 between characters
    uint8_t have = 0;
};

// The most bytes DecodeUtf8Byte writes for one byte in: the '?' of a cut character and the
// byte that cut it.
constexpr std::size_t utf8DecodedLimit = 2;

// Whether the door's byte acts on the caller's terminal rather than drawing a glyph, and so
// goes as itself: NUL, BEL, BS, TAB, LF, FF, CR, ESC and DEL.
bool ActsOnTerminal(uint8_t byte);
// One of the door's bytes as the caller's UTF-8 terminal is to show it: the glyph the
// sysop's console draws, or the control itself (ActsOnTerminal). Writes utf8GlyphLimit bytes
// at most; returns their number.
std::size_t Cp437ToUtf8(uint8_t byte, uint8_t* out);
// One byte from the caller's UTF-8 terminal: writes the code page bytes it completes
// (utf8DecodedLimit at most) and returns their number. ASCII goes as it is. A character the
// code page lacks, or one whose byte would be a control (a typed smiling face never acts as
// Ctrl-A), is '?'; so is a malformed character (a stray continuation byte, an invalid lead,
// an overlong form, a surrogate, beyond 10FFFFh), once for the whole of it. A character cut
// short by a byte that cannot continue it is '?', and that byte then counts afresh.
std::size_t DecodeUtf8Byte(Utf8Decoder& decoder, uint8_t byte, uint8_t* out);
