// The local text console: an 80x25 video memory, a window, an attribute, the cursor and
// its shape, and the CGA ports, as the door's console library and the video BIOS gave them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/text.h"

constexpr int screenColumns = 80;
constexpr int screenRows = 25;
constexpr uint16_t defaultColourCursor = 0x0607;
constexpr uint16_t defaultMonoCursor = 0x0B0C;
constexpr uint16_t cursorHiddenBit = 0x2000;  // bit 5 of the start line
constexpr uint16_t cgaStatusPort = 0x3DA;     // bit 08h: vertical retrace
constexpr uint16_t cgaModePort = 0x3D8;       // bit 08h: video signal on
constexpr uint8_t cgaRetrace = 0x08;
constexpr uint8_t cgaVideoEnable = 0x08;

// The attribute every character written takes (background * 16 + foreground, bit 7 blink).
extern uint8_t consoleAttribute;
// Snow checking, the console library's flag: the door clears it as it starts and nothing sets
// it, so no screen copy ever blanks the display.
extern bool snowCheck;

// Brings the console to its start: blank video memory in 07h on the bus, full window,
// cursor 1,1, colour or monochrome video mode and the matching BIOS bytes; headless.
void ConsoleReset(bool mono);
bool ConsoleIsMono();
// Whether a terminal shows the console: the machine says so as it opens or loses one.
void SetConsoleShown(bool shown);
bool ConsoleShown();

// --- the window and the cursor (positions are 1-based, relative to the window) -------
// Screen coordinates; an invalid window is ignored. The cursor goes to 1,1 of it.
void ConsoleWindow(int x1, int y1, int x2, int y2);
void ConsoleClear();
void ConsoleClearEol();
// A target outside the window is ignored: the cursor stays (no clamping).
void ConsoleGotoXY(int column, int row);
int ConsoleWhereX();
int ConsoleWhereY();

// --- writing -------------------------------------------------------------------------------
// One byte, as the console's teletype output treats it: CR, LF, BS and BEL act; every
// other byte is a glyph of code page 437. Past column 80 the cursor wraps; past the
// window's last row the window scrolls up.
void ConsoleWrite(uint8_t byte);
// Every byte as ConsoleWrite takes it, in order; a stretch of glyphs costs as one.
void ConsoleWriteRun(const char* bytes, std::size_t count);
// The glyphs at the front of `bytes`, up to the first control byte (below 20h, or 7Fh) or
// `count`, as ConsoleWrite would write them one by one; returns how many it wrote. Every
// byte ConsoleWrite acts on is a control byte, and so is every byte the emulator acts on.
std::size_t ConsoleWriteGlyphs(const char* bytes, std::size_t count);
void ConsoleWriteText(const Text& text);
// Text written straight into the window at the cursor, without wrapping or scrolling:
// what passes the window's right edge is cut. The cursor ends after the text.
void ConsolePutText(const Text& text);
// A line for the sysop (start-up reports): written with attribute 07h and a line end,
// and also on standard error when no terminal shows the console.
void ConsoleReport(const char* line);
// A line the console shows (a start-up error) for whoever started the door when no terminal
// shows the console: on the error output, in its readable form.
void ConsoleErrorLine(const Text& line);
// A warning for whoever started the door (an argument it ignores), in its readable form, as
// every report for them goes (platform/host/report.h): on the error output, held while a
// terminal shows the console and written once it is given back, and to the system log.
void ConsoleWarning(const Text& line);
// The readable form of a console line, for a log or a terminal that is not the console's:
// BEL bytes dropped, the square bullet as "*", every other control byte as "?" (nothing in it
// can act on the terminal that shows it); bytes from 80h on pass, so a path stays as typed.
Text ReadableLine(const Text& line);

// --- the video BIOS (interrupt 10h) ----------------------------------------------------
// Function 03h: the cursor's start line (high byte) and end line (low byte).
uint16_t BiosReadCursorShape();
// Function 01h.
void BiosSetCursorShape(uint16_t shape);

// --- what the renderer needs ----------------------------------------------------------------
struct ConsoleView {
    const uint8_t* cells = nullptr;  // 25 rows of 80 cells, character then attribute
    int cursorColumn = 1;            // screen coordinates, 1-based
    int cursorRow = 1;
    uint16_t cursorShape = defaultColourCursor;
    bool videoOn = true;     // false while port 3D8h has the video signal off
    uint32_t dirtyRows = 0;  // bit r-1 set when row r changed since the last TakeConsoleChanges
    bool bellPending = false;
    uint32_t bells = 0;  // every BEL since the console was reset
};
ConsoleView ConsoleState();
// Returns the rows changed since the last call and forgets them (and the pending bell).
uint32_t TakeConsoleChanges(bool& bell);
// Marks every row changed (the terminal needs a full redraw).
void ConsoleTouchAll();
