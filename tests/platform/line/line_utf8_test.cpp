// A caller's line in UTF-8 (,utf8): the door's code page bytes leave as UTF-8, telnet-encoded
// after that, and the caller's UTF-8 arrives as code page bytes, whole across reads. Driven
// through the in-process peer, raw and with telnet.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/line/line.h"
#include "platform/line/lineoptions.h"
#include "support/peer.h"

namespace {

using namespace std::string_literals;

std::string Hex(std::string_view bytes) {
    std::string s;
    char hex[4];
    for (char b : bytes) {
        std::snprintf(hex, sizeof hex, "%02X ", static_cast<unsigned char>(b));
        s += hex;
    }
    return s;
}

class Utf8Line : public ::testing::Test {
  protected:
    void TearDown() override { WireLine(1, LineSpec{}); }

    static void Wire(bool telnet) {
        LineSpec spec = PeerLine();
        spec.telnet = telnet;
        spec.utf8 = true;
        WireLine(1, spec);
    }
    static void Send(std::string_view bytes) {
        LineSend(1, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    // Everything the door sent, flushed.
    static std::string Sent() {
        LineFlushAll();
        std::string got;
        uint8_t buffer[4096];
        for (std::size_t n; (n = PeerTake(1, buffer, sizeof buffer)) > 0;) {
            got.append(reinterpret_cast<char*>(buffer), n);
        }
        return got;
    }
    static void Feed(std::string_view bytes) {
        PeerFeed(1, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    // Everything there is to receive now; each call to the line is one read of the peer.
    static std::string Received() {
        std::string got;
        uint8_t buffer[256];
        for (int n; (n = LineReceive(1, buffer, sizeof buffer)) > 0;) {
            got.append(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(n));
        }
        return got;
    }
};

TEST_F(Utf8Line, TheDoorsBytesLeaveAsGlyphsAndControls) {
    // A clear and home, a framed title in colour, an accent, a face, a line end and FFh.
    const std::string screen =
        "\x1B[2J\x1B[H\x1B[0;1;33;44m\xC9\xCD\xBB Caf\x82 \x01\r\n\t\a\b\f\xFF"s;
    const std::string utf8 =
        "\x1B[2J\x1B[H\x1B[0;1;33;44m\u2554\u2550\u2557 Caf\u00e9 \u263a\r\n\t\a\b\f\u00a0"s;
    for (bool telnet : {false, true}) {
        Wire(telnet);
        Send(screen);
        std::string wire = Sent();
        EXPECT_EQ(Hex(wire), Hex(utf8)) << (telnet ? "telnet" : "raw");
        EXPECT_EQ(wire.find('\xFF'), std::string::npos);
    }
}

TEST_F(Utf8Line, AScreenLargerThanTheQueueArrivesWholeAndInOrder) {
    Wire(true);
    std::string screen;
    std::string utf8;
    for (int i = 0; i < 9000; ++i) {
        screen += i % 90 == 89 ? '\n' : static_cast<char>(0xB0 + i % 3);  // the three shades
        utf8 += i % 90 == 89 ? "\n" : i % 3 == 0 ? "\u2591" : i % 3 == 1 ? "\u2592" : "\u2593";
    }
    Send(screen);
    EXPECT_TRUE(Sent() == utf8) << "three bytes a shade, 26 KB past a 16 KB queue";
}

// Whether `write` holds whole UTF-8 characters only, as a host that decodes each write on its
// own needs: it starts on no continuation byte, and its last character is all there.
bool WholeCharacters(std::string_view write) {
    std::size_t i = 0;
    while (i < write.size()) {
        auto lead = static_cast<uint8_t>(write[i]);
        std::size_t length = lead < 0x80    ? 1
                             : lead >= 0xF0 ? 4
                             : lead >= 0xE0 ? 3
                             : lead >= 0xC0 ? 2
                                            : 0;
        if (length == 0 || i + length > write.size()) return false;
        i += length;
    }
    return true;
}

// The first 64 bytes after a wait leave at once and the rest at the next wait, and a full queue
// leaves when it fills: on a UTF-8 line no such cut falls inside a character. Each screen has
// a character of two or three bytes at every place around the cuts.
TEST_F(Utf8Line, NoWriteEndsInsideACharacter) {
    struct Case {
        const char* what;
        char glyph;      // a code page byte of a two- or three-byte character
        std::size_t at;  // where the run of them starts, in wire bytes of ASCII before it
        std::size_t count;
    };
    const Case cases[] = {
        {"accents across the early cut", '\x82', 58, 8},
        {"frames across the early cut", '\xCD', 58, 8},
        {"frames across the early cut, one byte on", '\xCD', 59, 8},
        {"frames across the early cut, two bytes on", '\xCD', 60, 8},
        {"shades filling the queue", '\xB1', 64, 6000},
        {"accents filling the queue", '\x82', 65, 9000},
    };
    for (bool telnet : {false, true}) {
        for (const Case& c : cases) {
            std::string shown = std::string(c.what) + (telnet ? ", telnet" : ", raw");
            Wire(telnet);
            std::string screen = std::string(c.at, 'a') + std::string(c.count, c.glyph) + "\r\n";
            // One byte at a time, as the UART hands them over: each write taken as it leaves.
            std::vector<std::string> writes;
            uint8_t buffer[20000];
            auto take = [&] {
                for (std::size_t n; (n = PeerTake(1, buffer, sizeof buffer)) > 0;) {
                    writes.emplace_back(reinterpret_cast<char*>(buffer), n);
                }
            };
            for (char byte : screen) {
                Send(std::string_view(&byte, 1));
                take();
            }
            LineFlushAll();
            take();
            std::string all;
            for (const std::string& w : writes) {
                EXPECT_TRUE(WholeCharacters(w)) << shown << ": a write of " << w.size()
                                                << " bytes ends " << Hex(w.substr(w.size() - 3));
                all += w;
            }
            ASSERT_GE(writes.size(), 2u) << shown;
            EXPECT_GE(writes[0].size(), 62u) << shown << ": the early write is the first 64 bytes";
            EXPECT_LE(writes[0].size(), 64u) << shown;
            // Nothing lost or doubled: the screen as one piece, written at once, is the same.
            Wire(telnet);
            Send(screen);
            EXPECT_TRUE(Sent() == all) << shown;
        }
    }
}

TEST_F(Utf8Line, TheCallersCharactersArriveAsCodePageBytesAcrossReads) {
    struct Case {
        const char* what;
        bool telnet;
        std::string wire;
        std::string cp437;
    };
    const Case cases[] = {
        {"keys and accents", false, "y\r\u00e9\u00c7\b\x1B[A", "y\r\x82\x80\b\x1B[A"},
        {"a frame pasted", false, "\u2554\u2550\u2557", "\xC9\xCD\xBB"},
        {"missing and malformed", false,
         "\u20ac\x80\xC3"
         "a",
         "??"
         "?a"},
        {"a face is no Ctrl-A", false, "\u263a\x01", "?\x01"},
        {"telnet: a command inside a character", true, "\xC3\xFF\xF1\xA9!", "\x82!"},
        {"telnet: CR LF, then IAC IAC, no UTF-8", true, "\r\n\xFF\xFF", "\r?"},
    };
    for (const Case& c : cases) {
        // Every cut, including none, gives the same bytes: a character split between two
        // reads is decoded whole.
        for (std::size_t cut = 0; cut < c.wire.size(); ++cut) {
            Wire(c.telnet);
            std::string got;
            if (cut > 0) {
                Feed(std::string_view(c.wire).substr(0, cut));
                got += Received();
            }
            Feed(std::string_view(c.wire).substr(cut));
            got += Received();
            EXPECT_EQ(Hex(got), Hex(c.cp437)) << c.what << ", cut after " << cut;
        }
    }
}

// A character whose last byte never comes gives nothing while it waits, and '?' once the
// next byte shows it was cut.
TEST_F(Utf8Line, ACutCharacterWaitsThenBecomesAQuestionMark) {
    Wire(false);
    Feed("ok\xE2\x95");
    EXPECT_EQ(Received(), "ok");
    EXPECT_EQ(Received(), "");
    Feed("\r");
    EXPECT_EQ(Received(), "?\r");
}

}  // namespace
