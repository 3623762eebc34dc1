#include "display/output.h"

#include "display/ansi.h"
#include "door/caller.h"
#include "link/serial.h"
#include "display/status.h"
#include "platform/colours.h"
#include "platform/console.h"

namespace {

bool Remote() {
    return callerInfo.baudRate != 0;
}

const Text& LineEnd() {
    static const Text crLf = MakeText("\r\n");
    return crLf;
}

}  // namespace

void Print(const Text& text) {
    LocalWrite(text);
    if (Remote()) SendText(text);
}

void PrintLine(const Text& text) {
    Print(text);
    uint8_t remembered = consoleAttribute;
    SetColor(7, 0);
    LocalWrite(LineEnd());
    if (Remote()) SendText(LineEnd());
    SetColor(remembered & 15, remembered >> 4);
}

void Bell() {
    static const Text bel = MakeText("\a");
    if (Remote()) {
        SendText(bel);
    } else {
        LocalWrite(bel);
    }
}

void SetColor(uint16_t foreground, uint16_t background) {
    if (!callerInfo.ansi) return;
    LocalSetColor(foreground, background);
    if (Remote()) SendText(AnsiColorSequence(static_cast<uint16_t>(background * 16 + foreground)));
}

uint16_t ForegroundColor() {
    return consoleAttribute & 15;
}
uint16_t BackgroundColor() {
    return consoleAttribute >> 4;
}

void ClearScreen() {
    static const Text ansiClear = MakeText("\x1B[2J");
    static const Text formFeed = MakeText("\f");
    Print(callerInfo.ansi ? ansiClear : formFeed);
    DrawStatusLine(false);
}

void GotoXY(uint16_t column, uint16_t row) {
    if (!callerInfo.ansi) return;
    Text t = MakeText("\x1B[");
    Append(t, NumberText(row));
    Append(t, ';');
    Append(t, NumberText(column));
    Append(t, 'H');
    Print(t);
}

Text AnsiColorSequence(uint16_t attribute) {
    Text t = MakeText("\x1B[0");
    if ((attribute & attributeBlink) != 0) Append(t, ";5");
    if ((attribute & attributeBright) != 0) Append(t, ";1");
    Append(t, ";3");
    Append(t, static_cast<char>('0' + ansiColourOf[attribute & 7]));
    Append(t, ";4");
    Append(t, static_cast<char>('0' + ansiColourOf[(attribute >> 4) & 7]));
    Append(t, 'm');
    return t;
}
