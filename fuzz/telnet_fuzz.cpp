// The telnet decoder on any bytes: split anywhere, it gives the same data and answers as in
// one piece; never more data than input, answers only ever whole, and the encoder's output
// decodes back to what went in. The same for the UTF-8 caller's byte path behind it: its data
// decodes to the code page alike however it is cut, a byte of the control range only ever
// where the caller sent that byte, and the door's bytes sent as UTF-8 (never an FFh) come
// back as they went, but the control range's glyphs, which come back as '?'.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/host/cp437.h"
#include "platform/line/telnet.h"

namespace {

struct Result {
    size_t data = 0;
    size_t reply = 0;
};

// Decodes in two pieces, cut at `split`, with a reply buffer of `replyCapacity`.
Result Decode(const uint8_t* in, size_t size, size_t split, bool opened, size_t replyCapacity,
              uint8_t* data, uint8_t* reply) {
    TelnetState state;
    uint8_t offers[telnetOpeningSize];
    if (opened) TelnetOpening(state, offers);
    Result r;
    size_t at = 0;
    for (size_t end : {split, size}) {
        while (at < end) {
            uint8_t answers[64];
            size_t room = replyCapacity < sizeof answers ? replyCapacity : sizeof answers;
            TelnetDecoded d = TelnetDecode(state, in + at, end - at, data + r.data, answers, room);
            if (d.consumed == 0) std::abort();  // the reply buffer always fits one answer
            std::memcpy(reply + r.reply, answers, d.reply);
            at += d.consumed;
            r.data += d.data;
            r.reply += d.reply;
        }
    }
    return r;
}

// The code page bytes of `in`, fed in two pieces cut at `split`; returns their number.
size_t DecodeUtf8(const uint8_t* in, size_t size, size_t split, uint8_t* out) {
    Utf8Decoder first;
    size_t n = 0;
    for (size_t i = 0; i < split; ++i) n += DecodeUtf8Byte(first, in[i], out + n);
    Utf8Decoder second = first;  // all that a read leaves for the next
    for (size_t i = split; i < size; ++i) n += DecodeUtf8Byte(second, in[i], out + n);
    return n;
}

void CheckUtf8(const uint8_t* in, size_t size) {
    static uint8_t whole[4096 + 1], cut[4096 + 1], wire[4096 * utf8GlyphLimit], back[8192];
    size_t a = DecodeUtf8(in, size, size, whole);
    size_t b = DecodeUtf8(in, size, size == 0 ? 0 : in[0] % size, cut);
    if (a != b || a > size || std::memcmp(whole, cut, a) != 0) std::abort();
    size_t controlsIn = 0, controlsOut = 0;
    for (size_t i = 0; i < size; ++i) controlsIn += in[i] < 0x20 || in[i] == 0x7F;
    for (size_t i = 0; i < a; ++i) controlsOut += whole[i] < 0x20 || whole[i] == 0x7F;
    if (controlsOut != controlsIn) std::abort();

    size_t length = 0;
    for (size_t i = 0; i < size; ++i) length += Cp437ToUtf8(in[i], wire + length);
    if (std::memchr(wire, 0xFF, length) != nullptr) std::abort();
    if (DecodeUtf8(wire, length, length, back) != size) std::abort();
    for (size_t i = 0; i < size; ++i) {
        bool glyph = (in[i] < 0x20 || in[i] == 0x7F) && !ActsOnTerminal(in[i]);
        if (back[i] != (glyph ? '?' : in[i])) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, size_t size) {
    if (size == 0 || size > 4096) return 0;
    static uint8_t data[2][4096], reply[2][4096 + 8];
    bool opened = (in[0] & 1) != 0;
    Result a = Decode(in, size, size, opened, 64, data[0], reply[0]);
    Result b =
        Decode(in, size, in[0] % size, opened, telnetMaxReply + in[0] % 7, data[1], reply[1]);
    if (a.data > size || a.reply > size + telnetMaxReply) std::abort();
    if (a.data != b.data || a.reply != b.reply) std::abort();
    if (std::memcmp(data[0], data[1], a.data) != 0) std::abort();
    if (std::memcmp(reply[0], reply[1], a.reply) != 0) std::abort();
    // Each answer is a whole IAC verb option.
    if (a.reply % 3 != 0) std::abort();
    for (size_t i = 0; i < a.reply; i += 3) {
        if (reply[0][i] != telnetIac || reply[0][i + 1] < telnetWill) std::abort();
    }

    // Encoding then decoding gives the bytes back, but for the line-end rules: input
    // without CR, LF or NUL comes back unchanged.
    static uint8_t plain[4096], encoded[8192], back[8192];
    size_t n = 0;
    for (size_t i = 0; i < size; ++i) {
        if (in[i] != '\r' && in[i] != '\n' && in[i] != 0) plain[n++] = in[i];
    }
    size_t consumed = 0;
    size_t length = TelnetEncode(plain, n, encoded, sizeof encoded, consumed);
    if (consumed != n) std::abort();
    TelnetState state;
    uint8_t answers[8];
    TelnetDecoded d = TelnetDecode(state, encoded, length, back, answers, sizeof answers);
    if (d.consumed != length || d.reply != 0 || d.data != n) std::abort();
    if (std::memcmp(back, plain, n) != 0) std::abort();

    CheckUtf8(data[0], a.data);
    return 0;
}
