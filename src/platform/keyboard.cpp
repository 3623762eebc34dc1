#include "platform/keyboard.h"

#include "platform/haltrequest.h"
#include "platform/machine.h"
#include "platform/model/console.h"

namespace {

constexpr uint8_t ctrlC = 0x03;

// Waits for a key; a keyboard without a source left ends the program rather than hang.
KeyStroke NextKey() {
    for (;;) {
        InterruptPoint(false);
        if (KeyInBuffer()) break;
        if (KeyboardEnded()) Halt(0);
        InterruptPoint(true);
    }
    return TakeKey();
}

}  // namespace

bool KeyPressed() {
    if (ScanHeld()) return true;
    InterruptPoint(false);
    if (KeyInBuffer()) return true;
    InterruptPoint(true);
    return KeyInBuffer();
}

char ReadKey() {
    if (ScanHeld()) return static_cast<char>(TakeHeldScan());
    KeyStroke key = NextKey();
    if (key.character == 0) HoldScan(key.scan);
    return key.character;
}

void ReadLine(Text& line) {
    line = Text{};
    for (;;) {
        KeyStroke key = NextKey();
        if (key.character == 0) continue;  // extended keys have no place in a line
        auto c = static_cast<uint8_t>(key.character);
        if (c == '\r') break;
        // As DOS's line read took Ctrl-C (and Ctrl-Break): the program ends, through its
        // exit procedure.
        if (c == ctrlC) Halt(0);
        if (c == 0x08) {
            if (line.length > 0) {
                --line.length;
                ConsoleWrite(0x08);
                ConsoleWrite(' ');
                ConsoleWrite(0x08);
            }
            continue;
        }
        if (c < 0x20 || line.length == textCapacity) continue;
        Append(line, static_cast<char>(c));
        ConsoleWrite(c);
    }
    ConsoleWrite('\r');
    ConsoleWrite('\n');
}
