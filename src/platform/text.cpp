/*
 * Builds and reshapes length-counted strings, cutting whatever passes 255 bytes without reporting
 * it. Bytes are added through the view and single-character forms of Append, which keep the length
 * within capacity. Functions that return a Text work on a fresh value or a copy, so their
 * arguments stay unchanged.
 */
#include "platform/text.h"

#include <cstring>

Text MakeText(std::string_view s) {
    Text t;
    Append(t, s);
    return t;
}

void Append(Text& t, std::string_view s) {
    // The length never exceeds 255, so this cannot wrap; with 250 bytes held, adding 10 copies 5.
    std::size_t room = textCapacity - t.length;
    std::size_t n = s.size() < room ? s.size() : room;
    if (n > 0) std::memcpy(t.data + t.length, s.data(), n);
    t.length = static_cast<uint8_t>(t.length + n);
}

void Append(Text& t, const Text& s) {
    Append(t, s.View());
}

void Append(Text& t, char c) {
    if (t.length < textCapacity) t.data[t.length++] = c;
}

Text Concat(std::string_view a, std::string_view b, std::string_view c, std::string_view d) {
    Text t;
    Append(t, a);
    Append(t, b);
    Append(t, c);
    Append(t, d);
    return t;
}

Text NumberText(int32_t value) {
    Text t;
    AppendNumber(t, value);
    return t;
}

void AppendNumber(Text& t, int32_t value) {
    char digits[12];
    int n = 0;
    // Work in 64 bits so that the lowest 32-bit value has a positive twin.
    int64_t v = value;
    bool negative = v < 0;
    if (negative) v = -v;
    // Digits come out lowest first, so -120 is stored as 0, 2, 1 and written backwards; testing
    // last gives zero its one digit.
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (negative) Append(t, '-');
    while (n > 0) Append(t, digits[--n]);
}

Text NumberText(int32_t value, int width) {
    Text number = NumberText(value);
    Text t;
    for (int i = number.length; i < width; ++i) Append(t, ' ');
    Append(t, number);
    return t;
}

bool operator==(const Text& a, const Text& b) {
    return a.View() == b.View();
}
bool operator==(const Text& a, std::string_view b) {
    return a.View() == b;
}

Text UpperCase(const Text& t) {
    Text u = t;
    for (std::size_t i = 0; i < u.length; ++i) {
        u.data[i] = UpperChar(u.data[i]);
    }
    return u;
}

Text Blanks(int count) {
    Text t;
    for (int i = 0; i < count && t.length < textCapacity; ++i) Append(t, ' ');
    return t;
}

Text LeftPart(const Text& t, std::size_t count) {
    Text l = t;
    // Compared before narrowing: a count of 256 would otherwise become length 0.
    if (count < l.length) l.length = static_cast<uint8_t>(count);
    return l;
}
