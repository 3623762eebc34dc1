#include "platform/sysop/consoleframes.h"

#include <cstring>

namespace {

bool Streamed(uint8_t type) {
    return type == frameKeys || type == frameScreen;
}

bool Known(uint8_t type) {
    return Streamed(type) || type == frameHello || type == frameResize || type == frameEnded ||
           type == frameHeld;
}

int Number16(const uint8_t* at) {
    return (at[0] << 8) | at[1];
}

void Put16(uint8_t* at, int value) {
    at[0] = static_cast<uint8_t>((value >> 8) & 0xFF);
    at[1] = static_cast<uint8_t>(value & 0xFF);
}

bool SizeUsable(int rows, int columns) {
    return rows >= 1 && rows < consoleSizeLimit && columns >= 1 && columns < consoleSizeLimit;
}

// magic, flags, rows (2), columns (2), then the terminal type's name
constexpr std::size_t helloFixed = consoleMagicSize + 1 + 2 + 2;

}  // namespace

FrameRead ReadFrameByte(FrameReader& reader, uint8_t byte) {
    switch (reader.state) {
        case ReaderState::Broken:
            return FrameRead::Bad;
        case ReaderState::Type:
            if (!Known(byte)) {
                reader.state = ReaderState::Broken;
                return FrameRead::Bad;
            }
            reader.type = byte;
            reader.state = ReaderState::LengthHigh;
            return FrameRead::Nothing;
        case ReaderState::LengthHigh:
            reader.length = static_cast<std::size_t>(byte) << 8;
            reader.state = ReaderState::LengthLow;
            return FrameRead::Nothing;
        case ReaderState::LengthLow:
            reader.length |= byte;
            reader.left = reader.length;
            reader.keptLength = 0;
            if (!Streamed(reader.type) && reader.length > frameKeptLimit) {
                reader.state = ReaderState::Broken;
                return FrameRead::Bad;
            }
            if (reader.length > 0) {
                reader.state = ReaderState::Payload;
                return FrameRead::Nothing;
            }
            reader.state = ReaderState::Type;
            // An empty streamed frame carries nothing; an empty kept one is still a frame.
            return Streamed(reader.type) ? FrameRead::Nothing : FrameRead::Frame;
        case ReaderState::Payload:
            --reader.left;
            if (reader.left == 0) reader.state = ReaderState::Type;
            if (Streamed(reader.type)) {
                reader.byte = byte;
                return FrameRead::Byte;
            }
            reader.kept[reader.keptLength++] = byte;
            return reader.left == 0 ? FrameRead::Frame : FrameRead::Nothing;
    }
    return FrameRead::Bad;
}

bool TermNameUsable(const char* name, std::size_t length) {
    if (length == 0 || length > termNameLimit || name[0] == '.') return false;
    for (std::size_t i = 0; i < length; ++i) {
        char c = name[i];
        bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '-' || c == '.' || c == '_';
        if (!fits) return false;
    }
    return true;
}

const char* ParseHello(const uint8_t* payload, std::size_t length, ConsoleHello& hello) {
    hello = ConsoleHello{};
    if (length < consoleMagicSize || std::memcmp(payload, consoleMagic, consoleMagicSize) != 0) {
        return "not a console client of this version";
    }
    if (length < helloFixed) return "a hello cut short";
    const uint8_t* at = payload + consoleMagicSize;
    if ((at[0] & ~helloForce) != 0) return "unknown flags";
    hello.force = (at[0] & helloForce) != 0;
    hello.rows = Number16(at + 1);
    hello.columns = Number16(at + 3);
    if (!SizeUsable(hello.rows, hello.columns)) return "no terminal size";
    const char* name = reinterpret_cast<const char*>(payload + helloFixed);
    std::size_t nameLength = length - helloFixed;
    if (!TermNameUsable(name, nameLength)) return "no usable terminal type";
    std::memcpy(hello.term, name, nameLength);
    hello.term[nameLength] = '\0';
    return nullptr;
}

bool ParseResize(const uint8_t* payload, std::size_t length, int& rows, int& columns) {
    if (length != 4) return false;
    int r = Number16(payload);
    int c = Number16(payload + 2);
    if (!SizeUsable(r, c)) return false;
    rows = r;
    columns = c;
    return true;
}

void PutFrameHeader(uint8_t* out, uint8_t type, std::size_t length) {
    out[0] = type;
    Put16(out + 1, static_cast<int>(length));
}

std::size_t BuildHello(uint8_t* out, bool force, int rows, int columns, const char* term) {
    std::size_t nameLength = std::strlen(term);
    if (nameLength > termNameLimit) nameLength = termNameLimit;
    std::size_t length = helloFixed + nameLength;
    PutFrameHeader(out, frameHello, length);
    uint8_t* at = out + frameHeaderSize;
    std::memcpy(at, consoleMagic, consoleMagicSize);
    at += consoleMagicSize;
    at[0] = force ? helloForce : 0;
    Put16(at + 1, rows);
    Put16(at + 3, columns);
    // The name goes without its NUL: the frame's length says where it ends.
    for (std::size_t i = 0; i < nameLength; ++i) at[5 + i] = static_cast<uint8_t>(term[i]);
    return frameHeaderSize + length;
}

std::size_t BuildResize(uint8_t* out, int rows, int columns) {
    PutFrameHeader(out, frameResize, 4);
    Put16(out + frameHeaderSize, rows);
    Put16(out + frameHeaderSize + 2, columns);
    return frameHeaderSize + 4;
}
