#include "display/output.h"

#include "display/ansi.h"
#include "display/sgr.h"
#include "display/status.h"
#include "door/caller.h"
#include "link/serial.h"
#include "platform/console.h"

namespace {

const Text& LineEnd() {
    static const Text crLf = MakeText("\r\n");
    return crLf;
}

}  // namespace

void Print(const Text& text) {
    LocalWrite(text);
    if (RemoteCaller()) SendText(text);
}

void PrintLine(const Text& text) {
    Print(text);
    uint8_t remembered = consoleAttribute;
    SetColor(7, 0);
    LocalWrite(LineEnd());
    if (RemoteCaller()) SendText(LineEnd());
    SetColor(remembered & 15, remembered >> 4);
}

void Bell() {
    static const Text bel = MakeText("\a");
    if (RemoteCaller()) {
        SendText(bel);
    } else {
        LocalWrite(bel);
    }
}

void SetColor(uint16_t foreground, uint16_t background) {
    if (!callerInfo.ansi) return;
    LocalSetColor(foreground, background);
    if (RemoteCaller()) SendText(AnsiColorSequence(ColourAttribute(foreground, background)));
}

uint16_t ForegroundColor() {
    return consoleAttribute & 15;
}
uint16_t BackgroundColor() {
    return consoleAttribute >> 4;
}

void ClearScreen() {
    static const Text ansiClear = MakeText("\x1B[2J");
    // The emulator homes the cursor on a clear, as ANSI.SYS and BBS terminals do; today's
    // terminals leave it where it was, so the caller is sent the home position as well, and
    // every screen starts at the top on both sides.
    static const Text callerClear = MakeText("\x1B[2J\x1B[H");
    static const Text formFeed = MakeText("\f");
    if (!callerInfo.ansi) {
        Print(formFeed);
    } else {
        LocalWrite(ansiClear);
        if (RemoteCaller()) SendText(callerClear);
    }
    DrawStatusLine(false);
}

void GotoXY(uint16_t column, uint16_t row) {
    if (!callerInfo.ansi) return;
    // Built in place: the wall and the editor move the cursor for every line they draw.
    Text t;
    t.data[t.length++] = '\x1B';
    t.data[t.length++] = '[';
    AppendNumber(t, row);
    t.data[t.length++] = ';';
    AppendNumber(t, column);
    t.data[t.length++] = 'H';
    LocalGotoXY(column, row, t);
    if (RemoteCaller()) SendText(t);
}
