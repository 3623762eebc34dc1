// The telnet codec as byte tables: what the caller's client sends in, the data bytes and
// our answers out; every row also fed one byte at a time, since a read may end anywhere.
#include "platform/telnet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t IAC = telnetIac, WILL = telnetWill, WONT = telnetWont, DO = telnetDo,
                  DONT = telnetDont, SB = telnetSb, SE = telnetSe;
// ECHO is a macro in the POSIX header termios.h, so the constant carries an underscore to compile
// wherever that header is drawn in.
constexpr uint8_t BINARY = optionBinary, ECHO_ = optionEcho, SGA = optionSuppressGoAhead,
                  TTYPE = optionTerminalType, NAWS = optionWindowSize;

// Bytes are compared as hex text so that a failing row can be read: 'a', FFh, 'b' shows as "61 FF
// 62".
std::string Show(const Bytes& bytes) {
    std::string s;
    char hex[8];
    for (uint8_t b : bytes) {
        std::snprintf(hex, sizeof hex, "%s%02X", s.empty() ? "" : " ", b);
        s += hex;
    }
    return s;
}

// The length comes from strlen, so a row with a zero byte in it has to be written as a list
// instead.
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

// The same state goes into each call, so whatever a slice leaves unfinished must be carried in it
// to the next. TelnetDecode is given no size for `data`; 64 bytes are enough because decoding does
// not lengthen the input and the longest row has 31 bytes.
Output Decode(TelnetState& state, const Bytes& in, std::size_t chunk) {
    Output out;
    for (std::size_t at = 0; at < in.size(); at += chunk) {
        std::size_t size = std::min(chunk, in.size() - at);
        uint8_t data[64], reply[64];
        TelnetDecoded d = TelnetDecode(state, in.data() + at, size, data, reply, sizeof reply);
        // The reply buffer has room for far more than a row's answers, so the decoder has no cause
        // to stop early and must take the whole slice.
        EXPECT_EQ(d.consumed, size);
        out.data.insert(out.data.end(), data, data + d.data);
        out.reply.insert(out.reply.end(), reply, reply + d.reply);
    }
    return out;
}

TEST(Telnet, DecoderTable) {
    // A CR swallows one LF or NUL that follows it, and an LF without such a CR becomes a CR: in CR
    // LF LF the first LF vanishes and the second turns into a CR. An escaped FFh is data and ends
    // the CR's wait, so the LF after it counts as alone, while a command such as NOP is no data
    // and leaves the wait open. Inside a subnegotiation IAC IAC is a byte of its content, but IAC
    // with another command ends it, and that command is then obeyed.
    const DecodeCase cases[] = {
        {"plain bytes pass", false, Text("Hello 123"), Text("Hello 123"), {}},
        {"CR LF is one CR", false, Text("a\r\nb"), Text("a\rb"), {}},
        {"CR NUL is one CR", false, {'a', '\r', 0, 'b'}, Text("a\rb"), {}},
        {"a lone LF is CR", false, Text("a\nb"), Text("a\rb"), {}},
        {"CR CR stays two", false, Text("\r\r"), Text("\r\r"), {}},
        {"CR LF LF is two CRs", false, Text("\r\n\n"), Text("\r\r"), {}},
        {"NUL alone passes", false, {0, 'x'}, {0, 'x'}, {}},
        {"high bytes pass", false, {0x80, 0xB0, 0xFE}, {0x80, 0xB0, 0xFE}, {}},
        {"IAC IAC is FFh", false, {'a', IAC, IAC, 'b'}, {'a', 0xFF, 'b'}, {}},
        {"IAC IAC after CR is no partner", false, {'\r', IAC, IAC, '\n'}, {'\r', 0xFF, '\r'}, {}},
        {"NOP, GA, AYT, IP, a stray SE go",
         false,
         {'a', IAC, telnetNop, IAC, telnetGa, IAC, 246, IAC, 244, IAC, SE, 'b'},
         Text("ab"),
         {}},
        {"IAC before a non-command byte drops both", false, {IAC, 0x10, 'x'}, Text("x"), {}},
        {"a subnegotiation goes",
         false,
         {'o', IAC, SB, TTYPE, 0, 'x', 't', 'e', 'r', 'm', IAC, SE, 'k'},
         Text("ok"),
         {}},
        {"the window size, FFh escaped inside",
         false,
         {IAC, SB, NAWS, 0, IAC, IAC, 0, 25, IAC, SE, 'z'},
         Text("z"),
         {}},
        {"CR and LF inside a subnegotiation are not data",
         false,
         {IAC, SB, TTYPE, '\r', '\n', IAC, SE, '\n'},
         Text("\r"),
         {}},
        {"a subnegotiation without IAC SE ends at the next command",
         false,
         {IAC, SB, TTYPE, 0, 'v', 't', IAC, WILL, NAWS, 'x'},
         Text("x"),
         {IAC, DONT, NAWS}},
        {"commands between CR and LF keep them partners",
         false,
         {'\r', IAC, telnetNop, '\n', 'q'},
         Text("\rq"),
         {}},
        {"data around a negotiation",
         false,
         {'h', 'i', IAC, DO, TTYPE, '\r', '\n'},
         Text("hi\r"),
         {IAC, WONT, TTYPE}},
        // Negotiation on a fresh state: requests are agreed to or refused, once.
        {"DO ECHO is agreed to", false, {IAC, DO, ECHO_}, {}, {IAC, WILL, ECHO_}},
        {"DO ECHO twice is answered once",
         false,
         {IAC, DO, ECHO_, IAC, DO, ECHO_},
         {},
         {IAC, WILL, ECHO_}},
        {"WILL BINARY is agreed to", false, {IAC, WILL, BINARY}, {}, {IAC, DO, BINARY}},
        {"WILL SGA is agreed to", false, {IAC, WILL, SGA}, {}, {IAC, DO, SGA}},
        {"WILL ECHO from the client is refused", false, {IAC, WILL, ECHO_}, {}, {IAC, DONT, ECHO_}},
        {"WILL TTYPE and NAWS are refused",
         false,
         {IAC, WILL, TTYPE, IAC, WILL, NAWS},
         {},
         {IAC, DONT, TTYPE, IAC, DONT, NAWS}},
        {"DO of an unknown option is refused", false, {IAC, DO, 42}, {}, {IAC, WONT, 42}},
        {"DONT and WONT of what is off need no answer",
         false,
         {IAC, DONT, ECHO_, IAC, WONT, BINARY, IAC, DONT, 42, IAC, WONT, TTYPE},
         {},
         {}},
        {"DONT after DO is confirmed",
         false,
         {IAC, DO, SGA, IAC, DONT, SGA},
         {},
         {IAC, WILL, SGA, IAC, WONT, SGA}},
        {"WONT after WILL is confirmed",
         false,
         {IAC, WILL, BINARY, IAC, WONT, BINARY},
         {},
         {IAC, DO, BINARY, IAC, DONT, BINARY}},
        // After our offers: the client's answers are taken without a word.
        {"a client agreeing to everything is not answered",
         true,
         {IAC, DO, ECHO_, IAC, DO, SGA, IAC, DO, BINARY, IAC, WILL, BINARY, IAC, WILL, SGA},
         {},
         {}},
        {"a client refusing everything is not answered",
         true,
         {IAC, DONT, ECHO_, IAC, DONT, SGA, IAC, DONT, BINARY, IAC, WONT, BINARY, IAC, WONT, SGA},
         {},
         {}},
        {"after a refusal, a new request is agreed to",
         true,
         {IAC, DONT, ECHO_, IAC, DO, ECHO_},
         {},
         {IAC, WILL, ECHO_}},
        {"agreed, then turned off: confirmed",
         true,
         {IAC, DO, ECHO_, IAC, DONT, ECHO_},
         {},
         {IAC, WONT, ECHO_}},
        {"a typical client: answers, then offers of its own",
         true,
         {IAC,  DO,   ECHO_, IAC,    DO,  SGA,  IAC,    WILL, TTYPE, IAC, WILL,
          NAWS, IAC,  DO,    BINARY, IAC, WILL, BINARY, IAC,  WILL,  SGA, IAC,
          SB,   NAWS, 0,     80,     0,   24,   IAC,    SE,   'a'},
         Text("a"),
         {IAC, DONT, TTYPE, IAC, DONT, NAWS}},
        {"a client's DO ECHO repeated after the answer is not answered again",
         true,
         {IAC, DO, ECHO_, IAC, DO, ECHO_, IAC, WILL, SGA, IAC, WILL, SGA},
         {},
         {}},
    };
    for (const DecodeCase& c : cases) {
        // One byte at a time, every sequence is cut at every place: between IAC and its verb,
        // between verb and option, between CR and LF. The result must equal that of the row fed
        // whole.
        for (std::size_t chunk : {c.in.size(), std::size_t{1}}) {
            if (chunk == 0) chunk = 1;
            // Each run needs a state of its own, since options switched on by the run before would
            // silence the answers expected here.
            TelnetState state;
            uint8_t offers[telnetOpeningSize];
            // The offers themselves are not compared; the call matters for marking them as asked
            // in the state. DO ECHO then counts as the client's answer and gets no reply, where on
            // a fresh state it is a request and gets WILL ECHO.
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
    // Five offers of three bytes each. The size is asserted because the comparison below reads
    // that many bytes from `out`.
    ASSERT_EQ(TelnetOpening(state, out), telnetOpeningSize);
    // WILL offers an option for our side and DO asks the client for its side, so binary and
    // suppress-go-ahead appear twice and echo, which only we do, once.
    Bytes expected = {IAC,    WILL, ECHO_, IAC,    WILL, SGA, IAC, WILL,
                      BINARY, IAC,  DO,    BINARY, IAC,  DO,  SGA};
    EXPECT_EQ(Show(Bytes(out, out + telnetOpeningSize)), Show(expected));
}

// The whole matrix of one option's state against the four verbs.
TEST(Telnet, NegotiationMatrix) {
    // Asked means that our own offer is out and the client's answer to it has not come yet.
    enum class Was : uint8_t { Off, Asked, On };
    struct Case {
        uint8_t verb, option;
        Was was;
        uint8_t answer;  // the verb we answer with, 0 for none
        bool enabled;    // the option afterwards
    };
    // A verb is answered only when it asks for a change or for something unsupported, never when
    // it settles our own offer. DO ECHO from Off gets WILL, from Asked it switches the option on
    // in silence, and from On it changes nothing. Without this silence two ends could go on
    // confirming each other's confirmations.
    const Case cases[] = {
        // Ours (the caller says DO / DONT): ECHO, SGA, BINARY supported.
        {DO, ECHO_, Was::Off, WILL, true},
        {DO, ECHO_, Was::Asked, 0, true},
        {DO, ECHO_, Was::On, 0, true},
        {DONT, ECHO_, Was::Off, 0, false},
        {DONT, ECHO_, Was::Asked, 0, false},
        {DONT, ECHO_, Was::On, WONT, false},
        {DO, BINARY, Was::Off, WILL, true},
        {DONT, BINARY, Was::On, WONT, false},
        {DO, SGA, Was::Asked, 0, true},
        {DONT, SGA, Was::Asked, 0, false},
        // Theirs (the caller says WILL / WONT): BINARY and SGA supported, ECHO not.
        {WILL, BINARY, Was::Off, DO, true},
        {WILL, BINARY, Was::Asked, 0, true},
        {WILL, BINARY, Was::On, 0, true},
        {WONT, BINARY, Was::Off, 0, false},
        {WONT, BINARY, Was::Asked, 0, false},
        {WONT, BINARY, Was::On, DONT, false},
        {WILL, SGA, Was::Off, DO, true},
        {WONT, SGA, Was::On, DONT, false},
        {WILL, ECHO_, Was::Off, DONT, false},
        {WONT, ECHO_, Was::Off, 0, false},
        // Unknown options: refused when asked for, silence when turned off.
        {DO, TTYPE, Was::Off, WONT, false},
        {DONT, TTYPE, Was::Off, 0, false},
        {WILL, NAWS, Was::Off, DONT, false},
        {WONT, NAWS, Was::Off, 0, false},
        {DO, 200, Was::Off, WONT, false},
        {WILL, 255, Was::Off, DONT, false},
    };
    // These indexes have to match the order of the options in TelnetState's arrays. Any option
    // other than the first two lands on 2, so the result means something only when `known` is
    // true.
    auto slot = [](uint8_t option) { return option == BINARY ? 0 : option == ECHO_ ? 1 : 2; };
    for (const Case& c : cases) {
        TelnetState state;
        // DO and DONT speak of what our side does, WILL and WONT of what the client does; the two
        // directions have separate states for the same option.
        bool ours = c.verb == DO || c.verb == DONT;
        bool known = c.option == BINARY || c.option == ECHO_ || c.option == SGA;
        if (known) {
            // The starting state is set directly rather than reached by negotiation; Off is both
            // flags false.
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
            EXPECT_EQ(Show(Bytes(reply, reply + 3)), Show({IAC, c.answer, c.option})) << row;
        }
        // An option without a slot has no state to look at here, so for those rows only the answer
        // is checked.
        if (known) {
            const TelnetOptionState& s =
                ours ? state.ours[slot(c.option)] : state.theirs[slot(c.option)];
            EXPECT_EQ(s.enabled, c.enabled) << row;
            // Whichever verb came, the offer is settled. A flag left standing would make the
            // client's next request pass for an answer, and it would get no reply.
            EXPECT_FALSE(s.asked) << row;
        }
    }
}

TEST(Telnet, DecoderStopsBeforeTheReplyBufferOverflows) {
    TelnetState state;
    const Bytes in = {IAC, DO, TTYPE, IAC, DO, NAWS, 'x'};
    // Five bytes hold one answer of three and leave two, too few for a second.
    uint8_t data[16], reply[5];
    TelnetDecoded d = TelnetDecode(state, in.data(), in.size(), data, reply, sizeof reply);
    EXPECT_EQ(d.reply, 3u);
    EXPECT_EQ(d.consumed, 3u);  // the second request waits until the first answer is out
    d = TelnetDecode(state, in.data() + 3, in.size() - 3, data, reply, sizeof reply);
    // The 'x' is left over although plain data needs no answer: with two reply bytes free the
    // decoder stops before looking at what comes next. The caller therefore sends the answer and
    // calls again from the first byte not consumed.
    EXPECT_EQ(d.consumed, 3u);
    EXPECT_EQ(Show(Bytes(reply, reply + d.reply)), Show({IAC, WONT, NAWS}));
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
    // `consumed` counts input and the return value counts output, and they part at each FFh: 'a',
    // FFh, 'b' consumes 3 and yields 4. With room for 2, 'a' takes one byte and the pair does not
    // fit in the other, so FFh stays unconsumed for the next call. Half a pair would leave a lone
    // IAC, and the receiver would read whatever followed as a command.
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
        // The capacity passed is the row's, not the size of `out`, so the small buffers are tested
        // without overrunning a real one.
        std::size_t n = TelnetEncode(c.in.data(), c.in.size(), out, c.capacity, consumed);
        EXPECT_EQ(Show(Bytes(out, out + n)), Show(c.out)) << c.name;
        EXPECT_EQ(consumed, c.consumed) << c.name;
    }
}

}  // namespace
