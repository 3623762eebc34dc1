#include "platform/sysop/terminfo.h"

#include <cstring>

#include "platform/colours.h"
#include "platform/model/keyboard.h"
#include "platform/text.h"

// Last: terminfo defines a macro for every capability name (lines, columns, bell ...).
#include <term.h>
#undef lines
#undef columns
#undef bell

// Terminfo is asked here, once, while the terminal opens, and never again: its formatter
// keeps caches on the heap, and nothing may allocate after start-up. So every string that
// takes parameters is formatted now for every value drawing will give it.

namespace {

constexpr uint8_t esc = 0x1B;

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

void AppendBytes(char* buffer, std::size_t& length, std::size_t capacity, const char* s,
                 std::size_t n) {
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

// Each sequence starts from sgr0, so it sets its attribute whatever the terminal showed.
void BuildColours(bool loaded, TerminalStrings& strings) {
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
        // A terminal of 8 colours shows the bright half as bold.
        int ansiFg = ansiColourOf[fg & 7] + (brightColours && fg >= 8 ? 8 : 0);
        int ansiBg = ansiColourOf[bg];
        char raw[2 * sgrLimit];
        std::size_t n = 0;
        AppendBytes(raw, n, sizeof raw, strings.sgr0.text, strings.sgr0.length);
        if (fg >= 8 && !brightColours) AppendBytes(raw, n, sizeof raw, bold.text, bold.length);
        if ((attribute & 0x80) != 0) AppendBytes(raw, n, sizeof raw, blink.text, blink.length);
        char piece[capLimit];
        std::size_t p = setaf != nullptr ? Parameterised(setaf, ansiFg, 0, piece, sizeof piece) : 0;
        if (p == 0) p = AnsiColour(piece, '3', ansiFg & 7);
        AppendBytes(raw, n, sizeof raw, piece, p);
        p = setab != nullptr ? Parameterised(setab, ansiBg, 0, piece, sizeof piece) : 0;
        if (p == 0) p = AnsiColour(piece, '4', ansiBg);
        AppendBytes(raw, n, sizeof raw, piece, p);
        std::size_t merged = MergeSgr(raw, n, strings.sgr[attribute], sgrLimit);
        if (merged == 0) {
            // Terminfo's parts do not fit: the plain ANSI form always does.
            n = 0;
            AppendBytes(raw, n, sizeof raw, "\x1b[0m", 4);
            if (fg >= 8) AppendBytes(raw, n, sizeof raw, "\x1b[1m", 4);
            if ((attribute & 0x80) != 0) AppendBytes(raw, n, sizeof raw, "\x1b[5m", 4);
            n += AnsiColour(raw + n, '3', ansiFg & 7);
            n += AnsiColour(raw + n, '4', ansiBg);
            merged = MergeSgr(raw, n, strings.sgr[attribute], sgrLimit);
        }
        strings.sgrLength[attribute] = static_cast<uint8_t>(merged);
    }
    char raw[2 * sgrLimit];
    std::size_t n = 0;
    AppendBytes(raw, n, sizeof raw, strings.sgr0.text, strings.sgr0.length);
    AppendBytes(raw, n, sizeof raw, rev.text, rev.length);
    strings.noticeSgrLength = static_cast<uint8_t>(MergeSgr(raw, n, strings.noticeSgr, sgrLimit));
}

// Every cursor position on the 80x25 screen, formatted once: terminfo's formatter is not
// for the drawing path (it keeps caches on the heap). Terminfo counts from 0, ANSI from 1.
void BuildCursorMoves(bool loaded, TerminalStrings& strings) {
    const char* cup = TerminfoString(loaded, "cup");
    std::size_t used = 0;
    for (int r = 0; r < screenRows; ++r) {
        for (int c = 0; c < screenColumns; ++c) {
            char move[capLimit];
            std::size_t n = Parameterised(cup, r, c, move, sizeof move);
            if (n == 0) n = AnsiCup(move, r + 1, c + 1);
            if (used + n > sizeof strings.cupPool) {
                strings.cupLength[r][c] = 0;
                continue;
            }
            std::memcpy(strings.cupPool + used, move, n);
            strings.cupOffset[r][c] = static_cast<uint16_t>(used);
            strings.cupLength[r][c] = static_cast<uint8_t>(n);
            used += n;
        }
    }
}

void BuildKeyTable(bool loaded, KeyTable& table) {
    struct Named {
        const char* name = nullptr;
        uint8_t scan = 0;
    };
    static constexpr Named names[] = {
        {"kf1", scanF1},   {"kf2", 0x3C},       {"kf3", 0x3D},       {"kf4", 0x3E},
        {"kf5", 0x3F},     {"kf6", scanF6},     {"kf7", scanF7},     {"kf8", 0x42},
        {"kf9", scanF9},   {"kf10", scanF10},   {"khome", scanHome}, {"kend", scanEnd},
        {"kpp", scanPgUp}, {"knp", scanPgDn},   {"kich1", scanIns},  {"kdch1", scanDel},
        {"kcuu1", scanUp}, {"kcud1", scanDown}, {"kcub1", scanLeft}, {"kcuf1", scanRight},
    };
    table = KeyTable{};
    for (const Named& named : names) {
        AddKeyString(table, TerminfoString(loaded, named.name), named.scan);
    }
}

}  // namespace

void LearnTerminalStrings(int fd, TerminalStrings& strings, const char* term) {
    int error = 0;
    bool loaded = setupterm(term, fd, &error) == 0 && error == 1;
    SetCap(strings.clear, TerminfoString(loaded, "clear"), "\x1b[H\x1b[2J");
    SetCap(strings.sgr0, TerminfoString(loaded, "sgr0"), "\x1b[0m");
    SetCap(strings.civis, TerminfoString(loaded, "civis"), "\x1b[?25l");
    SetCap(strings.cnorm, TerminfoString(loaded, "cnorm"), "\x1b[?25h");
    SetCap(strings.cvvis, TerminfoString(loaded, "cvvis"), strings.cnorm.text);
    SetCap(strings.smkx, TerminfoString(loaded, "smkx"), "");
    SetCap(strings.rmkx, TerminfoString(loaded, "rmkx"), "");
    strings.lastColumnScrolls = loaded && tigetflag("am") > 0 && tigetflag("xenl") <= 0;
    BuildColours(loaded, strings);
    BuildCursorMoves(loaded, strings);
    BuildKeyTable(loaded, strings.keys);
    // What we need is copied out; terminfo's own copy of the entry goes now.
    if (loaded) del_curterm(cur_term);

    std::size_t n = 0;
    AppendBytes(strings.emergency, n, sizeof strings.emergency, strings.sgr0.text,
                strings.sgr0.length);
    AppendBytes(strings.emergency, n, sizeof strings.emergency, strings.cnorm.text,
                strings.cnorm.length);
    AppendBytes(strings.emergency, n, sizeof strings.emergency, strings.rmkx.text,
                strings.rmkx.length);
    strings.emergencyLength = n;
}

std::size_t AnsiCup(char* out, int row, int column) {
    std::size_t n = 0;
    out[n++] = static_cast<char>(esc);
    out[n++] = '[';
    Text number = NumberText(row);
    std::memcpy(out + n, number.data, number.length);
    n += number.length;
    out[n++] = ';';
    number = NumberText(column);
    std::memcpy(out + n, number.data, number.length);
    n += number.length;
    out[n++] = 'H';
    return n;
}
