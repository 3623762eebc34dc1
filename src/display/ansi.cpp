#include "display/ansi.h"

#include <array>

#include "display/sgr.h"
#include "platform/colours.h"
#include "platform/console.h"

namespace {

constexpr uint8_t esc = 0x1B;

enum class EmulatorState { Idle, Escape, Bracket, Parameters };

struct Emulator {
    Text escapeBuffer;  // the sequence so far: its content is the state
    int savedRow = 1;
    int savedColumn = 1;
};
Emulator emulator;

EmulatorState State() {
    switch (emulator.escapeBuffer.length) {
        case 0:
            return EmulatorState::Idle;
        case 1:
            return EmulatorState::Escape;
        case 2:
            return EmulatorState::Bracket;
        default:
            return EmulatorState::Parameters;
    }
}

bool IsDigit(uint8_t c) {
    return c >= '0' && c <= '9';
}

// A move outside the window is ignored by the console: the cursor stays.
void MoveTo(int column, int row) {
    ConsoleGotoXY(column, row);
}

// ANSI colour index -> PC colour index: the colour map read backwards (red is 1 in the ANSI
// order, blue in the PC's).
constexpr std::array<uint8_t, 8> pcColourOf = [] {
    std::array<uint8_t, 8> map{};
    for (uint8_t pc = 0; pc < 8; ++pc) map[ansiColourOf[pc]] = pc;
    return map;
}();

constexpr uint8_t foregroundColourBits = 0x07;
constexpr uint8_t backgroundColourBits = 0x70;

// SGR values on the attribute.
void ApplySgr(uint16_t value) {
    uint8_t a = consoleAttribute;
    if (value == 0) {
        a = defaultAttribute;
    } else if (value == 1) {
        a |= attributeBright;
    } else if (value == 5) {
        a |= attributeBlink;
    } else if (value >= 30 && value <= 37) {
        a = static_cast<uint8_t>((a & ~foregroundColourBits) | pcColourOf[value - 30]);
    } else if (value >= 40 && value <= 47) {
        a = static_cast<uint8_t>((a & ~backgroundColourBits) | pcColourOf[value - 40] << 4);
    }
    consoleAttribute = a;
}

// The sequence in the buffer ended with the final `c`: act on its parameters.
void ActOnFinal(uint8_t c) {
    const Text& p = emulator.escapeBuffer;
    std::size_t at = 2;  // after ESC and "["
    auto next = [&]() -> int { return at < p.length ? static_cast<uint8_t>(p[at]) : -1; };
    switch (c) {
        case 'H':  // CUP - cursor position: row first, then column
        case 'F': {
            int row = static_cast<int16_t>(TakeNumber(p, at));
            if (next() != ';') {
                MoveTo(1, row);
                break;
            }
            ++at;
            if (next() < 0 || !IsDigit(static_cast<uint8_t>(next()))) break;
            int column = static_cast<int16_t>(TakeNumber(p, at));
            MoveTo(column, row);
            break;
        }
        case 'A':  // CUU - cursor up
            MoveTo(ConsoleWhereX(), ConsoleWhereY() - static_cast<int16_t>(TakeNumber(p, at)));
            break;
        case 'B':  // CUD - cursor down
            MoveTo(ConsoleWhereX(), ConsoleWhereY() + static_cast<int16_t>(TakeNumber(p, at)));
            break;
        case 'C':  // CUF - cursor forward
            MoveTo(ConsoleWhereX() + static_cast<int16_t>(TakeNumber(p, at)), ConsoleWhereY());
            break;
        case 'D':  // CUB - cursor back
            MoveTo(ConsoleWhereX() - static_cast<int16_t>(TakeNumber(p, at)), ConsoleWhereY());
            break;
        case 'J':  // ED - only the whole window (2) is erased
            if (TakeNumber(p, at) == 2) ConsoleClear();
            break;
        case 'm':  // SGR - an empty parameter reads as 0 and resets
            for (;;) {
                ApplySgr(TakeNumber(p, at));
                if (next() != ';') break;
                ++at;
            }
            break;
        default:  // any other final: the sequence is dropped unseen
            break;
    }
}

// The sequence without parameters (ESC "[" and the letter).
void ActOnBracket(uint8_t c) {
    switch (c) {
        case 's':  // SCP - save cursor position
            emulator.savedRow = ConsoleWhereY();
            emulator.savedColumn = ConsoleWhereX();
            break;
        case 'u':  // RCP - restore cursor position
            MoveTo(emulator.savedColumn, emulator.savedRow);
            break;
        case 'K':  // EL - erase to end of line
            ConsoleClearEol();
            break;
        case 'H':
        case 'F':
            MoveTo(1, 1);
            break;
        case 'A':
            MoveTo(ConsoleWhereX(), ConsoleWhereY() - 1);
            break;
        case 'B':
            MoveTo(ConsoleWhereX(), ConsoleWhereY() + 1);
            break;
        case 'C':
            MoveTo(ConsoleWhereX() + 1, ConsoleWhereY());
            break;
        case 'D':
            MoveTo(ConsoleWhereX() - 1, ConsoleWhereY());
            break;
        default:  // ";", "J", "m", ESC and the rest: the sequence is dropped
            break;
    }
}

void Idle(uint8_t c) {
    switch (c) {
        case esc:
            Append(emulator.escapeBuffer, static_cast<char>(esc));
            break;
        case 0x00:
            break;
        case 0x08:
        case 0x7F:
            if (ConsoleWhereX() > 1) {
                ConsoleWrite(0x08);
                ConsoleWrite(' ');
                ConsoleWrite(0x08);
            }
            break;
        case '\t':
            // Tab stops at columns 1, 9, ..., 73; from 73 on the blanks run to the
            // end of the row and the wrap carries the cursor to the next one.
            do ConsoleWrite(' ');
            while (ConsoleWhereX() % 8 != 1);
            break;
        case 0x0C:
            ConsoleClear();
            break;
        default:
            ConsoleWrite(c);
            break;
    }
}

}  // namespace

uint16_t TakeNumber(const Text& text, std::size_t& position) {
    uint16_t number = 0;
    while (position < text.length && IsDigit(static_cast<uint8_t>(text[position]))) {
        number = static_cast<uint16_t>(number * 10 + (text[position] - '0'));
        ++position;
    }
    return number;
}

void EmulateChar(uint8_t c) {
    Text& buffer = emulator.escapeBuffer;
    switch (State()) {
        case EmulatorState::Idle:
            Idle(c);
            return;
        case EmulatorState::Escape:
            if (c == '[') {
                Append(buffer, '[');
            } else if (c == esc) {
                ConsoleWrite(esc);  // the first ESC is shown; the new one is pending
            } else {
                ConsoleWrite(esc);
                ConsoleWrite(c);
                buffer = Text{};
            }
            return;
        case EmulatorState::Bracket:
            if (IsDigit(c)) {
                Append(buffer, static_cast<char>(c));
                return;
            }
            ActOnBracket(c);
            buffer = Text{};
            return;
        case EmulatorState::Parameters:
            if (IsDigit(c) || c == ';') {
                Append(buffer, static_cast<char>(c));  // a full buffer loses the byte
                return;
            }
            ActOnFinal(c);
            buffer = Text{};
            return;
    }
}

void LocalWrite(const Text& text) {
    std::size_t i = 0;
    while (i < text.length) {
        if (emulator.escapeBuffer.Empty()) {
            // Idle, the emulator hands every glyph to the console unchanged and stays idle:
            // the console takes those up to the next control byte at once.
            i += ConsoleWriteGlyphs(text.data + i, text.length - i);
            if (i == text.length) break;
        }
        EmulateChar(static_cast<uint8_t>(text[i++]));
    }
}

void LocalSetColor(uint16_t foreground, uint16_t background) {
    uint16_t attribute = ColourAttribute(foreground, background);
    if (!emulator.escapeBuffer.Empty()) {
        // A sequence is pending: the colour's bytes continue it, as they would on the wire.
        LocalWrite(AnsiColorSequence(attribute));
        return;
    }
    // From idle the sequence resets, then sets blink, bright and both colours, and leaves
    // the emulator idle: what it comes to is the attribute's own byte.
    consoleAttribute = static_cast<uint8_t>(attribute);
}

void LocalGotoXY(uint16_t column, uint16_t row, const Text& sequence) {
    if (!emulator.escapeBuffer.Empty()) {
        // A sequence is pending: the move's bytes continue it, as they would on the wire.
        LocalWrite(sequence);
        return;
    }
    // From idle the emulator reads both numbers in 16-bit arithmetic as signed, and moves
    // there: a move outside the window is ignored by the console.
    MoveTo(static_cast<int16_t>(column), static_cast<int16_t>(row));
}

void ResetEmulator() {
    emulator = Emulator{};
}
