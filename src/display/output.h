// Dual output: every text to the local console (through the emulator) and, when a caller
// is connected, to the serial port; colours as ANSI SGR sequences.
#pragma once

#include <cstdint>

#include "display/sgr.h"  // the colour sequences SetColor sends
#include "platform/text.h"

void Print(const Text& text);
// Print, then CR LF written in light grey on black, then the colour sent again.
void PrintLine(const Text& text);
// The caller's bell when one is connected, else the local speaker; never both.
void Bell();
// Nothing at all without ANSI.
void SetColor(uint16_t foreground, uint16_t background);
uint16_t ForegroundColor();
// 8 to 15 when the blink bit is set.
uint16_t BackgroundColor();
// Clears both screens, the caller's cursor sent home too, and draws the status line again.
void ClearScreen();
// Column first, sent row first, as ANSI wants it. Nothing without ANSI.
void GotoXY(uint16_t column, uint16_t row);
