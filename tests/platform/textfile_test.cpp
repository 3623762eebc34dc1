// The text reading rules shared by the configuration and the drop files.
#include "platform/textfile.h"

#include "support/fixture.h"

namespace {

class TextReading : public DoorTest {
  protected:
    // Opens `bytes` as a file and reads items given as 's' (a line), 'c' (one character),
    // 'n' (a number), '-' (pass a line); returns them joined by "|", a failure as "!N".
    std::string Read(const std::string& bytes, const std::string& items) {
        WriteFile("file.txt", bytes);
        TextFile file;
        EXPECT_EQ(TextOpen(file, MakeText("file.txt")), 0);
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
    };
    for (const Case& c : cases) EXPECT_EQ(Read(c.bytes, c.items), c.expected) << c.name;
}

TEST_F(TextReading, LongLinesAreCutAndPassedOver) {
    std::string line(10 * 1024 * 1024, 'x');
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

TEST(ClampToInt16, FieldRange) {
    EXPECT_EQ(ClampToInt16(99999), 32767);
    EXPECT_EQ(ClampToInt16(-40000), -32768);
    EXPECT_EQ(ClampToInt16(-5), -5);
}

}  // namespace
