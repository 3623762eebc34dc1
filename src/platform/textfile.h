// Text files read line by line, by the rules every settings, drop and screen-text file
// follows: CR, CR LF and a lone LF end a line, 1Ah or the physical end ends the file, a text
// value takes the line up to its capacity, and a number is read as one token.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/dos.h"
#include "platform/text.h"

constexpr std::size_t textFileBufferSize = 512;
constexpr std::size_t numberTokenLimit = 32;
constexpr uint8_t endOfFileByte = 0x1A;
// A line end not looked for yet.
constexpr std::size_t unknownLineEnd = static_cast<std::size_t>(-1);

// A text file being read: the bytes not taken yet wait in a buffer, the record's own or a
// larger one given at the open. The buffer never holds a 1Ah nor anything after one.
struct TextFile {
    DosFile file;
    char* buffer = nullptr;    // `own`, or the buffer given to TextOpenBuffered
    std::size_t capacity = 0;  // of `buffer`
    std::size_t position = 0;  // the next byte to take
    std::size_t filled = 0;    // bytes in the buffer
    bool drained = false;      // nothing more to read: the physical end, or a 1Ah was seen
    bool fromCopy = false;     // read from a TextFileCopy: no file is open
    bool whole = false;        // one fill took the file to its end: the buffer holds all of it
    bool filledOnce = false;   // the buffer has been filled since the open
    // The first CR and the first LF at or after `position` (`filled` when there is none),
    // or unknownLineEnd until looked for.
    std::size_t nextCr = unknownLineEnd;
    std::size_t nextLf = unknownLineEnd;
    char own[textFileBufferSize] = {};
};

// --- opening and closing ---------------------------------------------------------------------
// Each returns 0 or a DOS error number.
int TextOpen(TextFile& text, const Text& path);
// Reads through `buffer`, `capacity` bytes at a time (at least a line's 255): a file read
// over and over (the screen texts, before every key) takes one read where the record's
// own buffer would take many.
int TextOpenBuffered(TextFile& text, const Text& path, char* buffer, std::size_t capacity);
int TextClose(TextFile& text);

// A file read over and over and seldom changed (the screen texts, before every key) is kept
// whole in `buffer` while it is the same version (SameVersion), so a read costs one status
// call. A file larger than the buffer is read through it as TextOpenBuffered reads, and
// so is one whose times are not settled yet: a write within the same tick of the file
// system's clock would leave no trace in its stamp.
struct TextFileCopy {
    char* buffer = nullptr;
    std::size_t capacity = 0;
    std::size_t length = 0;  // the bytes before the end of the file or its first 1Ah
    FileStamp stamp;
    bool kept = false;  // `buffer` holds the version `stamp` names
    // Counts the reads into `buffer`: what a reader learnt of the bytes (where a line
    // stands) holds for as long as the count is the one it learnt it at.
    uint64_t reads = 0;
};
// Opens `path` for reading: from the copy while the file is unchanged, else from the file,
// which is kept anew when it fits and is read whole without changing meanwhile. Errors
// are those TextOpenBuffered gives.
int TextOpenKept(TextFile& text, TextFileCopy& copy, const Text& path);
// The next open reads the file.
void TextForget(TextFileCopy& copy);
// Reads the bytes `copy` holds (`length` of them) as a file read to its end and closed.
void TextOpenCopy(TextFile& text, const TextFileCopy& copy);
// Whether `text` reads a copy's bytes rather than the file, so that a place in it can be
// remembered (TextPlace) and gone back to (TextGoTo) while the copy's `reads` stays.
bool TextFromCopy(const TextFile& text);
// The place of the next byte to take, as an offset from the copy's start.
std::size_t TextPlace(const TextFile& text);
// Reading goes on from `place`, a place TextPlace gave for the same bytes.
void TextGoTo(TextFile& text, std::size_t place);

// --- lines -------------------------------------------------------------------------------------
// Whether nothing follows: the physical end, or 1Ah, is the next byte. A line end before the
// end is a line still to read (an empty one), as DOS counts a text file's lines.
int TextAtEnd(TextFile& text, bool& atEnd);
// Passes over lines up to and including the first that begins with `prefix`, which holds
// no line end (at most the buffer's capacity is compared); `found` is false when the file
// ended first. One call for the whole search, as a file read before every key asks.
int TextFindLine(TextFile& text, std::string_view prefix, bool& found);
// The current line up to its end or `capacity` bytes, whichever comes first; the rest of
// the line is passed over. Past the end of the file: empty, and no failure.
int TextReadLine(TextFile& text, Text& value, std::size_t capacity = textCapacity);
// Passes over the current line.
int TextSkipLine(TextFile& text);

// --- numbers -----------------------------------------------------------------------------------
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
