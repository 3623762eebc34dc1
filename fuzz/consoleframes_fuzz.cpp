// The console's frames on any bytes, as the door reads a client's and the client the door's:
// the reader gives what a plain walk over the frames gives (streamed bytes one for one, each
// kept frame whole and never longer than what was fed since its type byte, a broken stream
// broken for good), and a hello or a size it takes holds only what the door may act on: a
// terminal type terminfo may be asked for, never a path, and sizes in range. A hello the
// door takes, built again by the client's code, reads back the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/sysop/consoleframes.h"

namespace {

bool TermCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.' || c == '_';
}

bool SizeInRange(int rows, int columns) {
    return rows >= 1 && rows < consoleSizeLimit && columns >= 1 && columns < consoleSizeLimit;
}

// A hello taken: its type's name whole, NUL-ended, of the allowed letters; it goes out again
// as the client builds it and comes back with the same fields.
void CheckHello(const uint8_t* payload, std::size_t length) {
    ConsoleHello hello;
    if (ParseHello(payload, length, hello) != nullptr) return;
    std::size_t name = std::strlen(hello.term);
    if (name == 0 || name > termNameLimit || hello.term[0] == '.') std::abort();
    for (std::size_t i = 0; i < name; ++i) {
        if (!TermCharacter(hello.term[i])) std::abort();
    }
    if (!SizeInRange(hello.rows, hello.columns)) std::abort();
    if (!TermNameUsable(hello.term, name)) std::abort();

    uint8_t built[frameHeaderSize + frameKeptLimit];
    std::size_t size = BuildHello(built, hello.force, hello.rows, hello.columns, hello.term);
    if (size != frameHeaderSize + length ||
        std::memcmp(built + frameHeaderSize, payload, length) != 0) {
        std::abort();
    }
    FrameReader reader;
    for (std::size_t i = 0; i + 1 < size; ++i) {
        if (ReadFrameByte(reader, built[i]) != FrameRead::Nothing) std::abort();
    }
    if (ReadFrameByte(reader, built[size - 1]) != FrameRead::Frame) std::abort();
    if (reader.type != frameHello || reader.keptLength != length) std::abort();
    ConsoleHello again;
    if (ParseHello(reader.kept, reader.keptLength, again) != nullptr) std::abort();
    if (again.force != hello.force || again.rows != hello.rows || again.columns != hello.columns ||
        std::strcmp(again.term, hello.term) != 0) {
        std::abort();
    }
}

void CheckResize(const uint8_t* payload, std::size_t length) {
    int rows = -1, columns = -1;
    if (!ParseResize(payload, length, rows, columns)) {
        if (rows != -1 || columns != -1) std::abort();  // a refused size leaves the old one
        return;
    }
    if (length != 4 || !SizeInRange(rows, columns)) std::abort();
    uint8_t built[frameHeaderSize + 4];
    if (BuildResize(built, rows, columns) != sizeof built) std::abort();
    if (std::memcmp(built + frameHeaderSize, payload, 4) != 0) std::abort();
}

bool Streamed(uint8_t type) {
    return type == frameKeys || type == frameScreen;
}

bool Known(uint8_t type) {
    return Streamed(type) || type == frameHello || type == frameResize || type == frameEnded ||
           type == frameHeld;
}

// The stream fed byte by byte, against a walk over its frames by their headers.
void CheckReader(const uint8_t* in, std::size_t size) {
    FrameReader reader;
    std::size_t at = 0;  // where the frame being walked starts
    bool broken = false;
    for (std::size_t i = 0; i < size; ++i) {
        FrameRead read = ReadFrameByte(reader, in[i]);
        if (broken) {
            if (read != FrameRead::Bad) std::abort();
            continue;
        }
        std::size_t offset = i - at;  // of this byte in its frame
        uint8_t type = in[at];
        if (offset == 0 && !Known(type)) {
            if (read != FrameRead::Bad) std::abort();
            broken = true;
            continue;
        }
        if (offset < frameHeaderSize - 1) {
            if (read != FrameRead::Nothing) std::abort();
            continue;
        }
        std::size_t length = (static_cast<std::size_t>(in[at + 1]) << 8) | in[at + 2];
        bool last = offset == frameHeaderSize - 1 + length;
        if (offset == frameHeaderSize - 1) {
            if (!Streamed(type) && length > frameKeptLimit) {
                if (read != FrameRead::Bad) std::abort();
                broken = true;
                continue;
            }
            FrameRead header = length > 0 || Streamed(type) ? FrameRead::Nothing : FrameRead::Frame;
            if (read != header) std::abort();
        } else if (Streamed(type)) {
            if (read != FrameRead::Byte || reader.byte != in[i] || reader.type != type)
                std::abort();
        } else if (!last) {
            if (read != FrameRead::Nothing) std::abort();
        } else {
            // A kept frame whole: exactly the bytes fed since its header, never more.
            if (read != FrameRead::Frame || reader.type != type) std::abort();
            if (reader.keptLength != length || reader.keptLength > frameKeptLimit) std::abort();
            if (frameHeaderSize + reader.keptLength != i - at + 1) std::abort();
            if (std::memcmp(reader.kept, in + at + frameHeaderSize, length) != 0) std::abort();
            if (type == frameHello) CheckHello(reader.kept, reader.keptLength);
            if (type == frameResize) CheckResize(reader.kept, reader.keptLength);
        }
        if (last) at = i + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, size_t size) {
    if (size > 4096) return 0;
    CheckReader(in, size);
    // The payload checks on the bytes as they are too: most inputs never frame a whole hello.
    CheckHello(in, size);
    CheckResize(in, size);
    std::size_t length = size < termNameLimit + 2 ? size : termNameLimit + 2;
    if (TermNameUsable(reinterpret_cast<const char*>(in), length)) {
        if (length == 0 || length > termNameLimit || in[0] == '.') std::abort();
        for (std::size_t i = 0; i < length; ++i) {
            if (!TermCharacter(static_cast<char>(in[i]))) std::abort();
        }
    }
    return 0;
}
