// The door's one string type: a length byte and up to 255 bytes of code page 437.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr std::size_t textCapacity = 255;

struct Text {
    uint8_t length = 0;
    char data[textCapacity] = {};

    std::string_view View() const { return {data, length}; }
    char operator[](std::size_t i) const { return data[i]; }
    bool Empty() const { return length == 0; }
};

// --- building ---------------------------------------------------------------
// Every operation cuts at 255 bytes, as the door's strings always did.
Text MakeText(std::string_view s);
void Append(Text& t, std::string_view s);
void Append(Text& t, const Text& s);
void Append(Text& t, char c);
Text Concat(std::string_view a, std::string_view b, std::string_view c = {},
            std::string_view d = {});

// Decimal text of a whole number: no leading zeros, a minus sign when negative.
Text NumberText(int32_t value);
// The same digits appended to `t` in place.
void AppendNumber(Text& t, int32_t value);
// Right-aligned in `width` columns with leading blanks; a longer number is written whole.
Text NumberText(int32_t value, int width);

// --- comparing and shaping ---------------------------------------------------
bool operator==(const Text& a, const Text& b);
bool operator==(const Text& a, std::string_view b);

// a to z become A to Z; every other byte stays as it was. The one upper-casing rule, for
// keys, settings, names, BBS types and path look-ups alike.
constexpr char UpperChar(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}
constexpr uint8_t UpperChar(uint8_t c) {
    return static_cast<uint8_t>(UpperChar(static_cast<char>(c)));
}
// Every byte through UpperChar; the length stays as it was.
Text UpperCase(const Text& t);
// `count` blanks (cut at 255).
Text Blanks(int count);
// The first `count` bytes (all of them when shorter).
Text LeftPart(const Text& t, std::size_t count);
