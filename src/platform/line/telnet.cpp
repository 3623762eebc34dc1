#include "platform/line/telnet.h"

namespace {

// The slot of an option the door takes part in, or -1.
int Slot(uint8_t option) {
    switch (option) {
        case optionBinary:
            return 0;
        case optionEcho:
            return 1;
        case optionSuppressGoAhead:
            return 2;
        default:
            return -1;
    }
}

// The caller may turn on BINARY and SUPPRESS-GO-AHEAD on its side; an echoing client would
// show every key twice.
bool TheyMay(int slot) {
    return slot == 0 || slot == 2;
}

std::size_t Answer(uint8_t verb, uint8_t option, uint8_t* reply) {
    reply[0] = telnetIac;
    reply[1] = verb;
    reply[2] = option;
    return 3;
}

// A request to turn an option on: agreed to (or refused) once; an answer to our own
// request is taken without a word.
std::size_t Enable(TelnetOptionState* side, int slot, bool supported, uint8_t yes, uint8_t no,
                   uint8_t option, uint8_t* reply) {
    if (!supported) return Answer(no, option, reply);
    TelnetOptionState& s = side[slot];
    if (s.asked) {
        s = TelnetOptionState{true, false};
        return 0;
    }
    if (s.enabled) return 0;
    s.enabled = true;
    return Answer(yes, option, reply);
}

// A demand to turn an option off: always obeyed, confirmed only when it was on.
std::size_t Disable(TelnetOptionState* side, int slot, bool supported, uint8_t no, uint8_t option,
                    uint8_t* reply) {
    if (!supported) return 0;
    TelnetOptionState& s = side[slot];
    if (s.asked) {
        s = TelnetOptionState{};
        return 0;
    }
    if (!s.enabled) return 0;
    s.enabled = false;
    return Answer(no, option, reply);
}

// One input byte. Writes at most one data byte and one reply; returns whether a data byte
// was written.
bool Step(TelnetState& st, uint8_t byte, uint8_t* data, uint8_t* reply, std::size_t& replyLength) {
    for (;;) {
        switch (st.phase) {
            case TelnetPhase::Data:
                if (byte == telnetIac) {
                    st.phase = TelnetPhase::Command;
                    return false;
                }
                if (byte == '\r') {
                    st.afterCr = true;
                    *data = '\r';
                    return true;
                }
                if ((byte == '\n' || byte == 0) && st.afterCr) {
                    st.afterCr = false;  // CR LF, CR NUL: the CR already went
                    return false;
                }
                st.afterCr = false;
                *data = byte == '\n' ? static_cast<uint8_t>('\r') : byte;  // a lone LF is Enter
                return true;
            case TelnetPhase::Command:
                st.phase = TelnetPhase::Data;
                if (byte == telnetIac) {
                    st.afterCr = false;
                    *data = telnetIac;  // IAC IAC: a data byte FFh
                    return true;
                }
                if (byte >= telnetWill) {
                    st.verb = byte;
                    st.phase = TelnetPhase::Option;
                } else if (byte == telnetSb) {
                    st.phase = TelnetPhase::Sub;
                }
                // NOP, GA, DM, AYT, BRK, IP, AO, EC, EL and a stray SE are dropped.
                return false;
            case TelnetPhase::Option:
                st.phase = TelnetPhase::Data;
                replyLength = TelnetNegotiate(st, st.verb, byte, reply);
                return false;
            case TelnetPhase::Sub:
                if (byte == telnetIac) st.phase = TelnetPhase::SubCommand;
                return false;
            case TelnetPhase::SubCommand:
                if (byte == telnetSe) {
                    st.phase = TelnetPhase::Data;
                    return false;
                }
                if (byte == telnetIac) {
                    st.phase = TelnetPhase::Sub;  // an FFh inside the subnegotiation
                    return false;
                }
                // Any other command ends a subnegotiation that lacked its IAC SE, so that a
                // broken client cannot swallow the rest of the call; the byte is read again
                // as a command.
                st.phase = TelnetPhase::Command;
                continue;
        }
        return false;
    }
}

}  // namespace

std::size_t TelnetOpening(TelnetState& state, uint8_t* out) {
    const uint8_t offers[telnetOpeningSize] = {
        telnetIac, telnetWill, optionEcho,
        telnetIac, telnetWill, optionSuppressGoAhead,
        telnetIac, telnetWill, optionBinary,
        telnetIac, telnetDo,   optionBinary,
        telnetIac, telnetDo,   optionSuppressGoAhead,
    };
    for (std::size_t i = 0; i < telnetOpeningSize; ++i) out[i] = offers[i];
    for (int slot = 0; slot < telnetOptionSlots; ++slot) {
        state.ours[slot] = TelnetOptionState{false, true};
        if (TheyMay(slot)) state.theirs[slot] = TelnetOptionState{false, true};
    }
    return telnetOpeningSize;
}

std::size_t TelnetNegotiate(TelnetState& state, uint8_t verb, uint8_t option, uint8_t* reply) {
    int slot = Slot(option);
    switch (verb) {
        case telnetDo:  // the caller asks us to
            return Enable(state.ours, slot, slot >= 0, telnetWill, telnetWont, option, reply);
        case telnetDont:
            return Disable(state.ours, slot, slot >= 0, telnetWont, option, reply);
        case telnetWill:  // the caller offers to
            return Enable(state.theirs, slot, slot >= 0 && TheyMay(slot), telnetDo, telnetDont,
                          option, reply);
        case telnetWont:
            return Disable(state.theirs, slot, slot >= 0 && TheyMay(slot), telnetDont, option,
                           reply);
        default:
            return 0;
    }
}

TelnetDecoded TelnetDecode(TelnetState& state, const uint8_t* in, std::size_t size, uint8_t* data,
                           uint8_t* reply, std::size_t replyCapacity) {
    TelnetDecoded result;
    while (result.consumed < size && replyCapacity - result.reply >= telnetMaxReply) {
        std::size_t replyLength = 0;
        if (Step(state, in[result.consumed], data + result.data, reply + result.reply,
                 replyLength)) {
            ++result.data;
        }
        result.reply += replyLength;
        ++result.consumed;
    }
    return result;
}

std::size_t TelnetEncode(const uint8_t* in, std::size_t size, uint8_t* out, std::size_t capacity,
                         std::size_t& consumed) {
    std::size_t written = 0;
    consumed = 0;
    while (consumed < size) {
        uint8_t byte = in[consumed];
        std::size_t need = byte == telnetIac ? 2 : 1;
        if (capacity - written < need) break;
        out[written++] = byte;
        if (byte == telnetIac) out[written++] = telnetIac;
        ++consumed;
    }
    return written;
}
