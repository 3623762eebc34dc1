// Telnet on the caller's line: the bytes a telnet client sends turned into the bytes a
// modem would have delivered, with the answers to its option negotiation, and the door's
// bytes made safe for it. Pure: no descriptors, state in one small record.
#pragma once

#include <cstddef>
#include <cstdint>

// Commands.
constexpr uint8_t telnetSe = 240;  // end of subnegotiation
constexpr uint8_t telnetNop = 241;
constexpr uint8_t telnetGa = 249;  // go ahead
constexpr uint8_t telnetSb = 250;  // subnegotiation begins
constexpr uint8_t telnetWill = 251;
constexpr uint8_t telnetWont = 252;
constexpr uint8_t telnetDo = 253;
constexpr uint8_t telnetDont = 254;
constexpr uint8_t telnetIac = 255;  // interpret as command

// Options.
constexpr uint8_t optionBinary = 0;
constexpr uint8_t optionEcho = 1;
constexpr uint8_t optionSuppressGoAhead = 3;
constexpr uint8_t optionTerminalType = 24;
constexpr uint8_t optionWindowSize = 31;

// Where the decoder is inside a command.
enum class TelnetPhase : uint8_t {
    Data,        // plain bytes
    Command,     // after IAC
    Option,      // after IAC WILL/WONT/DO/DONT: the option byte comes next
    Sub,         // inside IAC SB ... : dropped
    SubCommand,  // after IAC inside a subnegotiation
};

// One option on one side: agreed, and whether we asked and await the answer. A request we
// sent is answered once; the answer is never answered again.
struct TelnetOptionState {
    bool enabled = false;
    bool asked = false;
};

// The options the door takes part in: BINARY, ECHO and SUPPRESS-GO-AHEAD on our side
// (WILL), BINARY and SUPPRESS-GO-AHEAD on the caller's (DO). Every other one is refused.
constexpr int telnetOptionSlots = 3;  // 0 BINARY, 1 ECHO, 2 SUPPRESS-GO-AHEAD

struct TelnetState {
    TelnetPhase phase = TelnetPhase::Data;
    uint8_t verb = 0;      // WILL/WONT/DO/DONT while phase is Option
    bool afterCr = false;  // the last data byte was CR: an LF or NUL now is its partner
    TelnetOptionState ours[telnetOptionSlots] = {};    // what we do (WILL/WONT)
    TelnetOptionState theirs[telnetOptionSlots] = {};  // what the caller does (DO/DONT)
};

// The longest reply one input byte can cause.
constexpr std::size_t telnetMaxReply = 3;
// The length of the opening offers.
constexpr std::size_t telnetOpeningSize = 15;

// --- negotiation ---------------------------------------------------------------------------

// The offers made when the line opens: IAC WILL ECHO, IAC WILL SUPPRESS-GO-AHEAD, IAC WILL
// BINARY, IAC DO BINARY, IAC DO SUPPRESS-GO-AHEAD. Marks them asked; returns the length
// (telnetOpeningSize; `out` holds at least that).
std::size_t TelnetOpening(TelnetState& state, uint8_t* out);

// The caller said IAC `verb` `option`: updates the option's state and writes our answer
// (IAC verb option, or nothing) to `reply`. Returns the answer's length, 0 or 3.
std::size_t TelnetNegotiate(TelnetState& state, uint8_t verb, uint8_t option, uint8_t* reply);

// --- decoding and encoding -----------------------------------------------------------------

struct TelnetDecoded {
    std::size_t consumed = 0;  // input bytes taken
    std::size_t data = 0;      // data bytes written
    std::size_t reply = 0;     // reply bytes written
};

// Decodes input: commands and subnegotiations go, also when split between calls; CR LF,
// CR NUL and a lone LF each become CR; IAC IAC becomes FFh. `data` holds at least `size`
// bytes. Stops early, with `consumed` short of `size`, only when `reply` has less than
// telnetMaxReply bytes left.
TelnetDecoded TelnetDecode(TelnetState& state, const uint8_t* in, std::size_t size, uint8_t* data,
                           uint8_t* reply, std::size_t replyCapacity);

// Encodes the door's bytes: FFh is doubled. Writes at most `capacity` bytes, never half an
// IAC IAC pair; `consumed` says how many input bytes went. Returns the bytes written.
std::size_t TelnetEncode(const uint8_t* in, std::size_t size, uint8_t* out, std::size_t capacity,
                         std::size_t& consumed);
