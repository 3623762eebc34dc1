// The text reading rules shared by the configuration and the drop files.
#include "platform/textfile.h"

#include <vector>

#include "support/fixture.h"

namespace {

class TextReading : public DoorTest {
  protected:
    // Opens `bytes` as a file and reads items given as 's' (a line), 'c' (one character),
    // 'n' (a number), '-' (pass a line), 'e' (at the end: "E", else "M"), 'f' (find the
    // line that begins with "~K": "F" or "0"); returns them joined by "|", a failure as
    // "!N". With a `buffer`, the file is read through it.
    std::string Read(const std::string& bytes, const std::string& items,
                     std::vector<char>* buffer = nullptr) {
        WriteFile("file.txt", bytes);
        TextFile file;
        if (buffer == nullptr) {
            EXPECT_EQ(TextOpen(file, MakeText("file.txt")), 0);
        } else {
            EXPECT_EQ(TextOpenBuffered(file, MakeText("file.txt"), buffer->data(), buffer->size()),
                      0);
        }
        std::string out;
        for (std::size_t i = 0; i < items.size(); ++i) {
            char item = items[i];
            if (i > 0) out += "|";
            int error = 0;
            if (item == 's' || item == 'c') {
                Text value;
                error = TextReadLine(file, value, item == 'c' ? 1 : textCapacity);
                out += std::string(value.View());
            } else if (item == 'n') {
                int32_t value = -99;
                error = TextReadNumber(file, value);
                out += std::to_string(value);
            } else if (item == 'e') {
                bool atEnd = false;
                error = TextAtEnd(file, atEnd);
                out += atEnd ? "E" : "M";
            } else if (item == 'f') {
                bool found = false;
                error = TextFindLine(file, "~K", found);
                out += found ? "F" : "0";
            } else {
                error = TextSkipLine(file);
                out += "-";
            }
            if (error != 0) out += "!" + std::to_string(error);
        }
        EXPECT_EQ(TextClose(file), 0);
        return out;
    }
};

TEST_F(TextReading, Rules) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* items;
        const char* expected;
    };
    const Case cases[] = {
        {"CR LF lines", "one\r\ntwo\r\n", "ss", "one|two"},
        {"CR alone ends a line", "one\rtwo\r", "ss", "one|two"},
        {"a lone LF ends a line too", "one\ntwo\n", "ss", "one|two"},
        {"LF CR is two line ends", "one\n\rtwo", "sss", "one||two"},
        {"1Ah ends the file", "one\r\n\x1Atwo\r\n", "ss", "one|"},
        {"1Ah inside a line",
         "on\x1A"
         "e\r\n",
         "ss", "on|"},
        {"past the end: empty, 0", "one", "ssn", "one||0"},
        {"trailing blanks kept", "GAP \r\n", "s", "GAP "},
        {"one character", "Yes\r\nno\r\n", "cc", "Y|n"},
        {"empty one character", "\r\nN\r\n", "cc", "|N"},
        {"number", "38400\r\nnext\r\n", "ns", "38400|next"},
        {"number with blanks and rest", "  -12 rest of line\r\nnext", "ns", "-12|next"},
        {"number from a later line", "\r\n\r\n  7\r\nafter", "ns", "7|after"},
        {"empty line then a word", "\r\nword\r\n", "n", "0!106"},
        {"hexadecimal", "$1F\r\n-$10\r\n$FFFFFFFF\r\n", "nnn", "31|-16|-1"},
        {"plus sign", "+5\r\n", "n", "5"},
        {"32-bit limits", "2147483647\r\n-2147483648\r\n", "nn", "2147483647|-2147483648"},
        {"beyond 32 bits", "2147483648\r\n", "n", "0!106"},
        {"40 digits", std::string(40, '9') + "\r\n", "n", "0!106"},
        {"nine hex digits", "$123456789\r\n", "n", "0!106"},
        {"bare sign or dollar", "-\r\n", "n", "0!106"},
        {"letters", "12abc\r\n", "n", "0!106"},
        {"token cut at 32 bytes", std::string(32, '0') + "12\r\n", "n", "0"},
        {"number at the end without line end", "42", "nn", "42|0"},
        {"tab before a number", "\t9\r\n", "n", "9"},
        {"skip lines", "a\r\nb\r\nc\r\n", "--s", "-|-|c"},
        {"a line end before the end is one more line", "a\r\n\r\n", "esese", "M|a|M||E"},
        {"the end after a last line without line end", "a", "ese", "M|a|E"},
        {"an empty file is at its end", "", "e", "E"},
        {"1Ah is the end",
         "\x1A"
         "more",
         "es", "E|"},
        {"a header found and passed over", "~A\r\n~Kx\r\nbody\n", "fs", "F|body"},
        {"only a line's start is compared", "a~K\r\n~\r\nK\r\n", "fe", "0|E"},
        {"a header past a 1Ah is not found", "x\r\n\x1A~K\r\n", "f", "0"},
        {"a header after a lone CR, and after LF CR", "x\r~K1\ny\n\r~K2\rz", "fsfs", "F|y|F|z"},
        {"a header on the last line without a line end", "x\r\n~K", "fe", "F|E"},
        {"a header cut short by the end", "x\r\n~", "fe", "0|E"},
        {"the search goes on from the line after the last", "~K\r\na~K\r\n~Kb\r\n", "ffs", "F|F|"},
        {"the current line's start counts", "~K\r\nrest", "-fe", "-|0|E"},
    };
    for (const Case& c : cases) EXPECT_EQ(Read(c.bytes, c.items), c.expected) << c.name;
}

TEST_F(TextReading, LongLinesAreCutAndPassedOver) {
    std::string line(std::size_t{10} * 1024 * 1024, 'x');
    std::string got = Read(line + "\r\nnext\r\n", "ss");
    EXPECT_EQ(got, std::string(255, 'x') + "|next");
}

TEST_F(TextReading, BinaryGarbageEndsCleanly) {
    std::string bytes;
    for (int i = 0; i < 4096; ++i) bytes += static_cast<char>((i * 7919) % 256);
    WriteFile("file.txt", bytes);
    TextFile file;
    ASSERT_EQ(TextOpen(file, MakeText("file.txt")), 0);
    for (int i = 0; i < 100; ++i) {
        Text value;
        EXPECT_EQ(TextReadLine(file, value), 0);
    }
    EXPECT_EQ(TextClose(file), 0);
}

// Lines, line ends and headers that fall across the end of a read come out as when the
// whole file fits the buffer, whatever its size (at least a line's 255 characters).
TEST_F(TextReading, BuffersOfAnySizeReadAlike) {
    std::string file;
    for (int i = 0; i < 40; ++i) {
        file += std::string(static_cast<std::size_t>(i * 7 % 300), static_cast<char>('a' + i % 26));
        file += i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r";
        file += "  " + std::to_string(i * 1001) + " rest\r";
    }
    file += "~Kfound\r\nafter\r\n";
    std::string items;
    for (int i = 0; i < 40; ++i)
        items += std::string(i % 4 == 0 ? "c" : i % 4 == 1 ? "-" : "s") + "n";
    items += "fse";
    const std::string whole = Read(file, items);
    ASSERT_EQ(whole.substr(whole.size() - 9), "F|after|E") << whole;
    ASSERT_EQ(whole.find('!'), std::string::npos) << whole;
    for (std::size_t size : {255u, 256u, 257u, 300u, 311u, 512u, 1000u}) {
        std::vector<char> buffer(size);
        EXPECT_EQ(Read(file, items, &buffer), whole) << "a buffer of " << size;
    }
}

TEST(ClampToInt16, FieldRange) {
    EXPECT_EQ(ClampToInt16(99999), 32767);
    EXPECT_EQ(ClampToInt16(-40000), -32768);
    EXPECT_EQ(ClampToInt16(-5), -5);
}

}  // namespace
