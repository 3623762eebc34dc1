#include "platform/sysop/keys.h"

#include <cstring>

#include "platform/host/cp437.h"
#include "platform/model/keyboard.h"

// The decoder keeps no state but the bytes of an unfinished sequence. Each byte is
// appended to them and the whole is matched again from its start, so a sequence cut
// anywhere between two reads decodes exactly as one read would.

namespace {

constexpr uint8_t esc = 0x1B;
constexpr uint8_t scanEscape = 0x01;
constexpr uint8_t scanShiftTab = 0x0F;

enum class Fate {
    NeedMore,  // a prefix of something longer: keep waiting
    Key,       // `consumed` bytes are the key `key`
    Drop,      // `consumed` bytes are a sequence no key sends: consumed silently
    AsTyped,   // `consumed` bytes were interrupted: taken as typed (see TakeAsTyped)
};

struct Match {
    Fate fate = Fate::NeedMore;
    std::size_t consumed = 0;
    DecodedKey key = {0, 0};
};

struct KeyOut {
    DecodedKey* keys = nullptr;
    std::size_t capacity = 0;
    std::size_t count = 0;
};

// Keys past the caller's capacity are dropped, as a full BIOS buffer drops them.
void Emit(KeyOut& out, DecodedKey key) {
    if (out.count < out.capacity) out.keys[out.count++] = key;
}

DecodedKey Plain(uint8_t byte) {
    // DEL is what Linux terminals send for Backspace; the BIOS gives 08h.
    if (byte == 0x7F) return {0x08, 0};
    if (byte == esc) return {static_cast<char>(esc), scanEscape};
    return {static_cast<char>(byte), 0};
}

DecodedKey Extended(uint8_t scan) {
    return {0, scan};
}

Match KeyOf(std::size_t consumed, DecodedKey key) {
    return {Fate::Key, consumed, key};
}
Match DropOf(std::size_t consumed) {
    return {Fate::Drop, consumed, {}};
}
Match AsTypedOf(std::size_t consumed) {
    return {Fate::AsTyped, consumed, {}};
}
constexpr Match needMore{};

// Alt with the letter whose bit 7 `byte` sets (E4h: Alt+D); 0 for a byte that is none.
uint8_t EightBitAltScan(uint8_t byte) {
    return byte >= 0x80 ? AltLetterScan(static_cast<char>(byte & 0x7F)) : uint8_t{0};
}

// A sequence that could not finish: a lone ESC and a letter is Alt with it (ESC O after
// the pause is Alt+O), and so is a lone letter with bit 7 where the terminal sends Alt so;
// otherwise ESC is the Escape key and the rest plain keys, with an unfinished UTF-8 character
// dropped.
void TakeAsTyped(const KeyDecoder& decoder, const uint8_t* bytes, std::size_t length, KeyOut& out) {
    if (length == 2 && bytes[0] == esc && AltLetterScan(static_cast<char>(bytes[1])) != 0) {
        Emit(out, Extended(AltLetterScan(static_cast<char>(bytes[1]))));
        return;
    }
    if (length == 1 && decoder.eightBitAlt && EightBitAltScan(bytes[0]) != 0) {
        Emit(out, Extended(EightBitAltScan(bytes[0])));
        return;
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (bytes[i] < 0x80) Emit(out, Plain(bytes[i]));
    }
}

// UTF-8: the code point, mapped to the code page. Characters the code page lacks are
// dropped; so are those that land on its control range (a pasted smiling face must not
// act as Ctrl-A).
Match MatchUtf8(const uint8_t* p, std::size_t n) {
    uint8_t lead = p[0];
    std::size_t need;
    uint32_t cp;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
        cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        cp = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        cp = lead & 0x07u;
    } else {
        return DropOf(1);  // a stray continuation byte or an invalid lead
    }
    for (std::size_t i = 1; i < need; ++i) {
        if (i >= n) return needMore;
        if ((p[i] & 0xC0) != 0x80) return DropOf(i);  // cut short: the next byte starts anew
        cp = (cp << 6) | (p[i] & 0x3Fu);
    }
    bool overlong = (need == 3 && cp < 0x800) || (need == 4 && cp < 0x10000);
    int byte = (overlong || cp > 0x10FFFF) ? -1 : UnicodeToCp437(cp);
    if (byte < 0x20 || byte == 0x7F) return DropOf(need);
    return KeyOf(need, {static_cast<char>(byte), 0});
}

// The terminal's own strings. The first that is all there wins; one that has only begun
// keeps the decoder waiting, even where a built-in form would already have decided.
bool MatchKeyTable(const KeyTable& table, const uint8_t* p, std::size_t n, Match& match) {
    bool prefix = false;
    for (std::size_t k = 0; k < table.count; ++k) {
        const KeyString& s = table.entries[k];
        if (n >= s.length && std::memcmp(p, s.bytes, s.length) == 0) {
            match = KeyOf(s.length, Extended(s.scan));
            return true;
        }
        if (n < s.length && std::memcmp(p, s.bytes, n) == 0) prefix = true;
    }
    if (prefix) match = needMore;
    return prefix;
}

// The first number of a parameter string ("1;5" -> 1); -1 when empty, -2 for a private
// or absurd one (a report, not a key).
int FirstParameter(const uint8_t* params, std::size_t length) {
    int value = -1;
    for (std::size_t i = 0; i < length; ++i) {
        uint8_t c = params[i];
        if (c == ';' || c == ':') break;
        if (c < '0' || c > '9') return -2;
        value = (value < 0 ? 0 : value) * 10 + (c - '0');
        if (value > 9999) return -2;
    }
    return value;
}

// ESC [ n ~, by n: the VT220 editing and function keys (rxvt ends shifted ones with $ ^ @).
constexpr uint8_t tildeKeys[22] = {
    0,    scanHome, scanIns, scanDel, scanEnd, scanPgUp, scanPgDn, scanHome, scanEnd, 0,    0,
    0x3B, 0x3C,     0x3D,    0x3E,    0x3F,    0,        0x40,     0x41,     0x42,    0x43, 0x44,
};

uint8_t TildeKeyScan(int n) {
    return n >= 0 && n < static_cast<int>(sizeof tildeKeys) ? tildeKeys[n] : 0;
}

// A final letter shared by CSI and SS3: cursor keys, Home/End, F1-F4.
struct LetterKey {
    uint8_t final = 0;
    uint8_t scan = 0;
};
constexpr LetterKey letterKeys[] = {
    {'A', scanUp},  {'B', scanDown}, {'C', scanRight}, {'D', scanLeft}, {'H', scanHome},
    {'F', scanEnd}, {'P', scanF1},   {'Q', 0x3C},      {'R', 0x3D},     {'S', 0x3E},
};

uint8_t LetterKeyScan(uint8_t final) {
    for (const LetterKey& k : letterKeys) {
        if (k.final == final) return k.scan;
    }
    return 0;
}

bool IsParameter(uint8_t c) {
    return c >= 0x30 && c <= 0x3F;
}
bool IsIntermediate(uint8_t c) {
    return c >= 0x20 && c <= 0x2F;
}
bool IsFinal(uint8_t c) {
    return c >= 0x40 && c <= 0x7E;
}

// ESC [ ...: the parameters, then one final byte.
Match MatchCsi(const uint8_t* p, std::size_t n) {
    if (n == 2) return needMore;
    if (p[2] == '[') {
        // ESC [ [ A..E - the Linux console's F1-F5
        if (n == 3) return needMore;
        if (p[3] >= 'A' && p[3] <= 'E') {
            return KeyOf(4, Extended(static_cast<uint8_t>(scanF1 + (p[3] - 'A'))));
        }
        return IsFinal(p[3]) ? DropOf(4) : AsTypedOf(3);
    }
    std::size_t i = 2;
    while (i < n && IsParameter(p[i])) ++i;
    if (i == n) return needMore;
    std::size_t paramsEnd = i;
    int number = FirstParameter(p + 2, paramsEnd - 2);
    uint8_t final = p[i];
    if (final == '$' && number > 0) {
        uint8_t scan = TildeKeyScan(number);
        return scan != 0 ? KeyOf(i + 1, Extended(scan)) : DropOf(i + 1);
    }
    if (IsIntermediate(final)) {
        while (i < n && IsIntermediate(p[i])) ++i;
        if (i == n) return needMore;
        return IsFinal(p[i]) ? DropOf(i + 1) : AsTypedOf(i);
    }
    if (!IsFinal(final)) return AsTypedOf(i);
    std::size_t consumed = i + 1;
    if (number == -2) return DropOf(consumed);
    uint8_t scan = 0;
    switch (final) {
        case '~':
        case '^':
        case '@':  // ESC [ n ~ - editing and function keys
            scan = TildeKeyScan(number);
            break;
        case 'Z':  // CBT - Shift+Tab
            return KeyOf(consumed, Extended(scanShiftTab));
        default:  // ESC [ A, ESC [ 1;5A ... - cursor keys, modifiers ignored
            scan = LetterKeyScan(final);
            break;
    }
    return scan != 0 ? KeyOf(consumed, Extended(scan)) : DropOf(consumed);
}

// ESC O x: cursor and function keys in application mode, and the application keypad
// (which keypad-transmit mode turns on) as the characters on its keys.
Match MatchSs3(const uint8_t* p, std::size_t n) {
    std::size_t i = 2;
    while (i < n && IsParameter(p[i])) ++i;  // old xterms put a modifier here: ESC O 5 P
    if (i == n) return needMore;
    uint8_t final = p[i];
    if (!IsFinal(final)) return AsTypedOf(i);
    std::size_t consumed = i + 1;
    if (uint8_t scan = LetterKeyScan(final); scan != 0) return KeyOf(consumed, Extended(scan));
    static constexpr char keypad[] = "*+,-./0123456789";  // ESC O j .. ESC O y
    if (final >= 'j' && final <= 'y') return KeyOf(consumed, {keypad[final - 'j'], 0});
    if (final == 'M') return KeyOf(consumed, {'\r', 0});
    if (final == 'X') return KeyOf(consumed, {'=', 0});
    return DropOf(consumed);
}

// Alt as a letter with bit 7, where the terminal sends it so: at once for a byte that can
// begin no UTF-8 character (C1h, F5h and on), else once the next byte shows it begins none.
// False for a byte that is no such Alt, or that begins a UTF-8 character after all.
bool MatchEightBitAlt(const uint8_t* p, std::size_t n, Match& match) {
    uint8_t scan = EightBitAltScan(p[0]);
    if (scan == 0) return false;
    bool utf8Lead = p[0] >= 0xC2 && p[0] <= 0xF4;
    if (utf8Lead && n == 1) {
        match = needMore;  // the pause decides (TakeAsTyped)
        return true;
    }
    if (utf8Lead && (p[1] & 0xC0) == 0x80) return false;
    match = KeyOf(1, Extended(scan));
    return true;
}

Match MatchPending(const KeyDecoder& decoder, const KeyTable& table, const uint8_t* p,
                   std::size_t n) {
    if (p[0] != esc) {
        if (p[0] < 0x80) return KeyOf(1, Plain(p[0]));
        Match alt;
        if (decoder.eightBitAlt && MatchEightBitAlt(p, n, alt)) return alt;
        return MatchUtf8(p, n);
    }
    if (n == 1) return needMore;
    // The terminal knows its keys best: where its strings and a built-in form disagree (a
    // console whose F1 is ESC [ M, which the CSI rules drop), its strings win.
    Match fromTable;
    if (MatchKeyTable(table, p, n, fromTable)) return fromTable;
    uint8_t second = p[1];
    if (second == '[') return MatchCsi(p, n);
    if (second == 'O') return MatchSs3(p, n);
    if (uint8_t alt = AltLetterScan(static_cast<char>(second)); alt != 0) {
        return KeyOf(2, Extended(alt));
    }
    // ESC ESC, ESC and a digit, ESC and a control byte: the Escape key, and the next
    // byte starts anew.
    return KeyOf(1, Plain(esc));
}

void Consume(KeyDecoder& decoder, std::size_t count) {
    std::memmove(decoder.pending, decoder.pending + count, decoder.pendingLength - count);
    decoder.pendingLength = static_cast<uint8_t>(decoder.pendingLength - count);
}

void Drain(KeyDecoder& decoder, const KeyTable& table, KeyOut& out) {
    while (decoder.pendingLength > 0) {
        Match m = MatchPending(decoder, table, decoder.pending, decoder.pendingLength);
        switch (m.fate) {
            case Fate::NeedMore:
                return;
            case Fate::Key:
                Emit(out, m.key);
                break;
            case Fate::Drop:
                break;
            case Fate::AsTyped:
                TakeAsTyped(decoder, decoder.pending, m.consumed, out);
                break;
        }
        Consume(decoder, m.consumed);
    }
}

}  // namespace

// =========================================================================================
// The key table
// =========================================================================================

bool AddKeyString(KeyTable& table, const char* bytes, uint8_t scan) {
    // Only escape sequences: a terminal whose Delete sends DEL keeps DEL as Backspace, and
    // the decoder asks the table only once a sequence has begun with ESC.
    if (bytes == nullptr || static_cast<uint8_t>(bytes[0]) != esc) return false;
    std::size_t n = std::strlen(bytes);
    if (n < 2 || n > keyStringLimit || table.count == keyTableCapacity) return false;
    KeyString& entry = table.entries[table.count++];
    std::memcpy(entry.bytes, bytes, n);
    entry.length = static_cast<uint8_t>(n);
    entry.scan = scan;
    return true;
}

bool LocaleIsUtf8(const char* lcAll, const char* lcCtype, const char* lang) {
    const char* name = nullptr;
    for (const char* candidate : {lcAll, lcCtype, lang}) {
        if (candidate != nullptr && candidate[0] != '\0') {
            name = candidate;
            break;
        }
    }
    if (name == nullptr) return false;
    const char* dot = std::strchr(name, '.');
    if (dot == nullptr) return false;
    // The character set as glibc normalises it: without '-' and '_', in lower case.
    char set[8] = {};
    std::size_t length = 0;
    for (const char* c = dot + 1; *c != '\0' && *c != '@'; ++c) {
        if (*c == '-' || *c == '_') continue;
        if (length == sizeof set - 1) return false;
        set[length++] = *c >= 'A' && *c <= 'Z' ? static_cast<char>(*c - 'A' + 'a') : *c;
    }
    return std::strcmp(set, "utf8") == 0;
}

// =========================================================================================
// Decoding
// =========================================================================================

std::size_t DecodeKeys(KeyDecoder& decoder, const KeyTable& table, const uint8_t* bytes,
                       std::size_t length, DecodedKey* out, std::size_t capacity) {
    KeyOut keys{out, capacity, 0};
    for (std::size_t i = 0; i < length; ++i) {
        decoder.pending[decoder.pendingLength++] = bytes[i];
        Drain(decoder, table, keys);
        // No terminal sends a key this long: what filled the buffer is taken as typed.
        if (decoder.pendingLength == sizeof decoder.pending) {
            TakeAsTyped(decoder, decoder.pending, decoder.pendingLength, keys);
            decoder.pendingLength = 0;
        }
    }
    return keys.count;
}

std::size_t FlushPendingKeys(KeyDecoder& decoder, DecodedKey* out, std::size_t capacity) {
    KeyOut keys{out, capacity, 0};
    TakeAsTyped(decoder, decoder.pending, decoder.pendingLength, keys);
    decoder.pendingLength = 0;
    return keys.count;
}
