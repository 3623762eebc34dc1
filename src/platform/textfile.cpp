#include "platform/textfile.h"

#include <limits>

namespace {

// The next byte without taking it; -1 at the end of the file (1Ah or the physical end).
// A read error is kept in `error`.
int Peek(TextFile& text, int& error) {
    if (text.ended) return -1;
    if (text.position == text.filled) {
        std::size_t got = 0;
        error = FileReadSome(text.file, text.buffer, sizeof text.buffer, got);
        text.position = 0;
        text.filled = static_cast<uint16_t>(got);
        if (error != dosOk || got == 0) {
            text.ended = true;
            return -1;
        }
    }
    uint8_t byte = text.buffer[text.position];
    if (byte == endOfFileByte) {
        text.ended = true;
        return -1;
    }
    return byte;
}

void Take(TextFile& text) {
    ++text.position;
}

// Passes over the rest of the line and its end: CR, CR LF or a lone LF.
int FinishLine(TextFile& text) {
    int error = dosOk;
    for (;;) {
        int c = Peek(text, error);
        if (c < 0) return error;
        Take(text);
        if (c == '\n') return dosOk;
        if (c == '\r') {
            c = Peek(text, error);
            if (c == '\n') Take(text);
            return error;
        }
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

int TextOpen(TextFile& text, const Text& path) {
    text.position = 0;
    text.filled = 0;
    text.ended = false;
    return FileOpen(text.file, path, FileMode::Read);
}

int TextClose(TextFile& text) {
    return FileClose(text.file);
}

int TextReadLine(TextFile& text, Text& value, std::size_t capacity) {
    value = Text{};
    if (capacity > textCapacity) capacity = textCapacity;
    int error = dosOk;
    for (;;) {
        int c = Peek(text, error);
        if (c < 0 || c == '\r' || c == '\n') break;
        if (value.length == capacity) break;
        Take(text);
        Append(value, static_cast<char>(c));
    }
    if (error != dosOk) return error;
    return FinishLine(text);
}

int TextSkipLine(TextFile& text) {
    return FinishLine(text);
}

int TextReadToken(TextFile& text, char (&token)[numberTokenLimit], std::size_t& length) {
    length = 0;
    int error = dosOk;
    int c;
    // Blanks, control bytes and line ends before the token are passed over.
    while ((c = Peek(text, error)) >= 0 && c <= 0x20) Take(text);
    if (error != dosOk || c < 0) return error;
    while ((c = Peek(text, error)) > 0x20 && length < numberTokenLimit) {
        token[length++] = static_cast<char>(c);
        Take(text);
    }
    return error;
}

int TextReadNumber(TextFile& text, int32_t& value) {
    value = 0;
    char token[numberTokenLimit];
    std::size_t length = 0;
    int error = TextReadToken(text, token, length);
    if (error != dosOk) return error;
    if (length == 0) return dosOk;  // the file ended before any token: 0, no failure
    if (!ParseNumberToken(token, length, value)) {
        value = 0;
        return ioInvalidNumber;
    }
    return FinishLine(text);
}

bool ParseNumberToken(const char* token, std::size_t length, int32_t& value) {
    std::size_t i = 0;
    bool negative = false;
    if (i < length && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
    if (i == length) return false;
    if (token[i] == '$') {
        // Hexadecimal: up to eight digits, a 32-bit pattern ($FFFFFFFF is -1).
        ++i;
        if (i == length || length - i > 8) return false;
        uint32_t bits = 0;
        for (; i < length; ++i) {
            int d = HexDigit(token[i]);
            if (d < 0) return false;
            bits = bits << 4 | static_cast<uint32_t>(d);
        }
        auto signedBits = static_cast<int32_t>(bits);
        value = negative ? static_cast<int32_t>(0u - bits) : signedBits;
        return true;
    }
    int64_t magnitude = 0;
    for (; i < length; ++i) {
        if (token[i] < '0' || token[i] > '9') return false;
        magnitude = magnitude * 10 + (token[i] - '0');
        if (magnitude > int64_t{std::numeric_limits<int32_t>::max()} + 1) return false;
    }
    int64_t result = negative ? -magnitude : magnitude;
    if (result > std::numeric_limits<int32_t>::max()) return false;
    value = static_cast<int32_t>(result);
    return true;
}

int16_t ClampToInt16(int32_t value) {
    if (value > std::numeric_limits<int16_t>::max()) return std::numeric_limits<int16_t>::max();
    if (value < std::numeric_limits<int16_t>::min()) return std::numeric_limits<int16_t>::min();
    return static_cast<int16_t>(value);
}
