#include "platform/host/cp437.h"

#include <gtest/gtest.h>

#include <ios>
#include <string>
#include <string_view>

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

// The door's bytes for a UTF-8 caller: what draws goes as its glyph, what acts on a terminal
// goes as itself.
TEST(CallerUtf8, DoorBytesOut) {
    struct Case {
        const char* what;
        uint8_t byte;
        std::string_view utf8;
    };
    const Case cases[] = {
        {"letter", 'A', "A"},
        {"sequence byte", '[', "["},
        {"frame corner", 0xC9, "\u2554"},
        {"double bar", 0xCD, "\u2550"},
        {"light bar", 0xC4, "\u2500"},
        {"shade", 0xB1, "\u2592"},
        {"full block", 0xDB, "\u2588"},
        {"e acute", 0x82, "\u00e9"},
        {"sharp s", 0xE1, "\u00df"},
        {"square bullet", 0xFE, "\u25a0"},
        {"FFh, never on the wire as itself", 0xFF, "\u00a0"},
        {"smiling face", 0x01, "\u263a"},
        {"heart", 0x03, "\u2665"},
        {"male sign, not a vertical tab", 0x0B, "\u2642"},
        {"note, not shift-out", 0x0E, "\u266b"},
        {"sun, not shift-in", 0x0F, "\u263c"},
        {"right pointer", 0x10, "\u25ba"},
        {"down arrow", 0x19, "\u2193"},
        {"house", 0x7F, "\x7f"},
        {"NUL", 0x00, std::string_view("\0", 1)},
        {"BEL", 0x07, "\a"},
        {"BS", 0x08, "\b"},
        {"TAB", 0x09, "\t"},
        {"LF", 0x0A, "\n"},
        {"FF", 0x0C, "\f"},
        {"CR", 0x0D, "\r"},
        {"ESC", 0x1B, "\x1b"},
    };
    for (const Case& c : cases) {
        uint8_t out[utf8GlyphLimit] = {};
        std::size_t n = Cp437ToUtf8(c.byte, out);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.utf8) << c.what;
    }
    // Only the nine controls go as themselves; the rest of the control range draws.
    int asThemselves = 0;
    for (int b = 0; b < 0x20; ++b) asThemselves += ActsOnTerminal(static_cast<uint8_t>(b));
    EXPECT_EQ(asThemselves, 8);  // DEL is the ninth
    EXPECT_TRUE(ActsOnTerminal(0x7F));
}

// Feeds `in` to a fresh decoder; what comes out.
std::string Decode(std::string_view in) {
    Utf8Decoder decoder;
    std::string out;
    for (char c : in) {
        uint8_t bytes[utf8DecodedLimit];
        out.append(reinterpret_cast<char*>(bytes),
                   DecodeUtf8Byte(decoder, static_cast<uint8_t>(c), bytes));
    }
    return out;
}

TEST(CallerUtf8, TypedCharactersIn) {
    struct Case {
        const char* what;
        std::string_view utf8;
        std::string_view cp437;
    };
    const Case cases[] = {
        {"ASCII and its controls", "Ab\r\b\x1b[A", "Ab\r\b\x1b[A"},
        {"accents", "caf\u00e9 \u00c7\u00fc", "caf\x82 \x80\x81"},
        {"frames and blocks", "\u2554\u2550\u2557\u2588", "\xC9\xCD\xBB\xDB"},
        {"no-break space", "\u00a0", "\xFF"},
        {"a Greek letter the ROM shares", "\u03b2", "\xE1"},
        {"the euro, which the code page lacks", "5\u20ac", "5?"},
        {"beyond the BMP, once", "\U0001F600!", "?!"},
        {"a smiling face is no Ctrl-A", "\u263a", "?"},
        {"a left arrow is no ESC", "\u2190", "?"},
        {"the house is no DEL", "\u2302", "?"},
        {"a stray continuation byte",
         "a\x80"
         "b",
         "a?b"},
        {"invalid leads", "\xC0\xC1\xF5\xFF", "????"},
        {"overlong", "\xE0\x80\xAF|\xF0\x80\x80\x80", "?|?"},
        {"a surrogate", "\xED\xA0\x80", "?"},
        {"beyond 10FFFFh", "\xF4\x90\x80\x80", "?"},
        {"cut by ASCII", "\xE2\x95x", "?x"},
        {"cut by a new lead", "\xC3\xC3\xA9", "?\x82"},
        {"left unfinished: nothing yet", "ok\xE2\x95", "ok"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Decode(c.utf8), c.cp437) << c.what;
    }
    // Every glyph the door sends comes back as its byte, but those the decoder keeps from
    // acting as controls.
    for (int b = 0x20; b < 0x100; ++b) {
        if (b == 0x7F) continue;
        uint8_t utf8[utf8GlyphLimit];
        std::size_t n = Cp437ToUtf8(static_cast<uint8_t>(b), utf8);
        std::string back = Decode(std::string_view(reinterpret_cast<char*>(utf8), n));
        EXPECT_EQ(back, std::string(1, static_cast<char>(b))) << std::hex << b;
    }
}

}  // namespace
