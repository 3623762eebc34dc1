#include "platform/host/cp437.h"

#include <gtest/gtest.h>

#include <ios>
#include <string>

namespace {

TEST(TerminalCodePage, GlyphsOfTheCharacterRom) {
    struct Case {
        uint8_t byte;
        uint32_t codePoint;
    };
    const Case cases[] = {
        {0x01, 0x263A}, {0x1B, 0x2190}, {0x1F, 0x25BC}, {0x7F, 0x2302}, {0x82, 0x00E9},
        {0xB0, 0x2591}, {0xB1, 0x2592}, {0xB2, 0x2593}, {0xC9, 0x2554}, {0xE1, 0x00DF},
        {0xFE, 0x25A0}, {0xFF, 0x00A0}, {'A', 'A'},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Cp437ToUnicode(c.byte), c.codePoint) << std::hex << int{c.byte};
        EXPECT_EQ(UnicodeToCp437(c.codePoint), c.byte) << std::hex << int{c.byte};
    }
    EXPECT_EQ(Cp437ToUnicode(0x00), 0x20u);   // 00h draws as a blank
    EXPECT_EQ(UnicodeToCp437(0x03B2), 0xE1);  // beta, which the ROM's sharp s stands for
    EXPECT_EQ(UnicodeToCp437(0x20AC), -1);
    // No two bytes share a glyph, so every glyph leads back to its byte.
    for (int b = 1; b < 256; ++b) {
        EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(static_cast<uint8_t>(b))), b) << b;
    }
}

TEST(TerminalCodePage, GlyphsInUtf8) {
    struct Case {
        uint32_t codePoint;
        std::string utf8;
    };
    // Each length at both of its ends.
    const Case cases[] = {
        {0x0041, "A"},
        {0x007F, "\x7f"},
        {0x00A0, "\xc2\xa0"},
        {0x07FF, "\xdf\xbf"},
        {0x0800, "\xe0\xa0\x80"},
        {0x2554, "\xe2\x95\x94"},
        {0xFFFF, "\xef\xbf\xbf"},
    };
    for (const Case& c : cases) {
        char out[utf8GlyphLimit] = {};
        std::size_t n = EncodeUtf8(c.codePoint, out);
        EXPECT_EQ(std::string(out, n), c.utf8) << std::hex << c.codePoint;
    }
}

}  // namespace
