#include "platform/host/monotonic.h"
#include "platform/host/rawmode.h"
#include "platform/host/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/colours.h"
#include "platform/model/console.h"
#include "platform/model/keyboard.h"

// Last: terminfo defines a macro for every capability name (lines, columns, bell ...).
#include <term.h>
#undef lines
#undef columns
#undef bell

namespace {

constexpr uint8_t esc = 0x1B;
constexpr uint8_t scanEscape = 0x01;
constexpr uint8_t scanShiftTab = 0x0F;
constexpr std::size_t outputCapacity = std::size_t{64} * 1024;
constexpr std::size_t readChunk = 256;
constexpr std::size_t capLimit = 64;  // one terminfo string, padding stripped
constexpr std::size_t sgrLimit = 96;  // a whole attribute change, sequences merged
constexpr std::size_t cupPoolSize = std::size_t{32} * 1024;
constexpr std::size_t keyStringCount = 20;


struct Cap {
    char text[capLimit] = {};
    uint8_t length = 0;
};

// One cell as the terminal shows it; `notice` cells belong to the small-terminal notice
// and are drawn in reverse video whatever the console holds there.
struct ShownCell {
    uint8_t character = ' ';
    uint8_t attribute = 0x07;
    uint8_t notice = 0;
};

struct KeyString {
    uint8_t bytes[16] = {};
    uint8_t length = 0;
    uint8_t scan = 0;
};

struct Terminal {
    bool open = false;
    bool ownFd = false;
    int fd = -1;
    termios saved{};

    // Capabilities, learned once in TerminalOpen so drawing never asks terminfo (and
    // never allocates).
    Cap clear, sgr0, civis, cnorm, cvvis, smkx, rmkx;
    bool lastColumnScrolls = false;  // auto margins without the deferred wrap
    char sgr[256][sgrLimit] = {};
    uint8_t sgrLength[256] = {};
    char noticeSgr[sgrLimit] = {};
    uint8_t noticeSgrLength = 0;
    char cupPool[cupPoolSize] = {};
    uint16_t cupOffset[screenRows][screenColumns] = {};
    uint8_t cupLength[screenRows][screenColumns] = {};  // 0: not pooled, formatted as ANSI
    char emergency[3 * capLimit] = {};
    std::size_t emergencyLength = 0;

    // The terminal's size, and the part of the 80x25 screen that fits in it.
    int rows = screenRows, columns = screenColumns;
    int visibleRows = screenRows, visibleColumns = screenColumns;
    char notice[64] = {};
    int noticeLength = 0;
    bool clearPending = false;

    // What the terminal shows now.
    ShownCell shown[screenRows][screenColumns] = {};
    uint32_t shownValid = 0;  // bit r-1: row r of `shown` is known
    int cursorRow = 0, cursorColumn = 0;
    int cursorLook = -1;  // 0 hidden, 1 normal, 2 very visible; -1 unknown

    // Keys.
    KeyDecoder decoder;
    int64_t escapeDeadlineMs = -1;
    uint8_t input[readChunk] = {};
    DecodedKey keys[readChunk + sizeof(KeyDecoder::pending)] = {};

    char output[outputCapacity] = {};
    std::size_t outputLength = 0;
};
Terminal terminal;

// The terminal's own key strings, when terminfo gave them. Kept apart from `terminal` so the
// decoder can be used (and tested) with or without an open terminal.
struct KeyTable {
    KeyString entries[keyStringCount];
    std::size_t count = 0;
};
KeyTable keyTable;

// =========================================================================================
// Code page 437
// =========================================================================================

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
    uint32_t codePoint;
    uint8_t byte;
};
constexpr Alias aliases[] = {{0x03B2, 0xE1}, {0x03BC, 0xE6}, {0x2126, 0xEA}, {0x2211, 0xE4}};

std::size_t EncodeUtf8(uint32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
}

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

// =========================================================================================
// Key decoding
// =========================================================================================
//
// The decoder keeps no state but the bytes of an unfinished sequence. Each byte is
// appended to them and the whole is matched again from its start, so a sequence cut
// anywhere between two reads decodes exactly as one read would.

namespace {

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
    DecodedKey* keys;
    std::size_t capacity;
    std::size_t count;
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

// A sequence that could not finish: a lone ESC and a letter is Alt with it (ESC O after
// the pause is Alt+O); otherwise ESC is the Escape key and the rest plain keys, with an
// unfinished UTF-8 character dropped.
void TakeAsTyped(const uint8_t* bytes, std::size_t length, KeyOut& out) {
    if (length == 2 && bytes[0] == esc && AltLetterScan(static_cast<char>(bytes[1])) != 0) {
        Emit(out, Extended(AltLetterScan(static_cast<char>(bytes[1]))));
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

// The terminal's own strings from terminfo.
bool MatchKeyTable(const uint8_t* p, std::size_t n, Match& match) {
    bool prefix = false;
    for (std::size_t k = 0; k < keyTable.count; ++k) {
        const KeyString& s = keyTable.entries[k];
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
    uint8_t final;
    uint8_t scan;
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

Match MatchPending(const uint8_t* p, std::size_t n) {
    if (p[0] != esc) return p[0] < 0x80 ? KeyOf(1, Plain(p[0])) : MatchUtf8(p, n);
    if (n == 1) return needMore;
    Match fromTable;
    if (MatchKeyTable(p, n, fromTable)) return fromTable;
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

void Drain(KeyDecoder& decoder, KeyOut& out) {
    while (decoder.pendingLength > 0) {
        Match m = MatchPending(decoder.pending, decoder.pendingLength);
        switch (m.fate) {
            case Fate::NeedMore:
                return;
            case Fate::Key:
                Emit(out, m.key);
                break;
            case Fate::Drop:
                break;
            case Fate::AsTyped:
                TakeAsTyped(decoder.pending, m.consumed, out);
                break;
        }
        Consume(decoder, m.consumed);
    }
}

}  // namespace

std::size_t DecodeKeys(KeyDecoder& decoder, const uint8_t* bytes, std::size_t length,
                       DecodedKey* out, std::size_t capacity) {
    KeyOut keys{out, capacity, 0};
    for (std::size_t i = 0; i < length; ++i) {
        decoder.pending[decoder.pendingLength++] = bytes[i];
        Drain(decoder, keys);
        // No terminal sends a key this long: what filled the buffer is taken as typed.
        if (decoder.pendingLength == sizeof decoder.pending) {
            TakeAsTyped(decoder.pending, decoder.pendingLength, keys);
            decoder.pendingLength = 0;
        }
    }
    return keys.count;
}

std::size_t FlushPendingKeys(KeyDecoder& decoder, DecodedKey* out, std::size_t capacity) {
    KeyOut keys{out, capacity, 0};
    TakeAsTyped(decoder.pending, decoder.pendingLength, keys);
    decoder.pendingLength = 0;
    return keys.count;
}

// =========================================================================================
// Capabilities
// =========================================================================================

namespace {

// Copies a terminfo string without its padding ($<5>): nothing we talk to needs delays.
std::size_t StripPadding(const char* from, char* to, std::size_t capacity) {
    std::size_t n = 0;
    for (std::size_t i = 0; from[i] != '\0'; ++i) {
        if (from[i] == '$' && from[i + 1] == '<') {
            const char* close = std::strchr(from + i, '>');
            if (close != nullptr) {
                i = static_cast<std::size_t>(close - from);
                continue;
            }
        }
        if (n + 1 >= capacity) return 0;  // too long to be what we asked for
        to[n++] = from[i];
    }
    to[n] = '\0';
    return n;
}

// tigetstr gives (char*)-1 for a name that is not a string capability.
bool Usable(const char* s) {
    const char* notString = reinterpret_cast<char*>(-1);  // NOLINT(performance-no-int-to-ptr)
    return s != nullptr && s != notString && *s != '\0';
}

const char* TerminfoString(bool loaded, const char* name) {
    if (!loaded) return nullptr;
    const char* s = tigetstr(name);
    return Usable(s) ? s : nullptr;
}

void SetCap(Cap& cap, const char* value, const char* fallback) {
    std::size_t n = value != nullptr ? StripPadding(value, cap.text, sizeof cap.text) : 0;
    if (n == 0) n = StripPadding(fallback, cap.text, sizeof cap.text);
    cap.length = static_cast<uint8_t>(n);
}

std::size_t AppendNumber(char* out, int value) {
    char digits[12];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    for (std::size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    return n;
}

// CUP in its ANSI form; 1-based.
std::size_t AnsiCup(char* out, int row, int column) {
    std::size_t n = 0;
    out[n++] = static_cast<char>(esc);
    out[n++] = '[';
    n += AppendNumber(out + n, row);
    out[n++] = ';';
    n += AppendNumber(out + n, column);
    out[n++] = 'H';
    return n;
}

// Joins SGR sequences that follow each other ("\e[m\e[1m\e[34m" -> "\e[0;1;34m"), so an
// attribute change is one sequence however terminfo spells its parts.
std::size_t MergeSgr(const char* in, std::size_t length, char* out, std::size_t capacity) {
    std::size_t o = 0;
    bool endsInSgr = false;
    for (std::size_t i = 0; i < length;) {
        std::size_t j = i + 2;
        bool sgr = in[i] == static_cast<char>(esc) && i + 1 < length && in[i + 1] == '[';
        if (sgr) {
            while (j < length && ((in[j] >= '0' && in[j] <= '9') || in[j] == ';')) ++j;
            sgr = j < length && in[j] == 'm';
        }
        if (!sgr) {
            if (o + 1 >= capacity) return 0;
            out[o++] = in[i++];
            endsInSgr = false;
            continue;
        }
        std::size_t paramsLength = j - (i + 2);
        if (o + paramsLength + 4 >= capacity) return 0;
        if (endsInSgr) {
            out[o - 1] = ';';
        } else {
            out[o++] = static_cast<char>(esc);
            out[o++] = '[';
        }
        if (paramsLength == 0) out[o++] = '0';
        std::memcpy(out + o, in + i + 2, paramsLength);
        o += paramsLength;
        out[o++] = 'm';
        endsInSgr = true;
        i = j + 1;
    }
    return o;
}

// A parameterised string with the parameters given, padding stripped; 0 when terminfo
// lacks it, so the caller falls back to ANSI.
std::size_t Parameterised(const char* format, int a, int b, char* out, std::size_t capacity) {
    if (format == nullptr) return 0;
    const char* s = tiparm(format, a, b);
    return s != nullptr ? StripPadding(s, out, capacity) : 0;
}

void Append(char* buffer, std::size_t& length, std::size_t capacity, const char* s, std::size_t n) {
    if (length + n >= capacity) return;
    std::memcpy(buffer + length, s, n);
    length += n;
}

// SGR 30-37 (`layer` '3') or 40-47 ('4').
std::size_t AnsiColour(char* out, char layer, int index) {
    out[0] = static_cast<char>(esc);
    out[1] = '[';
    out[2] = layer;
    out[3] = static_cast<char>('0' + index);
    out[4] = 'm';
    return 5;
}

void BuildColours(bool loaded) {
    const char* setaf = TerminfoString(loaded, "setaf");
    const char* setab = TerminfoString(loaded, "setab");
    int colours = setaf != nullptr && setab != nullptr ? tigetnum("colors") : 8;
    bool brightColours = colours >= 16;
    Cap bold, blink, rev;
    SetCap(bold, TerminfoString(loaded, "bold"), "\x1b[1m");
    SetCap(blink, TerminfoString(loaded, "blink"), "\x1b[5m");
    SetCap(rev, TerminfoString(loaded, "rev"), "\x1b[7m");

    for (int attribute = 0; attribute < 256; ++attribute) {
        int fg = attribute & 0x0F;
        int bg = (attribute >> 4) & 0x07;
        int ansiFg = ansiColourOf[fg & 7] + (brightColours && fg >= 8 ? 8 : 0);
        int ansiBg = ansiColourOf[bg];
        char raw[2 * sgrLimit];
        std::size_t n = 0;
        Append(raw, n, sizeof raw, terminal.sgr0.text, terminal.sgr0.length);
        if (fg >= 8 && !brightColours) Append(raw, n, sizeof raw, bold.text, bold.length);
        if ((attribute & 0x80) != 0) Append(raw, n, sizeof raw, blink.text, blink.length);
        char piece[capLimit];
        std::size_t p = setaf != nullptr ? Parameterised(setaf, ansiFg, 0, piece, sizeof piece) : 0;
        if (p == 0) p = AnsiColour(piece, '3', ansiFg & 7);
        Append(raw, n, sizeof raw, piece, p);
        p = setab != nullptr ? Parameterised(setab, ansiBg, 0, piece, sizeof piece) : 0;
        if (p == 0) p = AnsiColour(piece, '4', ansiBg);
        Append(raw, n, sizeof raw, piece, p);
        std::size_t merged = MergeSgr(raw, n, terminal.sgr[attribute], sgrLimit);
        if (merged == 0) {
            // Terminfo's parts do not fit: the plain ANSI form always does.
            n = 0;
            Append(raw, n, sizeof raw, "\x1b[0m", 4);
            if (fg >= 8) Append(raw, n, sizeof raw, "\x1b[1m", 4);
            if ((attribute & 0x80) != 0) Append(raw, n, sizeof raw, "\x1b[5m", 4);
            n += AnsiColour(raw + n, '3', ansiFg & 7);
            n += AnsiColour(raw + n, '4', ansiBg);
            merged = MergeSgr(raw, n, terminal.sgr[attribute], sgrLimit);
        }
        terminal.sgrLength[attribute] = static_cast<uint8_t>(merged);
    }
    char raw[2 * sgrLimit];
    std::size_t n = 0;
    Append(raw, n, sizeof raw, terminal.sgr0.text, terminal.sgr0.length);
    Append(raw, n, sizeof raw, rev.text, rev.length);
    terminal.noticeSgrLength = static_cast<uint8_t>(MergeSgr(raw, n, terminal.noticeSgr, sgrLimit));
}

// Every cursor position on the 80x25 screen, formatted once: terminfo's formatter is not
// for the drawing path (it keeps caches on the heap).
void BuildCursorMoves(bool loaded) {
    const char* cup = TerminfoString(loaded, "cup");
    std::size_t used = 0;
    for (int r = 0; r < screenRows; ++r) {
        for (int c = 0; c < screenColumns; ++c) {
            char move[capLimit];
            std::size_t n = Parameterised(cup, r, c, move, sizeof move);
            if (n == 0) n = AnsiCup(move, r + 1, c + 1);
            if (used + n > sizeof terminal.cupPool) {
                terminal.cupLength[r][c] = 0;
                continue;
            }
            std::memcpy(terminal.cupPool + used, move, n);
            terminal.cupOffset[r][c] = static_cast<uint16_t>(used);
            terminal.cupLength[r][c] = static_cast<uint8_t>(n);
            used += n;
        }
    }
}

void BuildKeyTable(bool loaded) {
    struct Named {
        const char* name;
        uint8_t scan;
    };
    static constexpr Named names[] = {
        {"kf1", scanF1},   {"kf2", 0x3C},       {"kf3", 0x3D},       {"kf4", 0x3E},
        {"kf5", 0x3F},     {"kf6", scanF6},     {"kf7", scanF7},     {"kf8", 0x42},
        {"kf9", scanF9},   {"kf10", scanF10},   {"khome", scanHome}, {"kend", scanEnd},
        {"kpp", scanPgUp}, {"knp", scanPgDn},   {"kich1", scanIns},  {"kdch1", scanDel},
        {"kcuu1", scanUp}, {"kcud1", scanDown}, {"kcub1", scanLeft}, {"kcuf1", scanRight},
    };
    keyTable = KeyTable{};
    for (const Named& named : names) {
        const char* s = TerminfoString(loaded, named.name);
        // Only escape sequences: a terminal whose Delete sends DEL keeps DEL as Backspace.
        if (s == nullptr || static_cast<uint8_t>(s[0]) != esc) continue;
        std::size_t n = std::strlen(s);
        if (n < 2 || n > sizeof KeyString::bytes || keyTable.count == keyStringCount) continue;
        KeyString& entry = keyTable.entries[keyTable.count++];
        std::memcpy(entry.bytes, s, n);
        entry.length = static_cast<uint8_t>(n);
        entry.scan = named.scan;
    }
}

void LearnCapabilities(int fd) {
    int error = 0;
    bool loaded = setupterm(nullptr, fd, &error) == 0 && error == 1;
    SetCap(terminal.clear, TerminfoString(loaded, "clear"), "\x1b[H\x1b[2J");
    SetCap(terminal.sgr0, TerminfoString(loaded, "sgr0"), "\x1b[0m");
    SetCap(terminal.civis, TerminfoString(loaded, "civis"), "\x1b[?25l");
    SetCap(terminal.cnorm, TerminfoString(loaded, "cnorm"), "\x1b[?25h");
    SetCap(terminal.cvvis, TerminfoString(loaded, "cvvis"), terminal.cnorm.text);
    SetCap(terminal.smkx, TerminfoString(loaded, "smkx"), "");
    SetCap(terminal.rmkx, TerminfoString(loaded, "rmkx"), "");
    terminal.lastColumnScrolls = loaded && tigetflag("am") > 0 && tigetflag("xenl") <= 0;
    BuildColours(loaded);
    BuildCursorMoves(loaded);
    BuildKeyTable(loaded);
    if (loaded) del_curterm(cur_term);

    std::size_t n = 0;
    Append(terminal.emergency, n, sizeof terminal.emergency, terminal.sgr0.text,
           terminal.sgr0.length);
    Append(terminal.emergency, n, sizeof terminal.emergency, terminal.cnorm.text,
           terminal.cnorm.length);
    Append(terminal.emergency, n, sizeof terminal.emergency, terminal.rmkx.text,
           terminal.rmkx.length);
    terminal.emergencyLength = n;
}

// =========================================================================================
// Output
// =========================================================================================

void WriteAll(const char* bytes, std::size_t length) {
    while (length > 0) {
        ssize_t n = write(terminal.fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the terminal went away; input notices it
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
}

void Flush() {
    WriteAll(terminal.output, terminal.outputLength);
    terminal.outputLength = 0;
}

void Put(const char* bytes, std::size_t length) {
    if (terminal.outputLength + length > sizeof terminal.output) Flush();
    std::memcpy(terminal.output + terminal.outputLength, bytes, length);
    terminal.outputLength += length;
}

void Put(const Cap& cap) {
    Put(cap.text, cap.length);
}

void PutCup(int row, int column) {
    uint8_t n = terminal.cupLength[row - 1][column - 1];
    if (n != 0) {
        Put(terminal.cupPool + terminal.cupOffset[row - 1][column - 1], n);
        return;
    }
    char move[32];
    Put(move, AnsiCup(move, row, column));
}

void ReadSize() {
    winsize size{};
    if (ioctl(terminal.fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        terminal.rows = size.ws_row;
        terminal.columns = size.ws_col;
    }
    terminal.visibleRows = terminal.rows < screenRows ? terminal.rows : screenRows;
    terminal.visibleColumns = terminal.columns < screenColumns ? terminal.columns : screenColumns;
    terminal.noticeLength = 0;
    if (terminal.rows >= screenRows && terminal.columns >= screenColumns) return;
    static constexpr char head[] = "[80x25 needs a larger terminal: ";
    std::size_t n = sizeof head - 1;
    std::memcpy(terminal.notice, head, n);
    n += AppendNumber(terminal.notice + n, terminal.columns);
    terminal.notice[n++] = 'x';
    n += AppendNumber(terminal.notice + n, terminal.rows);
    terminal.notice[n++] = ']';
    int length = static_cast<int>(n);
    terminal.noticeLength = length < terminal.visibleColumns ? length : terminal.visibleColumns;
}

// Character and attribute at a 1-based screen position.
const uint8_t* CellOf(const ConsoleView& view, int column, int row) {
    std::size_t index =
        static_cast<std::size_t>(row - 1) * screenColumns + static_cast<std::size_t>(column - 1);
    return view.cells + index * 2;
}

// The row as the terminal is to show it: blank while the video signal is off, the
// notice over its right end on the last visible row of a small terminal.
void ComposeRow(const ConsoleView& view, int row, ShownCell* cells) {
    for (int c = 1; c <= terminal.visibleColumns; ++c) {
        const uint8_t* cell = CellOf(view, c, row);
        cells[c - 1] = view.videoOn ? ShownCell{cell[0], cell[1], 0} : ShownCell{};
    }
    if (row != terminal.visibleRows || terminal.noticeLength == 0) return;
    int start = terminal.visibleColumns - terminal.noticeLength;
    for (int i = 0; i < terminal.noticeLength; ++i) {
        cells[start + i] = ShownCell{static_cast<uint8_t>(terminal.notice[i]), 0x07, 1};
    }
}

void DrawRow(int row, const ShownCell* cells, int& look) {
    PutCup(row, 1);
    int width = terminal.visibleColumns;
    // Without the deferred wrap, the terminal's bottom-right cell would scroll it.
    if (terminal.lastColumnScrolls && row == terminal.rows && width == terminal.columns) --width;
    for (int c = 0; c < width; ++c) {
        const ShownCell& cell = cells[c];
        int cellLook = cell.notice != 0 ? 256 : cell.attribute;
        if (cellLook != look) {
            if (cell.notice != 0) {
                Put(terminal.noticeSgr, terminal.noticeSgrLength);
            } else {
                Put(terminal.sgr[cell.attribute], terminal.sgrLength[cell.attribute]);
            }
            look = cellLook;
        }
        char glyph[4];
        uint32_t cp = cell.notice != 0 ? cell.character : Cp437ToUnicode(cell.character);
        Put(glyph, EncodeUtf8(cp, glyph));
    }
}

// 0 hidden, 1 the terminal's normal cursor, 2 its very visible one (for a block shape).
int CursorLook(const ConsoleView& view) {
    if (!view.videoOn || (view.cursorShape & cursorHiddenBit) != 0) return 0;
    int start = (view.cursorShape >> 8) & 0x1F;
    int end = view.cursorShape & 0x1F;
    return start <= 2 && end > start + 2 ? 2 : 1;
}

void PutCursorLook(int look) {
    if (look == 0) {
        Put(terminal.civis);
    } else {
        Put(look == 2 ? terminal.cvvis : terminal.cnorm);
    }
}

void PushDecoded(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        PushKey(terminal.keys[i].character, terminal.keys[i].scan);
    }
}

}  // namespace

// =========================================================================================
// The interface
// =========================================================================================

bool TerminalOpen(int fd) {
    if (terminal.open) return true;
    bool own = fd < 0;
    if (own) fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    termios saved{};
    if (!isatty(fd) || tcgetattr(fd, &saved) != 0) {
        if (own) close(fd);
        return false;
    }
    terminal = Terminal{};
    terminal.fd = fd;
    terminal.ownFd = own;
    terminal.saved = saved;
    LearnCapabilities(fd);

    // Raw: every byte is a key, Ctrl-C included; reads return at once.
    termios raw = saved;
    MakeRaw(raw, 0);
    if (tcsetattr(fd, TCSADRAIN, &raw) != 0) {
        if (own) close(fd);
        keyTable = KeyTable{};
        terminal = Terminal{};
        return false;
    }
    terminal.open = true;
    ReadSize();
    Put(terminal.smkx);
    Put(terminal.sgr0);
    Put(terminal.clear);
    Flush();
    ConsoleTouchAll();
    return true;
}

bool TerminalIsOpen() {
    return terminal.open;
}

int TerminalInputFd() {
    return terminal.open ? terminal.fd : -1;
}

void TerminalRender() {
    if (!terminal.open) return;
    bool bell = false;
    uint32_t dirty = TakeConsoleChanges(bell);
    ConsoleView view = ConsoleState();
    if (terminal.clearPending) {
        Put(terminal.sgr0);
        Put(terminal.clear);
        terminal.clearPending = false;
    }
    int look = -1;  // what the terminal's attributes are, as far as this frame knows
    bool drew = false;
    for (int row = 1; row <= terminal.visibleRows; ++row) {
        if ((dirty & (1u << (row - 1))) == 0) continue;
        ShownCell cells[screenColumns];
        ComposeRow(view, row, cells);
        std::size_t bytes = sizeof(ShownCell) * static_cast<std::size_t>(terminal.visibleColumns);
        ShownCell* shown = terminal.shown[row - 1];
        if ((terminal.shownValid & (1u << (row - 1))) != 0 &&
            std::memcmp(shown, cells, bytes) == 0) {
            continue;
        }
        if (!drew) Put(terminal.civis);  // a frame is drawn with the cursor out of sight
        drew = true;
        DrawRow(row, cells, look);
        std::memcpy(shown, cells, bytes);
        terminal.shownValid |= 1u << (row - 1);
    }
    if (bell) Put("\a", 1);

    int cursorRow = view.cursorRow < terminal.visibleRows ? view.cursorRow : terminal.visibleRows;
    int cursorColumn =
        view.cursorColumn < terminal.visibleColumns ? view.cursorColumn : terminal.visibleColumns;
    if (cursorRow < 1) cursorRow = 1;
    if (cursorColumn < 1) cursorColumn = 1;
    int cursorLook = CursorLook(view);
    if (drew || cursorRow != terminal.cursorRow || cursorColumn != terminal.cursorColumn) {
        PutCup(cursorRow, cursorColumn);
        terminal.cursorRow = cursorRow;
        terminal.cursorColumn = cursorColumn;
    }
    if (drew || cursorLook != terminal.cursorLook) {
        if (cursorLook != 0 || !drew) PutCursorLook(cursorLook);
        terminal.cursorLook = cursorLook;
    }
    if (terminal.outputLength > 0) Flush();
}

bool TerminalReadInput() {
    if (!terminal.open) return false;
    bool received = false;
    for (;;) {
        pollfd ready{terminal.fd, POLLIN, 0};
        int r = poll(&ready, 1, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        if ((ready.revents & POLLNVAL) != 0) return false;
        // Never more bytes than the keyboard has room for keys (a byte gives at most one
        // key, and the decoder may still hold a cut sequence): the rest waits in the tty.
        int room = KeyboardRoom() - static_cast<int>(sizeof terminal.decoder.pending) - 1;
        if (room <= 0) break;
        std::size_t want = std::min(sizeof terminal.input, static_cast<std::size_t>(room));
        ssize_t n = read(terminal.fd, terminal.input, want);
        if (n == 0) return false;  // readable yet empty: hung up
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            return false;  // EIO: the terminal has gone
        }
        auto length = static_cast<std::size_t>(n);
        received = true;
        PushDecoded(DecodeKeys(terminal.decoder, terminal.input, length, terminal.keys,
                               sizeof terminal.keys / sizeof terminal.keys[0]));
        if (length < want) break;
    }
    if (terminal.decoder.pendingLength == 0) {
        terminal.escapeDeadlineMs = -1;
    } else if (received) {
        // The pause counts from the last byte of the sequence that arrived.
        terminal.escapeDeadlineMs = MonotonicMs() + escapeWaitMs;
    } else if (terminal.escapeDeadlineMs >= 0 && MonotonicMs() >= terminal.escapeDeadlineMs) {
        PushDecoded(FlushPendingKeys(terminal.decoder, terminal.keys,
                                     sizeof terminal.keys / sizeof terminal.keys[0]));
        terminal.escapeDeadlineMs = -1;
    }
    return true;
}

int TerminalPendingEscapeMs() {
    if (!terminal.open || terminal.escapeDeadlineMs < 0) return -1;
    int64_t left = terminal.escapeDeadlineMs - MonotonicMs();
    return left > 0 ? static_cast<int>(left) : 0;
}

void TerminalResized() {
    if (!terminal.open) return;
    ReadSize();
    terminal.clearPending = true;
    terminal.shownValid = 0;
    terminal.cursorRow = 0;
    ConsoleTouchAll();
    TerminalRender();
}

void TerminalClose() {
    if (!terminal.open) return;
    TerminalRender();

    // The sysop's shell continues below what the door left on the screen.
    ConsoleView view = ConsoleState();
    int lastUsed = 0;
    for (int row = screenRows; row >= 1 && lastUsed == 0; --row) {
        for (int c = 1; c <= screenColumns; ++c) {
            const uint8_t* cell = CellOf(view, c, row);
            bool blank = (cell[0] == 0x00 || cell[0] == 0x20) && (cell[1] & 0x70) == 0;
            if (!blank) {
                lastUsed = row;
                break;
            }
        }
    }
    int target = view.cursorRow > lastUsed + 1 ? view.cursorRow : lastUsed + 1;
    Put(terminal.sgr0);
    Put(terminal.cnorm);
    Put(terminal.rmkx);
    if (target > terminal.visibleRows) {
        PutCup(terminal.visibleRows, 1);
        Put("\r\n", 2);
    } else {
        PutCup(target, 1);
    }
    Flush();

    tcsetattr(terminal.fd, TCSADRAIN, &terminal.saved);
    if (terminal.ownFd) close(terminal.fd);
    terminal.open = false;
    terminal.fd = -1;
    keyTable = KeyTable{};
}

void TerminalEmergencyRestore() {
    if (!terminal.open) return;
    ssize_t ignored = write(terminal.fd, terminal.emergency, terminal.emergencyLength);
    (void)ignored;
    tcsetattr(terminal.fd, TCSANOW, &terminal.saved);
}
