// The console client's frames: the reader over whole streams (keys streamed, kept frames
// whole, a broken stream staying broken), and the hello and resize checks as tables.
#include "platform/sysop/consoleframes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Frame(uint8_t type, const std::string& payload) {
    Bytes bytes;
    bytes.push_back(type);
    bytes.push_back(static_cast<uint8_t>(payload.size() >> 8));
    bytes.push_back(static_cast<uint8_t>(payload.size() & 0xFF));
    for (char c : payload) bytes.push_back(static_cast<uint8_t>(c));
    return bytes;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What a stream reads as: streamed bytes as they are, each kept frame as "<T:payload>", a
// broken stream as "!" once.
std::string Read(const Bytes& stream) {
    FrameReader reader;
    std::string out;
    for (uint8_t byte : stream) {
        FrameRead read = ReadFrameByte(reader, byte);
        if (read == FrameRead::Byte) out += static_cast<char>(reader.byte);
        if (read == FrameRead::Frame) {
            out += '<';
            out += static_cast<char>(reader.type);
            out += ':';
            out.append(reinterpret_cast<const char*>(reader.kept), reader.keptLength);
            out += '>';
        }
        if (read == FrameRead::Bad) {
            out += '!';
            break;
        }
    }
    return out;
}

TEST(ConsoleFrames, ReaderStreamsKeysAndKeepsFramesWhole) {
    struct Case {
        const char* name;
        Bytes stream;
        std::string read;
    };
    const std::string longText(frameKeptLimit + 1, 'x');
    const std::vector<Case> cases = {
        {"keys stream through", Frame(frameKeys, "ab\x1b[21~"), "ab\x1b[21~"},
        {"an empty keys frame is nothing", Frame(frameKeys, "") + Frame(frameKeys, "z"), "z"},
        {"kept frames between keys",
         Frame(frameKeys, "a") + Frame(frameResize, "1234") + Frame(frameKeys, "b"), "a<R:1234>b"},
        {"an empty kept frame is a frame", Frame(frameEnded, ""), "<E:>"},
        {"screen bytes stream", Frame(frameScreen, "\x1b[H"), "\x1b[H"},
        {"an unknown type breaks the stream", Bytes{'Z', 0, 1, 'a'} + Frame(frameKeys, "b"), "!"},
        {"a kept frame over the limit breaks it", Frame(frameHeld, longText), "!"},
        {"a keys frame may be longer", Frame(frameKeys, longText), longText},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Read(c.stream), c.read) << c.name;
    }
}

TEST(ConsoleFrames, BrokenStreamStaysBroken) {
    FrameReader reader;
    EXPECT_EQ(ReadFrameByte(reader, 0x00), FrameRead::Bad);
    for (uint8_t byte : Frame(frameKeys, "a"))
        EXPECT_EQ(ReadFrameByte(reader, byte), FrameRead::Bad);
}

std::string HelloPayload(const std::string& magic, uint8_t flags, int rows, int columns,
                         const std::string& term) {
    std::string p = magic;
    p += static_cast<char>(flags);
    for (int n : {rows, columns}) {
        p += static_cast<char>(n >> 8);
        p += static_cast<char>(n & 0xFF);
    }
    return p + term;
}

TEST(ConsoleFrames, HelloIsCheckedFieldByField) {
    const std::string magic = consoleMagic;
    struct Accepted {
        const char* name;
        std::string payload;
        bool force;
        int rows, columns;
        std::string term;
    };
    const std::vector<Accepted> accepted = {
        {"plain", HelloPayload(magic, 0, 25, 80, "xterm-256color"), false, 25, 80,
         "xterm-256color"},
        {"force", HelloPayload(magic, helloForce, 50, 132, "tmux-256color"), true, 50, 132,
         "tmux-256color"},
        {"odd but safe name", HelloPayload(magic, 0, 24, 80, "vt100+a_b.c"), false, 24, 80,
         "vt100+a_b.c"},
    };
    for (const Accepted& c : accepted) {
        ConsoleHello hello;
        const char* why =
            ParseHello(reinterpret_cast<const uint8_t*>(c.payload.data()), c.payload.size(), hello);
        ASSERT_EQ(why, nullptr) << c.name << ": " << why;
        EXPECT_EQ(hello.force, c.force) << c.name;
        EXPECT_EQ(hello.rows, c.rows) << c.name;
        EXPECT_EQ(hello.columns, c.columns) << c.name;
        EXPECT_EQ(std::string(hello.term), c.term) << c.name;
    }

    struct Refused {
        const char* name;
        std::string payload;
    };
    const std::vector<Refused> refused = {
        {"another version", HelloPayload("VNTRLC2", 0, 25, 80, "xterm")},
        {"cut short", magic + std::string("\0\0", 2)},
        {"unknown flag", HelloPayload(magic, 0x02, 25, 80, "xterm")},
        {"no rows", HelloPayload(magic, 0, 0, 80, "xterm")},
        {"too many columns", HelloPayload(magic, 0, 25, consoleSizeLimit, "xterm")},
        {"no name", HelloPayload(magic, 0, 25, 80, "")},
        {"a path", HelloPayload(magic, 0, 25, 80, "../../tmp/x")},
        {"a slash", HelloPayload(magic, 0, 25, 80, "x/y")},
        {"a leading dot", HelloPayload(magic, 0, 25, 80, ".x")},
        {"a control byte", HelloPayload(magic, 0, 25, 80, "xterm\n")},
        {"name too long", HelloPayload(magic, 0, 25, 80, std::string(termNameLimit + 1, 'a'))},
    };
    for (const Refused& c : refused) {
        ConsoleHello hello;
        EXPECT_NE(
            ParseHello(reinterpret_cast<const uint8_t*>(c.payload.data()), c.payload.size(), hello),
            nullptr)
            << c.name;
    }
}

TEST(ConsoleFrames, BuiltHelloAndResizeReadBack) {
    uint8_t frame[frameHeaderSize + frameKeptLimit];
    std::size_t n = BuildHello(frame, true, 40, 100, "screen");
    Bytes stream(frame, frame + n);
    FrameReader reader;
    FrameRead last = FrameRead::Nothing;
    for (uint8_t byte : stream) last = ReadFrameByte(reader, byte);
    ASSERT_EQ(last, FrameRead::Frame);
    ConsoleHello hello;
    ASSERT_EQ(ParseHello(reader.kept, reader.keptLength, hello), nullptr);
    EXPECT_TRUE(hello.force);
    EXPECT_EQ(hello.rows, 40);
    EXPECT_EQ(hello.columns, 100);
    EXPECT_STREQ(hello.term, "screen");

    n = BuildResize(frame, 30, 120);
    int rows = 0, columns = 0;
    ASSERT_TRUE(ParseResize(frame + frameHeaderSize, n - frameHeaderSize, rows, columns));
    EXPECT_EQ(rows, 30);
    EXPECT_EQ(columns, 120);
    const uint8_t zero[4] = {0, 0, 0, 80};
    EXPECT_FALSE(ParseResize(zero, 4, rows, columns));
    EXPECT_FALSE(ParseResize(zero, 3, rows, columns));
}

}  // namespace
