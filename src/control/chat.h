// The sysop's chat with the caller: the split layout for an ANSI caller, the line layout
// otherwise, until the sysop presses ESC (or the sysop's keyboard goes: a console that detaches
// ends the chat as ESC does).
#pragma once

#include "platform/text.h"

// True from the first step of Chat until it ends; F10 does nothing meanwhile.
extern bool chatActive;

// The whole chat, from the screen copy to the repaint of the screen it interrupted.
void Chat();
// Split layout, at column 80: erases the unfinished last word of `line` (cells 1 to 79 of
// the full row) and hands it back in `carry` with `character` after it.
void WrapWord(const Text& line, Text& carry, char character);
// Split layout, a half full: its last four lines back at its top in `colour` (15, the
// sysop's, or 11, the caller's), the rest of the half cleared.
void ScrollChatHalf(uint16_t colour);
// Line layout: prints `character`, first carrying the unfinished word to a new line when
// the cursor stands in column 80.
void ChatPutChar(char character);

// Tests: back to the start, no chat running.
void ResetChat();
