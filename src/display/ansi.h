// The local ANSI emulator: the sysop's screen acts on the sequences the caller receives.
#pragma once

#include <cstdint>

#include "platform/text.h"

// Every byte of the text, in order, through EmulateChar.
void LocalWrite(const Text& text);
// The colour as the SGR sequence the caller gets, fed to the emulator.
void LocalSetColor(uint16_t foreground, uint16_t background);
// The cursor move `sequence` (ESC "[" row ";" column "H", as GotoXY makes it for the 16-bit
// `column` and `row`) fed to the emulator.
void LocalGotoXY(uint16_t column, uint16_t row, const Text& sequence);
// One step of the emulator's state machine.
void EmulateChar(uint8_t c);
// The decimal digits at the front of `text` from `position` on, in 16-bit arithmetic
// that wraps; no digits give 0. `position` ends after the digits.
uint16_t TakeNumber(const Text& text, std::size_t& position);

// Tests: no sequence pending, the saved position at 1,1.
void ResetEmulator();
