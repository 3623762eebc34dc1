#include "platform/textfile.h"

#include <cstring>
#include <limits>

namespace {

// Keeps the bytes not yet taken at the front and reads as many more as fit. A failed read
// ends the file: what was not taken yet is dropped and nothing more is read.
int Fill(TextFile& text) {
    bool first = !text.filledOnce;
    text.filledOnce = true;
    std::size_t kept = text.filled - text.position;
    std::memmove(text.buffer, text.buffer + text.position, kept);
    text.position = 0;
    text.filled = kept;
    text.nextCr = text.nextLf = unknownLineEnd;
    std::size_t room = text.capacity - kept;
    std::size_t got = 0;
    int error = FileReadSome(text.file, text.buffer + kept, room, got);
    if (error != dosOk) {
        text.filled = 0;
        text.drained = true;
        text.whole = false;
        return error;
    }
    if (got < room) text.drained = true;  // FileReadSome stops short only at the end
    // 1Ah ends the file: what follows it is never looked at.
    const void* end = std::memchr(text.buffer + kept, endOfFileByte, got);
    if (end != nullptr) {
        got = static_cast<std::size_t>(static_cast<const char*>(end) - (text.buffer + kept));
        text.drained = true;
    }
    text.filled = kept + got;
    text.whole = first && text.drained;
    return dosOk;
}

// At least `count` bytes to take (at most the buffer's capacity), unless the file ends first.
int Ensure(TextFile& text, std::size_t count) {
    if (count > text.capacity) count = text.capacity;
    while (text.filled - text.position < count && !text.drained) {
        int error = Fill(text);
        if (error != dosOk) return error;
    }
    return dosOk;
}

// The next byte without taking it; -1 at the end of the file (1Ah or the physical end).
// A read error is kept in `error`.
int Peek(TextFile& text, int& error) {
    error = Ensure(text, 1);
    if (text.position == text.filled) return -1;
    return static_cast<uint8_t>(text.buffer[text.position]);
}

void Take(TextFile& text) {
    ++text.position;
}

// Where `c` next stands at or after `position`, or `filled`. Each line end is looked for
// again only once passed, so a file of lone LFs or lone CRs is scanned once, like one of
// CR LF.
std::size_t Next(const TextFile& text, char c, std::size_t& cached) {
    if (cached == unknownLineEnd || cached < text.position) {
        const void* at = std::memchr(text.buffer + text.position, c, text.filled - text.position);
        cached = at == nullptr
                     ? text.filled
                     : static_cast<std::size_t>(static_cast<const char*>(at) - text.buffer);
    }
    return cached;
}

// Where the current line ends in the buffer: its CR or LF, or `filled`.
std::size_t LineEnd(TextFile& text) {
    std::size_t cr = Next(text, '\r', text.nextCr);
    std::size_t lf = Next(text, '\n', text.nextLf);
    return cr < lf ? cr : lf;
}

// Passes over the rest of the line and its end: CR, CR LF or a lone LF.
int FinishLine(TextFile& text) {
    for (;;) {
        std::size_t end = LineEnd(text);
        if (end < text.filled) {
            text.position = end + 1;
            if (text.buffer[end] == '\r') {
                int error = dosOk;
                if (Peek(text, error) == '\n') Take(text);
                return error;
            }
            return dosOk;
        }
        text.position = text.filled;
        if (text.drained) return dosOk;
        int error = Fill(text);
        if (error != dosOk) return error;
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A read the file changed under is made again this many times before the file is read as
// it comes, as a file too large to keep is.
constexpr int changedReadRetries = 3;

void Start(TextFile& text, char* buffer, std::size_t capacity) {
    text.buffer = buffer;
    text.capacity = capacity;
    text.position = 0;
    text.filled = 0;
    text.drained = false;
    text.fromCopy = false;
    text.whole = false;
    text.filledOnce = false;
    text.nextCr = text.nextLf = unknownLineEnd;
}

// The copy's bytes, as a file read to its end and closed.
void OpenCopy(TextFile& text, const TextFileCopy& copy) {
    Start(text, copy.buffer, copy.capacity);
    text.filled = copy.length;
    text.drained = true;
    text.fromCopy = true;
    text.whole = true;
    text.filledOnce = true;
}

enum class Reading : uint8_t { Whole, Changed, TooLarge };

// The open file, whose stamp at the open was `before` (`stamped` its error), read whole into
// the copy's buffer, when it fits and its stamp is the same after the read as before it and
// its size is what was read: a torn read is never kept nor shown. The read asks for the size
// the stamp gave, so a file that stays the same takes one read, and one that grew or shrank
// meanwhile has a new stamp.
int ReadWhole(TextFile& text, TextFileCopy& copy, const FileStamp& before, int stamped,
              Reading& reading) {
    FileStamp after;
    if (stamped != dosOk || before.size > static_cast<int64_t>(copy.capacity)) {
        reading = Reading::TooLarge;
        return dosOk;
    }
    std::size_t got = 0;
    int error = FileReadSome(text.file, copy.buffer, static_cast<std::size_t>(before.size), got);
    if (error != dosOk) return error;
    reading = StampOfFile(text.file, after) == dosOk && SameVersion(before, after) &&
                      static_cast<int64_t>(got) == after.size
                  ? Reading::Whole
                  : Reading::Changed;
    if (reading != Reading::Whole) return dosOk;
    // 1Ah ends the file: what follows it is never looked at.
    const void* end = std::memchr(copy.buffer, endOfFileByte, got);
    copy.length = end == nullptr
                      ? got
                      : static_cast<std::size_t>(static_cast<const char*>(end) - copy.buffer);
    copy.stamp = after;
    copy.kept = after.settled;
    return dosOk;
}

}  // namespace

int TextOpen(TextFile& text, const Text& path) {
    return TextOpenBuffered(text, path, text.own, sizeof text.own);
}

int TextOpenBuffered(TextFile& text, const Text& path, char* buffer, std::size_t capacity) {
    Start(text, buffer, capacity);
    return FileOpen(text.file, path, FileMode::Read);
}

int TextClose(TextFile& text) {
    if (text.fromCopy) {
        text.fromCopy = false;
        return dosOk;
    }
    return FileClose(text.file);
}

int TextOpenKept(TextFile& text, TextFileCopy& copy, const Text& path) {
    FileStamp now;
    if (copy.kept && StampOfPath(path, now) == dosOk && SameVersion(now, copy.stamp)) {
        OpenCopy(text, copy);
        text.file.name = path;  // named in the report of a number that is not one
        return dosOk;
    }
    copy.kept = false;  // the buffer is about to be read into
    ++copy.reads;
    for (int attempt = 0;; ++attempt) {
        Start(text, copy.buffer, copy.capacity);
        FileStamp before;
        int stamped = dosOk;
        int error = FileOpenStamped(text.file, path, before, stamped);
        if (error != dosOk) return error;
        Reading reading = Reading::TooLarge;
        error = ReadWhole(text, copy, before, stamped, reading);
        if (error != dosOk) return error;
        if (reading == Reading::Whole) {
            error = FileClose(text.file);
            if (error != dosOk) copy.kept = false;
            OpenCopy(text, copy);
            return error;
        }
        if (reading == Reading::TooLarge) return dosOk;
        error = FileClose(text.file);
        if (error != dosOk) return error;
        if (attempt == changedReadRetries)
            return TextOpenBuffered(text, path, copy.buffer, copy.capacity);
    }
}

void TextOpenCopy(TextFile& text, const TextFileCopy& copy) {
    OpenCopy(text, copy);
}

void TextForget(TextFileCopy& copy) {
    copy.kept = false;
    copy.length = 0;
    ++copy.reads;
}

bool TextFromCopy(const TextFile& text) {
    return text.fromCopy;
}

std::size_t TextPlace(const TextFile& text) {
    return text.position;
}

void TextGoTo(TextFile& text, std::size_t place) {
    text.position = place <= text.filled ? place : text.filled;
    text.nextCr = text.nextLf = unknownLineEnd;
}

int TextAtEnd(TextFile& text, bool& atEnd) {
    int error = Ensure(text, 1);
    atEnd = text.position == text.filled;
    return error;
}

int TextFindLine(TextFile& text, std::string_view prefix, bool& found) {
    found = false;
    if (text.drained && !prefix.empty()) {
        // The rest of the file is in the buffer: only the places where the prefix's first
        // byte starts a line are compared, the lines between are never walked.
        const char* start = text.buffer + text.position;
        const char* end = text.buffer + text.filled;
        for (const char* at = start; !found && at < end; ++at) {
            at = static_cast<const char*>(
                std::memchr(at, prefix[0], static_cast<std::size_t>(end - at)));
            if (at == nullptr) break;
            bool lineStart = at == start || at[-1] == '\r' || at[-1] == '\n';
            if (lineStart && static_cast<std::size_t>(end - at) >= prefix.size() &&
                std::memcmp(at, prefix.data(), prefix.size()) == 0) {
                text.position = static_cast<std::size_t>(at - text.buffer);
                found = true;
            }
        }
        if (!found) {
            text.position = text.filled;
            return dosOk;
        }
        return FinishLine(text);
    }
    while (!found) {
        int error = Ensure(text, prefix.size());
        if (error != dosOk) return error;
        if (text.position == text.filled) return dosOk;
        const char* at = text.buffer + text.position;
        // Most lines differ at their first byte: those are told apart without a compare.
        found =
            prefix.empty() || (text.filled - text.position >= prefix.size() && at[0] == prefix[0] &&
                               std::memcmp(at, prefix.data(), prefix.size()) == 0);
        error = FinishLine(text);
        if (error != dosOk) return error;
    }
    return dosOk;
}

int TextReadLine(TextFile& text, Text& value, std::size_t capacity) {
    value = Text{};
    if (capacity > textCapacity) capacity = textCapacity;
    int error = Ensure(text, capacity);
    if (error != dosOk) return error;
    std::size_t end = LineEnd(text);
    if (end - text.position > capacity) end = text.position + capacity;
    value.length = static_cast<uint8_t>(end - text.position);
    std::memcpy(value.data, text.buffer + text.position, value.length);
    text.position = end;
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
        return NoteFileFailure(FileAction::ReadingNumber, text.file.name, ioInvalidNumber);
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
