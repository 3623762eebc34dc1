#include "platform/host/terminal.h"

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/keyboard.h"
#include "support/fixture.h"

namespace {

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
Decoded Decode(const std::string& bytes, std::size_t piece) {
    KeyDecoder decoder;
    DecodedKey keys[128];
    std::size_t count = 0;
    std::size_t step = piece == 0 ? bytes.size() : piece;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        std::size_t n = std::min(step, bytes.size() - at);
        count += DecodeKeys(decoder, reinterpret_cast<const uint8_t*>(bytes.data()) + at, n,
                            keys + count, 128 - count);
    }
    Decoded d{Describe(keys, count), ""};
    count = FlushPendingKeys(decoder, keys, 128);
    d.afterPause = Describe(keys, count);
    return d;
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
    for (const Case& c : cases) {
        Decoded whole = Decode(c.bytes, 0);
        EXPECT_EQ(whole.keys, c.keys) << c.name << ": " << Visible(c.bytes);
        EXPECT_EQ(whole.afterPause, c.afterPause) << c.name << ": " << Visible(c.bytes);
        // A read may end anywhere inside a sequence: byte by byte decodes the same.
        Decoded split = Decode(c.bytes, 1);
        EXPECT_EQ(split.keys, whole.keys) << c.name << " (byte by byte)";
        EXPECT_EQ(split.afterPause, whole.afterPause) << c.name << " (byte by byte)";
    }
}

TEST(TerminalKeys, KeysPastTheCapacityAreDropped) {
    KeyDecoder decoder;
    DecodedKey keys[2];
    const uint8_t bytes[] = {'a', 'b', 'c', 0x1b};
    EXPECT_EQ(DecodeKeys(decoder, bytes, sizeof bytes, keys, 2), 2u);
    EXPECT_EQ(Describe(keys, 2), "ab");
    EXPECT_EQ(decoder.pendingLength, 1);  // the ESC still waits
}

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

// --- on a pseudo terminal ------------------------------------------------------------------

class TerminalOnPty : public DoorTest {
  protected:
    void SetUp() override {
        DoorTest::SetUp();
        const char* term = std::getenv("TERM");
        savedTerm = term != nullptr ? term : "";
        hadTerm = term != nullptr;
        winsize size{screenRows, screenColumns, 0, 0};
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
        ASSERT_EQ(tcgetattr(slave, &before), 0);
    }
    void TearDown() override {
        TerminalClose();
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
        if (hadTerm) {
            setenv("TERM", savedTerm.c_str(), 1);
        } else {
            unsetenv("TERM");
        }
        DoorTest::TearDown();
    }

    // What the terminal was sent, read until `needle` shows (or two quiet seconds).
    std::string ReadUntil(const std::string& needle) {
        for (;;) {
            if (received.find(needle) != std::string::npos) break;
            pollfd ready{master, POLLIN, 0};
            if (poll(&ready, 1, 2000) <= 0) break;
            char buffer[4096];
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            received.append(buffer, static_cast<std::size_t>(n));
        }
        return received;
    }

    int master = -1;
    int slave = -1;
    termios before{};
    std::string received;
    std::string savedTerm;
    bool hadTerm = false;
};

// The parameters of every SGR sequence in `bytes`.
std::vector<std::set<int>> SgrParameters(const std::string& bytes) {
    std::vector<std::set<int>> all;
    for (std::size_t at = bytes.find("\x1b["); at != std::string::npos;
         at = bytes.find("\x1b[", at + 1)) {
        std::size_t end = bytes.find_first_not_of("0123456789;", at + 2);
        if (end == std::string::npos || bytes[end] != 'm') continue;
        std::set<int> params;
        std::string list = bytes.substr(at + 2, end - at - 2) + ";";
        for (std::size_t p = 0, q; (q = list.find(';', p)) != std::string::npos; p = q + 1) {
            params.insert(q == p ? 0 : std::stoi(list.substr(p, q - p)));
        }
        all.push_back(params);
    }
    return all;
}

bool HasSgr(const std::string& bytes, const std::set<int>& wanted) {
    for (const std::set<int>& params : SgrParameters(bytes)) {
        if (params == wanted ||
            (params.size() == wanted.size() + 1 && params.count(0) &&
             std::includes(params.begin(), params.end(), wanted.begin(), wanted.end()))) {
            return true;
        }
    }
    return false;
}

TEST_F(TerminalOnPty, DrawsTheConsoleInColourAndRestoresTheTerminal) {
    struct Case {
        const char* term;  // nullptr: TERM unset
        std::set<int> yellowOnBlue;
        std::set<int> blinkingRed;
    };
    // Bright colours are ANSI 8-15 where the terminal has them, else bold.
    const Case cases[] = {
        {"xterm-256color", {93, 44}, {5, 91, 40}},
        {"screen", {1, 33, 44}, {1, 5, 31, 40}},
        {"linux", {1, 33, 44}, {1, 5, 31, 40}},
        {nullptr, {1, 33, 44}, {1, 5, 31, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.term != nullptr ? c.term : "TERM unset");
        if (c.term != nullptr) {
            setenv("TERM", c.term, 1);
        } else {
            unsetenv("TERM");
        }
        received.clear();
        ConsoleReset(false);
        ASSERT_TRUE(TerminalOpen(slave));
        termios raw{};
        ASSERT_EQ(tcgetattr(slave, &raw), 0);
        EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);

        consoleAttribute = 0x1E;
        ConsoleWriteText(MakeText("Hello \xC9\xCD\x01"));
        consoleAttribute = 0x8C;
        ConsoleWriteText(MakeText("!"));
        TerminalRender();
        std::string out = ReadUntil("Hello \u2554\u2550\u263A");
        EXPECT_NE(out.find("Hello \u2554\u2550\u263A"), std::string::npos) << Visible(out);
        EXPECT_TRUE(HasSgr(out, c.yellowOnBlue)) << Visible(out);
        EXPECT_TRUE(HasSgr(out, c.blinkingRed)) << Visible(out);

        // The shell continues on the row below the door's last text.
        TerminalClose();
        out = ReadUntil("\x1b[2;1H");
        EXPECT_NE(out.find("\x1b[2;1H"), std::string::npos) << Visible(out);
        termios after{};
        ASSERT_EQ(tcgetattr(slave, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        EXPECT_FALSE(TerminalIsOpen());
    }
}

TEST_F(TerminalOnPty, ASmallTerminalSaysSoAfterAResize) {
    setenv("TERM", "xterm-256color", 1);
    ASSERT_TRUE(TerminalOpen(slave));
    TerminalRender();
    winsize small{20, 60, 0, 0};
    ASSERT_EQ(ioctl(master, TIOCSWINSZ, &small), 0);
    TerminalResized();
    std::string out = ReadUntil("[80x25 needs a larger terminal: 60x20]");
    EXPECT_NE(out.find("[80x25 needs a larger terminal: 60x20]"), std::string::npos)
        << Visible(out);
}

TEST_F(TerminalOnPty, KeysArriveAndAHangUpIsNoticed) {
    setenv("TERM", "xterm-256color", 1);
    ASSERT_TRUE(TerminalOpen(slave));
    ClearKeyboard();
    ASSERT_EQ(write(master, "\x1bOAq", 4), 4);
    pollfd ready{slave, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 2000), 1);
    EXPECT_TRUE(TerminalReadInput());
    ASSERT_TRUE(KeyPressed());
    EXPECT_EQ(ReadKey(), 0);
    EXPECT_EQ(static_cast<uint8_t>(ReadKey()), scanUp);
    EXPECT_EQ(ReadKey(), 'q');

    // A lone ESC is held for the pause, not longer.
    ASSERT_EQ(write(master, "\x1b", 1), 1);
    ASSERT_EQ(poll(&ready, 1, 2000), 1);
    EXPECT_TRUE(TerminalReadInput());
    int left = TerminalPendingEscapeMs();
    EXPECT_GE(left, 0);
    EXPECT_LE(left, escapeWaitMs);

    close(master);
    master = -1;
    EXPECT_FALSE(TerminalReadInput());
    TerminalClose();
    TerminalClose();  // closing twice is harmless
    EXPECT_FALSE(TerminalIsOpen());
}

}  // namespace
