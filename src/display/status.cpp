/*
 * Draws the two status rows beneath the caller's window and controls the local cursor's shape.
 * DrawStatusLine switches the console to the status window, lets helpMode choose the page, then
 * puts back the window, position and colour it found. Both pages write through Put, which takes
 * screen coordinates. The cursor shape is read once, before the first hiding, and ShowCursor sets
 * it again from there.
 */
#include "display/status.h"

#include "door/caller.h"
#include "door/calltime.h"
#include "platform/console.h"

bool helpMode = false;
int32_t cursorShape = -1;

namespace {

constexpr uint8_t statusAttribute = 0x70;  // black on light grey
constexpr uint16_t hiddenCursor = cursorHiddenBit;

// Writes straight into the status window at a screen column and row. Nothing wraps or
// scrolls: a number that grows past column 80 is cut there, and the two rows never move.
void Put(int column, int row, const Text& text) {
    // The console counts rows from the window's top, so screen rows 24 and 25 become 1 and 2. A
    // centred text too long for its place can give a column below 1, and then starts at column 1.
    ConsoleGotoXY(column < 1 ? 1 : column, row - statusTopRow + 1);
    ConsolePutText(text);
}

void Put(int column, int row, std::string_view text) {
    Put(column, row, MakeText(text));
}

void NormalPage() {
    const CallerInfo& c = callerInfo;
    // Read once, so that the time on and the time left agree even if a minute passes while
    // drawing.
    int16_t timeOn = TimeOn();
    Text name = c.userName;
    Append(name, ' ');
    Put(2, 24, name);
    // Centred around column 40: a title of 20 characters starts at column 30.
    Put(40 - c.doorTitle.length / 2, 24, c.doorTitle);
    Text on = MakeText("Time On  : ");
    Append(on, NumberText(timeOn, 3));
    Put(66, 24, on);

    Text security = MakeText("Security Level: ");
    Append(security, NumberText(c.securityLevel));
    Put(2, 25, security);
    Put(33, 25, "[HOME] For Help");
    Text speed;
    if (!RemoteCaller()) {
        speed = MakeText("(LOCAL)");
    } else {
        speed = MakeText("(");
        Append(speed, NumberText(c.baudRate));
        Append(speed, ')');
    }
    Put(55 - speed.length / 2, 25, speed);
    Text left = MakeText("Time Left :");
    // The allowance less the time used: 60 minutes with 12 gone shows 48.
    Append(left, NumberText(c.minutesLeft - timeOn, 3));
    Put(66, 25, left);
}

void HelpPage() {
    Put(2, 24, "[F6] Take 5 Minutes");
    Put(30, 24, "[ALT]+[D] Drop To DOS");
    Put(65, 24, "[F9] Quit Door");
    Put(2, 25, "[F7] Give 5 Minutes");
    Put(30, 25, "[F10] Chat Mode");
}

void ReadShapeOnce() {
    // A later read could return the hidden shape, and ShowCursor would then leave the cursor
    // invisible.
    if (cursorShape == -1) cursorShape = BiosReadCursorShape();
}

}  // namespace

void DrawStatusLine(bool clear) {
    HideCursor();
    // Position and colour are taken before the window changes, as the position counts within the
    // caller's window.
    int column = ConsoleWhereX();
    int row = ConsoleWhereY();
    uint8_t attribute = consoleAttribute;
    ConsoleWindow(1, statusTopRow, screenColumns, screenRows);
    consoleAttribute = statusAttribute;
    // The pages use different columns, so a switch between them needs the clear, or parts of the
    // old page would remain.
    if (clear) ConsoleClear();
    if (helpMode) {
        HelpPage();
    } else {
        NormalPage();
    }
    ConsoleWindow(1, 1, screenColumns, callerWindowRows);
    ConsoleGotoXY(column, row);
    // Text printed next takes its colour from this attribute, so the status colours must not stay
    // in it.
    consoleAttribute = attribute;
    ShowCursor();
}

void HideCursor() {
    ReadShapeOnce();
    BiosSetCursorShape(hiddenCursor);
}

void ShowCursor() {
    ReadShapeOnce();
    BiosSetCursorShape(static_cast<uint16_t>(cursorShape));
}

void ResetStatusLine() {
    helpMode = false;
    cursorShape = -1;
}
