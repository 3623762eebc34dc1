#include "platform/model/keyboard.h"

namespace {

constexpr int bufferSize = 256;

struct Keyboard {
    KeyStroke keys[bufferSize] = {};
    int head = 0;
    int tail = 0;
    bool scanHeld = false;
    uint8_t heldScan = 0;
    bool ended = false;
    uint32_t pushed = 0;
    uint32_t sourcesLost = 0;
};
Keyboard keyboard;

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

void PushKey(char character, uint8_t scan) {
    int next = (keyboard.tail + 1) % bufferSize;
    if (next == keyboard.head) return;  // full: the BIOS beeped and dropped it too
    keyboard.keys[keyboard.tail] = KeyStroke{character, scan};
    keyboard.tail = next;
    ++keyboard.pushed;
}

void PushKeys(std::string_view characters) {
    for (char c : characters) PushKey(c, 0);
}

int KeyboardRoom() {
    int used = (keyboard.tail - keyboard.head + bufferSize) % bufferSize;
    return bufferSize - 1 - used;
}

uint32_t KeysPushed() {
    return keyboard.pushed;
}

void ClearKeyboard() {
    uint32_t pushed = keyboard.pushed;
    uint32_t sourcesLost = keyboard.sourcesLost;
    keyboard = Keyboard{};
    keyboard.pushed = pushed;
    keyboard.sourcesLost = sourcesLost;
}

void SetKeyboardEnded(bool ended) {
    keyboard.ended = ended;
}
bool KeyboardEnded() {
    return keyboard.ended;
}

void LoseKeyboardSource() {
    keyboard.ended = true;
    ++keyboard.sourcesLost;
}

uint32_t KeyboardSourcesLost() {
    return keyboard.sourcesLost;
}

bool KeyInBuffer() {
    return keyboard.head != keyboard.tail;
}

KeyStroke TakeKey() {
    KeyStroke key = keyboard.keys[keyboard.head];
    keyboard.head = (keyboard.head + 1) % bufferSize;
    return key;
}

void HoldScan(uint8_t scan) {
    keyboard.scanHeld = true;
    keyboard.heldScan = scan;
}
bool ScanHeld() {
    return keyboard.scanHeld;
}
uint8_t TakeHeldScan() {
    keyboard.scanHeld = false;
    return keyboard.heldScan;
}
