#include "platform/pc.h"

#include "platform/machine.h"
#include "platform/model/clock.h"
#include "platform/model/console.h"

namespace {

uint8_t* Locate(uint16_t segment, uint16_t offset, uint32_t length) {
    // The tick count is not counted up by a timer interrupt: it follows from the clock,
    // and is brought up to date whenever the door reads it.
    if (ReachesTickWord(segment, offset, length)) RefreshTickWord();
    return BusMemory(segment, offset, length);
}

}  // namespace

uint8_t PeekByte(uint16_t segment, uint16_t offset) {
    const uint8_t* p = Locate(segment, offset, 1);
    return p == nullptr ? 0xFF : *p;
}

uint16_t PeekWord(uint16_t segment, uint16_t offset) {
    return static_cast<uint16_t>(PeekByte(segment, offset) |
                                 PeekByte(segment, static_cast<uint16_t>(offset + 1)) << 8);
}

void PokeByte(uint16_t segment, uint16_t offset, uint8_t value) {
    uint8_t* p = Locate(segment, offset, 1);
    if (p != nullptr) *p = value;
    if (segment == colourVideoSegment || segment == monoVideoSegment) {
        ConsoleTouchAll();  // a direct write: the renderer cannot know which row
    }
}

uint8_t* MemoryAt(uint16_t segment, uint16_t offset, uint32_t length) {
    return Locate(segment, offset, length);
}
