// The status line on the local console's rows 24 and 25, and the local cursor's shape.
#pragma once

#include <cstdint>

// The status line holds the screen's rows 24 and 25; rows 1 to 23 are the window that
// everything else is written into.
constexpr int statusTopRow = 24;
constexpr int callerWindowRows = statusTopRow - 1;

// True: the help page of the sysop's keys instead of the caller's data.
extern bool helpMode;
// The cursor's start line (high byte) and end line (low byte); -1 until first read.
extern int32_t cursorShape;

// Draws the status area on the local console only; with `clear` both rows are blanked first.
void DrawStatusLine(bool clear);
void HideCursor();
void ShowCursor();

// Tests: the normal page, the shape not yet read.
void ResetStatusLine();
