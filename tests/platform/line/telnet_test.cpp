// The telnet codec as byte tables: what the caller's client sends in, the data bytes and
// our answers out; every row also fed one byte at a time, since a read may end anywhere.
#include "platform/line/telnet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t iac = telnetIac, sb = telnetSb, se = telnetSe;
constexpr uint8_t binary = optionBinary, echo = optionEcho, sga = optionSuppressGoAhead,
                  ttype = optionTerminalType, naws = optionWindowSize;

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// IAC verb option.
Bytes Will(uint8_t option) {
    return {iac, telnetWill, option};
}
Bytes Wont(uint8_t option) {
    return {iac, telnetWont, option};
}
Bytes Do(uint8_t option) {
    return {iac, telnetDo, option};
}
Bytes Dont(uint8_t option) {
    return {iac, telnetDont, option};
}

std::string Show(const Bytes& bytes) {
    std::string s;
    char hex[8];
    for (uint8_t b : bytes) {
        std::snprintf(hex, sizeof hex, "%s%02X", s.empty() ? "" : " ", b);
        s += hex;
    }
    return s;
}

Bytes Text(const char* text) {
    return Bytes(text, text + std::strlen(text));
}

struct DecodeCase {
    const char* name;
    bool opened;  // our offers went out first (as on a line), or a fresh state
    Bytes in;
    Bytes data;
    Bytes reply;
};

struct Output {
    Bytes data, reply;
};

Output Decode(TelnetState& state, const Bytes& in, std::size_t chunk) {
    Output out;
    for (std::size_t at = 0; at < in.size(); at += chunk) {
        std::size_t size = std::min(chunk, in.size() - at);
        uint8_t data[64], reply[64];
        TelnetDecoded d = TelnetDecode(state, in.data() + at, size, data, reply, sizeof reply);
        EXPECT_EQ(d.consumed, size);
        out.data.insert(out.data.end(), data, data + d.data);
        out.reply.insert(out.reply.end(), reply, reply + d.reply);
    }
    return out;
}

TEST(Telnet, DecoderTable) {
    const Bytes cr = Text("\r");
    const DecodeCase cases[] = {
        {"plain bytes pass", false, Text("Hello 123"), Text("Hello 123"), {}},
        {"CR LF is one CR", false, Text("a\r\nb"), Text("a\rb"), {}},
        {"CR NUL is one CR", false, {'a', '\r', 0, 'b'}, Text("a\rb"), {}},
        {"a lone LF is CR", false, Text("a\nb"), Text("a\rb"), {}},
        {"CR CR stays two", false, Text("\r\r"), Text("\r\r"), {}},
        {"CR LF LF is two CRs", false, Text("\r\n\n"), Text("\r\r"), {}},
        {"NUL alone passes", false, {0, 'x'}, {0, 'x'}, {}},
        {"high bytes pass", false, {0x80, 0xB0, 0xFE}, {0x80, 0xB0, 0xFE}, {}},
        {"IAC IAC is FFh", false, {'a', iac, iac, 'b'}, {'a', 0xFF, 'b'}, {}},
        {"IAC IAC after CR is no partner", false, {'\r', iac, iac, '\n'}, {'\r', 0xFF, '\r'}, {}},
        {"NOP, GA, AYT, IP, a stray SE go",
         false,
         {'a', iac, telnetNop, iac, telnetGa, iac, 246, iac, 244, iac, se, 'b'},
         Text("ab"),
         {}},
        {"IAC before a non-command byte drops both", false, {iac, 0x10, 'x'}, Text("x"), {}},
        {"a subnegotiation goes",
         false,
         Text("o") + Bytes{iac, sb, ttype, 0} + Text("xterm") + Bytes{iac, se} + Text("k"),
         Text("ok"),
         {}},
        {"the window size, FFh escaped inside",
         false,
         {iac, sb, naws, 0, iac, iac, 0, 25, iac, se, 'z'},
         Text("z"),
         {}},
        {"CR and LF inside a subnegotiation are not data",
         false,
         {iac, sb, ttype, '\r', '\n', iac, se, '\n'},
         cr,
         {}},
        {"a subnegotiation without IAC SE ends at the next command", false,
         Bytes{iac, sb, ttype, 0, 'v', 't'} + Will(naws) + Text("x"), Text("x"), Dont(naws)},
        {"commands between CR and LF keep them partners",
         false,
         {'\r', iac, telnetNop, '\n', 'q'},
         Text("\rq"),
         {}},
        {"data around a negotiation", false, Text("hi") + Do(ttype) + Text("\r\n"), Text("hi\r"),
         Wont(ttype)},
        // Negotiation on a fresh state: requests are agreed to or refused, once.
        {"DO ECHO is agreed to", false, Do(echo), {}, Will(echo)},
        {"DO ECHO twice is answered once", false, Do(echo) + Do(echo), {}, Will(echo)},
        {"WILL BINARY is agreed to", false, Will(binary), {}, Do(binary)},
        {"WILL SUPPRESS-GO-AHEAD is agreed to", false, Will(sga), {}, Do(sga)},
        {"WILL ECHO from the client is refused", false, Will(echo), {}, Dont(echo)},
        {"WILL TERMINAL-TYPE and NAWS are refused",
         false,
         Will(ttype) + Will(naws),
         {},
         Dont(ttype) + Dont(naws)},
        {"DO of an unknown option is refused", false, Do(42), {}, Wont(42)},
        {"DONT and WONT of what is off need no answer",
         false,
         Dont(echo) + Wont(binary) + Dont(42) + Wont(ttype),
         {},
         {}},
        {"DONT after DO is confirmed", false, Do(sga) + Dont(sga), {}, Will(sga) + Wont(sga)},
        {"WONT after WILL is confirmed",
         false,
         Will(binary) + Wont(binary),
         {},
         Do(binary) + Dont(binary)},
        // After our offers: the client's answers are taken without a word.
        {"a client agreeing to everything is not answered",
         true,
         Do(echo) + Do(sga) + Do(binary) + Will(binary) + Will(sga),
         {},
         {}},
        {"a client refusing everything is not answered",
         true,
         Dont(echo) + Dont(sga) + Dont(binary) + Wont(binary) + Wont(sga),
         {},
         {}},
        {"after a refusal, a new request is agreed to",
         true,
         Dont(echo) + Do(echo),
         {},
         Will(echo)},
        {"agreed, then turned off: confirmed", true, Do(echo) + Dont(echo), {}, Wont(echo)},
        {"a typical client: answers, then offers of its own", true,
         Do(echo) + Do(sga) + Will(ttype) + Will(naws) + Do(binary) + Will(binary) + Will(sga) +
             Bytes{iac, sb, naws, 0, 80, 0, 24, iac, se} + Text("a"),
         Text("a"), Dont(ttype) + Dont(naws)},
        {"a client's requests repeated after the answers are not answered again",
         true,
         Do(echo) + Do(echo) + Will(sga) + Will(sga),
         {},
         {}},
    };
    for (const DecodeCase& c : cases) {
        for (std::size_t chunk : {c.in.size(), std::size_t{1}}) {
            if (chunk == 0) chunk = 1;
            TelnetState state;
            uint8_t offers[telnetOpeningSize];
            if (c.opened) TelnetOpening(state, offers);
            Output out = Decode(state, c.in, chunk);
            EXPECT_EQ(Show(out.data), Show(c.data)) << c.name << " (fed " << chunk << " at a time)";
            EXPECT_EQ(Show(out.reply), Show(c.reply))
                << c.name << " (fed " << chunk << " at a time)";
        }
    }
}

TEST(Telnet, OpeningOffersEchoSuppressGoAheadAndBinary) {
    TelnetState state;
    uint8_t out[telnetOpeningSize];
    ASSERT_EQ(TelnetOpening(state, out), telnetOpeningSize);
    Bytes expected = Will(echo) + Will(sga) + Will(binary) + Do(binary) + Do(sga);
    EXPECT_EQ(Show(Bytes(out, out + telnetOpeningSize)), Show(expected));
}

// The whole matrix of one option's state against the four verbs.
TEST(Telnet, NegotiationMatrix) {
    enum class Was : uint8_t { Off, Asked, On };
    struct Case {
        uint8_t verb, option;
        Was was;
        uint8_t answer;  // the verb we answer with, 0 for none
        bool enabled;    // the option afterwards
    };
    const Case cases[] = {
        // Ours (the caller says DO / DONT): ECHO, SUPPRESS-GO-AHEAD, BINARY supported.
        {telnetDo, echo, Was::Off, telnetWill, true},
        {telnetDo, echo, Was::Asked, 0, true},
        {telnetDo, echo, Was::On, 0, true},
        {telnetDont, echo, Was::Off, 0, false},
        {telnetDont, echo, Was::Asked, 0, false},
        {telnetDont, echo, Was::On, telnetWont, false},
        {telnetDo, binary, Was::Off, telnetWill, true},
        {telnetDont, binary, Was::On, telnetWont, false},
        {telnetDo, sga, Was::Asked, 0, true},
        {telnetDont, sga, Was::Asked, 0, false},
        // Theirs (the caller says WILL / WONT): BINARY and SUPPRESS-GO-AHEAD supported, ECHO not.
        {telnetWill, binary, Was::Off, telnetDo, true},
        {telnetWill, binary, Was::Asked, 0, true},
        {telnetWill, binary, Was::On, 0, true},
        {telnetWont, binary, Was::Off, 0, false},
        {telnetWont, binary, Was::Asked, 0, false},
        {telnetWont, binary, Was::On, telnetDont, false},
        {telnetWill, sga, Was::Off, telnetDo, true},
        {telnetWont, sga, Was::On, telnetDont, false},
        {telnetWill, echo, Was::Off, telnetDont, false},
        {telnetWont, echo, Was::Off, 0, false},
        // Unknown options: refused when asked for, silence when turned off.
        {telnetDo, ttype, Was::Off, telnetWont, false},
        {telnetDont, ttype, Was::Off, 0, false},
        {telnetWill, naws, Was::Off, telnetDont, false},
        {telnetWont, naws, Was::Off, 0, false},
        {telnetDo, 200, Was::Off, telnetWont, false},
        {telnetWill, 255, Was::Off, telnetDont, false},
    };
    auto slot = [](uint8_t option) { return option == binary ? 0 : option == echo ? 1 : 2; };
    for (const Case& c : cases) {
        TelnetState state;
        bool ours = c.verb == telnetDo || c.verb == telnetDont;
        bool known = c.option == binary || c.option == echo || c.option == sga;
        if (known) {
            TelnetOptionState& s = ours ? state.ours[slot(c.option)] : state.theirs[slot(c.option)];
            s.enabled = c.was == Was::On;
            s.asked = c.was == Was::Asked;
        }
        uint8_t reply[3] = {};
        std::size_t length = TelnetNegotiate(state, c.verb, c.option, reply);
        std::string row = "verb " + std::to_string(c.verb) + " option " + std::to_string(c.option) +
                          " was " + std::to_string(static_cast<int>(c.was));
        if (c.answer == 0) {
            EXPECT_EQ(length, 0u) << row;
        } else {
            ASSERT_EQ(length, 3u) << row;
            EXPECT_EQ(Show(Bytes(reply, reply + 3)), Show({iac, c.answer, c.option})) << row;
        }
        if (known) {
            const TelnetOptionState& s =
                ours ? state.ours[slot(c.option)] : state.theirs[slot(c.option)];
            EXPECT_EQ(s.enabled, c.enabled) << row;
            EXPECT_FALSE(s.asked) << row;
        }
    }
}

TEST(Telnet, DecoderStopsBeforeTheReplyBufferOverflows) {
    TelnetState state;
    const Bytes in = Do(ttype) + Do(naws) + Text("x");
    uint8_t data[16], reply[5];
    TelnetDecoded d = TelnetDecode(state, in.data(), in.size(), data, reply, sizeof reply);
    EXPECT_EQ(d.reply, 3u);
    EXPECT_EQ(d.consumed, 3u);  // the second request waits until the first answer is out
    d = TelnetDecode(state, in.data() + 3, in.size() - 3, data, reply, sizeof reply);
    EXPECT_EQ(d.consumed, 3u);
    EXPECT_EQ(Show(Bytes(reply, reply + d.reply)), Show(Wont(naws)));
    d = TelnetDecode(state, in.data() + 6, in.size() - 6, data, reply, sizeof reply);
    EXPECT_EQ(d.consumed, 1u);
    EXPECT_EQ(Show(Bytes(data, data + d.data)), Show(Text("x")));
}

TEST(Telnet, EncoderTable) {
    struct Case {
        const char* name;
        Bytes in;
        std::size_t capacity;
        Bytes out;
        std::size_t consumed;
    };
    const Case cases[] = {
        {"plain bytes pass", Text("\x1B[0;1;32;40mHi\r\n"), 64, Text("\x1B[0;1;32;40mHi\r\n"), 16},
        {"FFh is doubled", {'a', 0xFF, 'b'}, 64, {'a', 0xFF, 0xFF, 'b'}, 3},
        {"CR and NUL are left alone", {'\r', 0, '\n'}, 64, {'\r', 0, '\n'}, 3},
        {"a full buffer stops", Text("abcdef"), 4, Text("abcd"), 4},
        {"never half a pair", {'a', 0xFF}, 2, {'a'}, 1},
        {"a pair that fits", {'a', 0xFF}, 3, {'a', 0xFF, 0xFF}, 2},
    };
    for (const Case& c : cases) {
        uint8_t out[64];
        std::size_t consumed = 0;
        std::size_t n = TelnetEncode(c.in.data(), c.in.size(), out, c.capacity, consumed);
        EXPECT_EQ(Show(Bytes(out, out + n)), Show(c.out)) << c.name;
        EXPECT_EQ(consumed, c.consumed) << c.name;
    }
}

}  // namespace
