#include "platform/keyboard.h"

#include "platform/console.h"
#include "platform/halt.h"
#include "platform/machine.h"

namespace {

constexpr int bufferSize = 256;

struct Key {
    char character;
    uint8_t scan;
};

struct Keyboard {
    Key keys[bufferSize] = {};
    int head = 0;
    int tail = 0;
    bool scanPending = false;  // ReadKey gave 0; the next call gives this scan code
    uint8_t pendingScan = 0;
    bool ended = false;
};
Keyboard keyboard;

bool BufferEmpty() {
    return keyboard.head == keyboard.tail;
}

// Waits for a key; a keyboard without a source left ends the program rather than hang.
Key NextKey() {
    for (;;) {
        InterruptPoint(false);
        if (!BufferEmpty()) break;
        if (keyboard.ended) Halt(0);
        InterruptPoint(true);
    }
    Key key = keyboard.keys[keyboard.head];
    keyboard.head = (keyboard.head + 1) % bufferSize;
    return key;
}

}  // namespace

uint8_t AltLetterScan(char letter) {
    // The scan codes of the letter keys, in the keyboard's rows.
    static constexpr uint8_t scans[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                          0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                          0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    if (letter >= 'a' && letter <= 'z') return scans[letter - 'a'];
    if (letter >= 'A' && letter <= 'Z') return scans[letter - 'A'];
    return 0;
}

bool KeyPressed() {
    if (keyboard.scanPending) return true;
    InterruptPoint(false);
    if (!BufferEmpty()) return true;
    InterruptPoint(true);
    return !BufferEmpty();
}

char ReadKey() {
    if (keyboard.scanPending) {
        keyboard.scanPending = false;
        return static_cast<char>(keyboard.pendingScan);
    }
    Key key = NextKey();
    if (key.character == 0) {
        keyboard.scanPending = true;
        keyboard.pendingScan = key.scan;
    }
    return key.character;
}

void ReadLine(Text& line) {
    line = Text{};
    for (;;) {
        Key key = NextKey();
        if (key.character == 0) continue;  // extended keys have no place in a line
        auto c = static_cast<uint8_t>(key.character);
        if (c == '\r') break;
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

void PushKey(char character, uint8_t scan) {
    int next = (keyboard.tail + 1) % bufferSize;
    if (next == keyboard.head) return;  // full: the BIOS beeped and dropped it too
    keyboard.keys[keyboard.tail] = Key{character, scan};
    keyboard.tail = next;
    NoteActivity();
}

int KeyboardRoom() {
    int used = (keyboard.tail - keyboard.head + bufferSize) % bufferSize;
    return bufferSize - 1 - used;
}

void PushKeys(std::string_view characters) {
    for (char c : characters) PushKey(c, 0);
}

void ClearKeyboard() {
    keyboard = Keyboard{};
}
void SetKeyboardEnded(bool ended) {
    keyboard.ended = ended;
}
bool KeyboardEnded() {
    return keyboard.ended;
}
