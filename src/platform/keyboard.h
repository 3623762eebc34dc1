// The BIOS keyboard as the door calls it: key waiting, a key read, a line read.
#pragma once

#include "platform/model/keyboard.h"
#include "platform/text.h"

// --- what the door calls (each is an interrupt point) --------------------------------------
bool KeyPressed();
// A key's character, or 0 and then, at the next call, its scan code. Waits for a key.
char ReadKey();
// One line typed at the keyboard, echoed on the console, Backspace taking back a byte;
// Enter ends it (and moves to the next line). At most 255 bytes are kept. Ctrl-C ends the
// program (exit code 0), as DOS's line read did.
void ReadLine(Text& line);
