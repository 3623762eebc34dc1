// What the sysop's terminal is sent, learnt from terminfo once when it opens: the strings
// that clear it, colour it, move and show its cursor, set its keypad, and the key strings
// it sends; the plain ANSI forms wherever terminfo has no entry or lacks a string.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/model/console.h"
#include "platform/sysop/keys.h"

constexpr std::size_t capLimit = 64;  // one terminfo string, padding stripped
constexpr std::size_t sgrLimit = 96;  // a whole attribute change, sequences merged
constexpr std::size_t cupPoolSize = std::size_t{32} * 1024;
// The longest CUP in its ANSI form: ESC [ row ; column H.
constexpr std::size_t ansiCupLimit = 32;

// One string, as it is written.
struct Cap {
    char text[capLimit] = {};
    uint8_t length = 0;
};

// Everything drawing needs, so that drawing never asks terminfo.
struct TerminalStrings {
    // Named as terminfo names them.
    Cap clear;
    Cap sgr0;
    Cap civis;  // cursor hidden
    Cap cnorm;  // cursor normal
    Cap cvvis;  // cursor very visible (the block shape)
    Cap smkx;   // keypad transmit on: the keys send the strings in `keys`
    Cap rmkx;
    bool lastColumnScrolls = false;  // auto margins without the deferred wrap

    // Attribute -> the one SGR sequence that sets it from any state; the notice's look.
    char sgr[256][sgrLimit] = {};
    uint8_t sgrLength[256] = {};
    char noticeSgr[sgrLimit] = {};
    uint8_t noticeSgrLength = 0;

    // The move to every cell of the 80x25 screen (1-based row r, column c at [r-1][c-1]);
    // length 0: not pooled, written in the ANSI form.
    char cupPool[cupPoolSize] = {};
    uint16_t cupOffset[screenRows][screenColumns] = {};
    uint8_t cupLength[screenRows][screenColumns] = {};

    // What a signal handler writes on the way out: attributes, cursor and keypad reset.
    char emergency[3 * capLimit] = {};
    std::size_t emergencyLength = 0;

    KeyTable keys;
};

// --- learning ----------------------------------------------------------------------------

// Learns the strings of the terminal type `term` names (nullptr: the one TERM names), for the
// terminal on `fd`.
void LearnTerminalStrings(int fd, TerminalStrings& strings, const char* term = nullptr);

// --- the ANSI forms ----------------------------------------------------------------------

// CUP in its ANSI form, 1-based (at most ansiCupLimit bytes); returns its length.
std::size_t AnsiCup(char* out, int row, int column);
