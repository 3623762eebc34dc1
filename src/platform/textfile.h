// Text files read line by line, by the rules every settings and drop file follows:
// CR, CR LF and a lone LF end a line, 1Ah or the physical end ends the file, a text value
// takes the line up to its capacity, and a number is read as one token.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dos.h"
#include "platform/text.h"

constexpr std::size_t textFileBufferSize = 512;
constexpr std::size_t numberTokenLimit = 32;
constexpr uint8_t endOfFileByte = 0x1A;

struct TextFile {
    DosFile file;
    uint8_t buffer[textFileBufferSize] = {};
    uint16_t position = 0;
    uint16_t filled = 0;
    bool ended = false;  // 1Ah seen or the physical end reached
};

// Each returns 0 or a DOS error number.
int TextOpen(TextFile& text, const Text& path);
int TextClose(TextFile& text);

// The current line up to its end or `capacity` bytes, whichever comes first; the rest of
// the line is passed over. Past the end of the file: empty, and no failure.
int TextReadLine(TextFile& text, Text& value, std::size_t capacity = textCapacity);
// Passes over the current line.
int TextSkipLine(TextFile& text);
// A whole number: blanks, control bytes and line ends before it are passed over; the token
// is the run of bytes above 20h that follows (at most 32 are taken). An optional sign, then
// decimal digits or "$" and hexadecimal digits, within 32 bits. Reading goes on with the
// next line. The end of the file before any token gives 0; any other token is error 106.
int TextReadNumber(TextFile& text, int32_t& value);
// The token TextReadNumber would read, as it stands, for a reader that takes a few more
// forms than whole numbers: `length` 0 when the file ends first. The rest of the line is
// left for TextSkipLine.
int TextReadToken(TextFile& text, char (&token)[numberTokenLimit], std::size_t& length);

// A token's value by the rule above; false when it is not a whole number.
bool ParseNumberToken(const char* token, std::size_t length, int32_t& value);

// A 32-bit number in a narrower field: clamped to the field's range.
int16_t ClampToInt16(int32_t value);
