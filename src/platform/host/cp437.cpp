#include "platform/host/cp437.h"

namespace {

// The PC's character ROM: 00h draws as a blank, 01h-1Fh and 7Fh are the glyphs the ROM
// shows for them.
constexpr uint16_t cp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// Letters people type for the ROM's Greek glyphs, which the ROM drew as one.
struct Alias {
    uint32_t codePoint = 0;
    uint8_t byte = 0;
};
constexpr Alias aliases[] = {{0x03B2, 0xE1}, {0x03BC, 0xE6}, {0x2126, 0xEA}, {0x2211, 0xE4}};

}  // namespace

uint32_t Cp437ToUnicode(uint8_t byte) {
    return cp437[byte];
}

int UnicodeToCp437(uint32_t codePoint) {
    if (codePoint < 0x80) return static_cast<int>(codePoint);
    for (int b = 0; b < 256; ++b) {
        if ((b < 0x20 || b >= 0x7F) && cp437[b] == codePoint && codePoint != 0x20) return b;
    }
    for (const Alias& a : aliases) {
        if (a.codePoint == codePoint) return a.byte;
    }
    return -1;
}

std::size_t EncodeUtf8(uint32_t codePoint, char* out) {
    if (codePoint < 0x80) {
        out[0] = static_cast<char>(codePoint);
        return 1;
    }
    if (codePoint < 0x800) {
        out[0] = static_cast<char>(0xC0 | (codePoint >> 6));
        out[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
        return 2;
    }
    out[0] = static_cast<char>(0xE0 | (codePoint >> 12));
    out[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 3;
}

// --- a caller's line in UTF-8 ----------------------------------------------------------------

// The bytes the emulator and the console act on instead of drawing. The ANSI sequences'
// own bytes ('[', digits, ';', letters) are ASCII and go unchanged anyway.
bool ActsOnTerminal(uint8_t byte) {
    switch (byte) {
        case 0x00:  // NUL: dropped by the emulator, ignored by a terminal
        case 0x07:  // BEL
        case 0x08:  // BS
        case 0x09:  // TAB
        case 0x0A:  // LF
        case 0x0C:  // FF: clears the window
        case 0x0D:  // CR
        case 0x1B:  // ESC: begins every sequence
        case 0x7F:  // DEL: rubs out in the emulator
            return true;
        default:
            return false;
    }
}

std::size_t Cp437ToUtf8(uint8_t byte, uint8_t* out) {
    if ((byte >= 0x20 && byte < 0x7F) || ActsOnTerminal(byte)) {
        out[0] = byte;
        return 1;
    }
    char glyph[utf8GlyphLimit];
    std::size_t n = EncodeUtf8(Cp437ToUnicode(byte), glyph);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(glyph[i]);
    return n;
}

namespace {

constexpr uint8_t unknownGlyph = '?';

// The byte for a whole character, or '?'.
uint8_t Cp437OfCharacter(uint32_t codePoint, uint8_t length) {
    bool overlong = (length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000);
    bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    if (overlong || surrogate || codePoint > 0x10FFFF) return unknownGlyph;
    int byte = UnicodeToCp437(codePoint);
    if (byte < 0x20 || byte == 0x7F) return unknownGlyph;  // absent, or a control's glyph
    return static_cast<uint8_t>(byte);
}

// A lead byte: the character's length and its bits; 0 for a byte no character starts with
// (a continuation byte, C0h and C1h which only start overlong forms, F5h on).
uint8_t LeadLength(uint8_t byte, uint32_t& bits) {
    if (byte >= 0xC2 && byte <= 0xDF) {
        bits = byte & 0x1Fu;
        return 2;
    }
    if (byte >= 0xE0 && byte <= 0xEF) {
        bits = byte & 0x0Fu;
        return 3;
    }
    if (byte >= 0xF0 && byte <= 0xF4) {
        bits = byte & 0x07u;
        return 4;
    }
    return 0;
}

}  // namespace

std::size_t DecodeUtf8Byte(Utf8Decoder& decoder, uint8_t byte, uint8_t* out) {
    std::size_t n = 0;
    if (decoder.need != 0) {
        if ((byte & 0xC0) == 0x80) {
            decoder.codePoint = (decoder.codePoint << 6) | (byte & 0x3Fu);
            if (++decoder.have < decoder.need) return 0;
            out[0] = Cp437OfCharacter(decoder.codePoint, decoder.need);
            decoder = Utf8Decoder{};
            return 1;
        }
        out[n++] = unknownGlyph;  // cut short: the byte that cut it starts anew
        decoder = Utf8Decoder{};
    }
    if (byte < 0x80) {
        out[n++] = byte;
        return n;
    }
    uint32_t bits = 0;
    uint8_t length = LeadLength(byte, bits);
    if (length == 0) {
        out[n++] = unknownGlyph;
        return n;
    }
    decoder.codePoint = bits;
    decoder.need = length;
    decoder.have = 1;
    return n;
}
