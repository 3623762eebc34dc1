#include "platform/sysop/keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ios>
#include <string>

#include "platform/host/cp437.h"
#include "platform/keyboard.h"
#include "support/fixture.h"

namespace {

// The built-in forms alone, as for a terminal terminfo does not know.
const KeyTable builtInOnly{};

// Keys as compact text: a plain character as itself, a control character as <XX>, an
// extended key as {scan}, and a plain key with a scan code as <XX:YY> (ESC is <1B:01>).
std::string Describe(const DecodedKey* keys, std::size_t count) {
    std::string s;
    char buffer[16];
    for (std::size_t i = 0; i < count; ++i) {
        auto c = static_cast<uint8_t>(keys[i].character);
        if (c == 0) {
            std::snprintf(buffer, sizeof buffer, "{%02X}", keys[i].scan);
        } else if (keys[i].scan != 0) {
            std::snprintf(buffer, sizeof buffer, "<%02X:%02X>", c, keys[i].scan);
        } else if (c >= 0x20 && c < 0x7F) {
            std::snprintf(buffer, sizeof buffer, "%c", c);
        } else {
            std::snprintf(buffer, sizeof buffer, "<%02X>", c);
        }
        s += buffer;
    }
    return s;
}

struct Decoded {
    std::string keys;        // what DecodeKeys gave
    std::string afterPause;  // what FlushPendingKeys then gave
};

// Feeds `bytes` in pieces of `piece` bytes (0: all at once).
Decoded Decode(const KeyTable& table, const std::string& bytes, std::size_t piece,
               bool eightBitAlt = false) {
    KeyDecoder decoder;
    decoder.eightBitAlt = eightBitAlt;
    DecodedKey keys[128];
    std::size_t count = 0;
    std::size_t step = piece == 0 ? bytes.size() : piece;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        std::size_t n = std::min(step, bytes.size() - at);
        count += DecodeKeys(decoder, table, reinterpret_cast<const uint8_t*>(bytes.data()) + at, n,
                            keys + count, 128 - count);
    }
    Decoded d{Describe(keys, count), ""};
    count = FlushPendingKeys(decoder, keys, 128);
    d.afterPause = Describe(keys, count);
    return d;
}

// Whole and byte by byte, which must agree: a read may end anywhere inside a sequence.
void ExpectDecodes(const KeyTable& table, const char* name, const std::string& bytes,
                   const std::string& keys, const std::string& afterPause,
                   bool eightBitAlt = false) {
    Decoded whole = Decode(table, bytes, 0, eightBitAlt);
    EXPECT_EQ(whole.keys, keys) << name << ": " << Visible(bytes);
    EXPECT_EQ(whole.afterPause, afterPause) << name << ": " << Visible(bytes);
    Decoded split = Decode(table, bytes, 1, eightBitAlt);
    EXPECT_EQ(split.keys, whole.keys) << name << " (byte by byte)";
    EXPECT_EQ(split.afterPause, whole.afterPause) << name << " (byte by byte)";
}

TEST(TerminalKeys, TerminalBytesBecomeBiosKeys) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string keys;
        std::string afterPause;
    };
    const std::string longCsi = "\x1b[" + std::string(30, '1');
    const Case cases[] = {
        {"printable ASCII", "aZ1 ~", "aZ1 ~", ""},
        {"CR, LF, Tab, Ctrl-C and BS as themselves", "\r\n\t\x03\x08", "<0D><0A><09><03><08>", ""},
        {"DEL is Backspace", "\x7f", "<08>", ""},
        {"UTF-8 e acute", "\xc3\xa9", "<82>", ""},
        {"UTF-8 light shade", "\xe2\x96\x91", "<B0>", ""},
        {"UTF-8 the code page lacks is dropped", "\xe2\x82\xacz", "z", ""},
        {"a pasted glyph of the control range is dropped", "\xe2\x98\xbaz", "z", ""},
        {"a stray continuation byte is dropped", "\xa9z", "z", ""},
        {"an interrupted UTF-8 character is dropped", "\xc3z", "z", ""},
        {"an unfinished UTF-8 character stays, then goes", "\xc3", "", ""},

        {"F1-F4 SS3", "\x1bOP\x1bOQ\x1bOR\x1bOS", "{3B}{3C}{3D}{3E}", ""},
        {"F1-F5 VT220", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~", "{3B}{3C}{3D}{3E}{3F}", ""},
        {"F6-F10", "\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~", "{40}{41}{42}{43}{44}", ""},
        {"F1-F5 Linux console", "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E", "{3B}{3C}{3D}{3E}{3F}", ""},
        {"modified F keys", "\x1b[1;2P\x1b[15;5~\x1b[21;2~", "{3B}{3F}{44}", ""},
        {"arrows CSI", "\x1b[A\x1b[B\x1b[D\x1b[C", "{48}{50}{4B}{4D}", ""},
        {"arrows SS3", "\x1bOA\x1bOB\x1bOD\x1bOC", "{48}{50}{4B}{4D}", ""},
        {"arrows with modifiers", "\x1b[1;5A\x1b[1;3D", "{48}{4B}", ""},
        {"Home", "\x1b[H\x1bOH\x1b[1~\x1b[7~\x1b[1;5H", "{47}{47}{47}{47}{47}", ""},
        {"End", "\x1b[F\x1bOF\x1b[4~\x1b[8~", "{4F}{4F}{4F}{4F}", ""},
        {"PgUp PgDn Ins Del", "\x1b[5~\x1b[6~\x1b[2~\x1b[3~\x1b[3;5~", "{49}{51}{52}{53}{53}", ""},
        {"Shift+Tab", "\x1b[Z", "{0F}", ""},
        {"application keypad", "\x1bOM\x1bOp\x1bOy\x1bOk", "<0D>09+", ""},

        {"Alt+d and Alt+D", "\033d\033D", "{20}{20}", ""},
        {"ESC ESC is Escape, then the second starts anew", "\x1b\x1b[A", "<1B:01>{48}", ""},
        {"ESC and a digit is Escape and the digit", "\0331", "<1B:01>1", ""},
        {"unknown CSI is dropped", "\x1b[99~x\x1b[?1;2cy\x1b[<0;3;4Mz", "xyz", ""},
        {"an interrupted CSI is taken as typed", "\x1b[1\x03", "<1B:01>[1<03>", ""},
        {"a sequence too long for a key is taken as typed", longCsi,
         "<1B:01>[" + std::string(30, '1'), ""},

        {"a lone ESC waits, then is Escape", "\x1b", "", "<1B:01>"},
        {"ESC O waits, then is Alt+O", "\x1bO", "", "{18}"},
        {"ESC [ waits, then is Escape and [", "\x1b[", "", "<1B:01>["},
        {"keys before a lone ESC come at once", "ab\x1b", "ab", "<1B:01>"},
    };
    for (const Case& c : cases) ExpectDecodes(builtInOnly, c.name, c.bytes, c.keys, c.afterPause);
}

// xterm under a locale that is not UTF-8 sends Alt+D as E4h. There it is Alt+D; where the
// terminal is UTF-8, E4h begins a character and never is. A byte that begins a whole UTF-8
// character is that character either way.
TEST(TerminalKeys, AltAsTheEighthBitOnlyWhereTheTerminalSendsIt) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string keys, afterPause;          // Alt as the eighth bit
        std::string utf8Keys, utf8AfterPause;  // a UTF-8 terminal
    };
    const Case cases[] = {
        {"Alt+D alone waits, then is Alt+D", "\xE4", "", "{20}", "", ""},
        {"Alt+D and a key", "\xE4x", "{20}x", "", "x", ""},
        {"Alt+D twice", "\xE4\xE4", "{20}", "{20}", "", ""},
        {"Alt+Shift+D", "\xC4", "", "{20}", "", ""},
        {"Alt+X begins no UTF-8 character: at once", "\xF8", "{2D}", "", "", ""},
        {"Alt+A begins no UTF-8 character: at once", "\xC1", "{1E}", "", "", ""},
        {"ESC and Alt+D", "\x1b\xE4", "<1B:01>", "{20}", "<1B:01>", ""},
        {"an accent in UTF-8", "\xC3\xA9", "<82>", "", "<82>", ""},
        {"a frame in UTF-8", "\xE2\x95\x90", "<CD>", "", "<CD>", ""},
        {"Alt with a digit is no Alt",
         "\xB1"
         "a",
         "a", "", "a", ""},
    };
    for (const Case& c : cases) {
        ExpectDecodes(builtInOnly, c.name, c.bytes, c.keys, c.afterPause, true);
        ExpectDecodes(builtInOnly, c.name, c.bytes, c.utf8Keys, c.utf8AfterPause, false);
    }
}

TEST(TerminalKeys, TheLocaleIsUtf8AsSetlocaleReadsIt) {
    struct Case {
        const char* lcAll;
        const char* lcCtype;
        const char* lang;
        bool utf8;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, false},  // the C locale
        {nullptr, nullptr, "en_GB.UTF-8", true},
        {nullptr, nullptr, "de_DE.utf8@euro", true},
        {nullptr, nullptr, "C.UTF-8", true},
        {nullptr, nullptr, "en_US", false},
        {nullptr, nullptr, "de_DE.ISO-8859-1", false},
        {nullptr, nullptr, "POSIX", false},
        {nullptr, "C", "en_GB.UTF-8", false},  // LC_CTYPE before LANG
        {"", "en_GB.UTF-8", "C", true},        // an empty one counts as not set
        {"C", "en_GB.UTF-8", "en_GB.UTF-8", false},
        {"en_GB.UTF-8", "C", nullptr, true},
        {nullptr, nullptr, "xx.utf-8-extra", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LocaleIsUtf8(c.lcAll, c.lcCtype, c.lang), c.utf8)
            << (c.lcAll ? c.lcAll : "-") << " " << (c.lcCtype ? c.lcCtype : "-") << " "
            << (c.lang ? c.lang : "-");
    }
}

TEST(TerminalKeys, TheTerminalsOwnStringsComeFirst) {
    // As terminfo fills the table for a console whose function keys are ESC [ M onwards,
    // with a made-up string that only begins like a built-in form.
    KeyTable console;
    const char* functionKeys[] = {"\x1b[M", "\x1b[N", "\x1b[O", "\x1b[P"};
    for (int k = 0; k < 4; ++k) {
        ASSERT_TRUE(AddKeyString(console, functionKeys[k], static_cast<uint8_t>(scanF1 + k)));
    }
    ASSERT_TRUE(AddKeyString(console, "\x1b[A9", scanF10));

    struct Case {
        const char* name;
        std::string bytes;
        std::string withTable;
        std::string builtInOnly;
        std::string afterPauseWithTable;
    };
    const Case cases[] = {
        {"its F1 is a CSI the built-in forms drop", "\x1b[M", "{3B}", "", ""},
        {"its F4 is a CSI the built-in forms read as F1", "\x1b[P", "{3E}", "{3B}", ""},
        {"the built-in forms still stand beside it", "\x1b[B\x1bOP\033d", "{50}{3B}{20}",
         "{50}{3B}{20}", ""},
        {"its longer string is awaited", "\x1b[A9", "{44}", "{48}9", ""},
        {"the prefix of its string waits, then goes as typed", "\x1b[A", "", "{48}", "<1B:01>[A"},
    };
    for (const Case& c : cases) {
        ExpectDecodes(console, c.name, c.bytes, c.withTable, c.afterPauseWithTable);
        Decoded plain = Decode(builtInOnly, c.bytes, 0);
        EXPECT_EQ(plain.keys, c.builtInOnly) << c.name << " (built-in forms only)";
    }
}

TEST(TerminalKeys, OnlyEscapeSequencesOfAKeysLengthJoinTheTable) {
    struct Case {
        const char* name;
        const char* bytes;
        bool taken;
    };
    const Case cases[] = {
        {"an escape sequence", "\x1b[3~", true},
        {"the longest a table holds", "\x1b[1234567890123;", true},
        {"one byte longer", "\x1b[1234567890123;5", false},
        {"a Delete that sends DEL stays Backspace", "\x7f", false},
        {"a lone ESC would hide the Escape key", "\x1b", false},
        {"terminfo lacks it", nullptr, false},
    };
    for (const Case& c : cases) {
        KeyTable table;
        EXPECT_EQ(AddKeyString(table, c.bytes, scanDel), c.taken) << c.name;
        EXPECT_EQ(table.count, c.taken ? 1u : 0u) << c.name;
    }
    KeyTable full;
    for (std::size_t k = 0; k < keyTableCapacity; ++k) AddKeyString(full, "\x1b[3~", scanDel);
    EXPECT_FALSE(AddKeyString(full, "\x1b[2~", scanIns));
    EXPECT_EQ(full.count, keyTableCapacity);
}

TEST(TerminalKeys, KeysPastTheCapacityAreDropped) {
    KeyDecoder decoder;
    DecodedKey keys[2];
    const uint8_t bytes[] = {'a', 'b', 'c', 0x1b};
    EXPECT_EQ(DecodeKeys(decoder, builtInOnly, bytes, sizeof bytes, keys, 2), 2u);
    EXPECT_EQ(Describe(keys, 2), "ab");
    EXPECT_EQ(decoder.pendingLength, 1);  // the ESC still waits
}

TEST(TerminalKeys, PastingWhatTheScreenShowsGivesItsBytes) {
    // The glyphs of the control range (and 7Fh) are dropped, so a paste cannot act as keys.
    for (int b = 0x20; b < 256; ++b) {
        if (b == 0x7F) continue;
        char utf8[utf8GlyphLimit];
        std::size_t n = EncodeUtf8(Cp437ToUnicode(static_cast<uint8_t>(b)), utf8);
        KeyDecoder decoder;
        DecodedKey keys[4];
        std::size_t count =
            DecodeKeys(decoder, builtInOnly, reinterpret_cast<uint8_t*>(utf8), n, keys, 4);
        ASSERT_EQ(count, 1u) << std::hex << b;
        EXPECT_EQ(static_cast<uint8_t>(keys[0].character), b) << std::hex << b;
        EXPECT_EQ(keys[0].scan, 0) << std::hex << b;
    }
}

}  // namespace
