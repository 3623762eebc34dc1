#include "platform/pc.h"

#include "platform/machine.h"
#include "platform/model/clock.h"
#include "platform/model/console.h"
#include "platform/model/cpu.h"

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

void PortOutStringAtRounds(uint16_t port, const uint8_t* values, std::size_t count) {
    while (count > 0) {
        std::size_t n = 1;
        bool handsOn = port < decodedPorts && portShortcuts.passOnTo[port] != 0 &&
                       portShortcuts.quietWrite[port] == 0;
        if (handsOn && pointsBeforeRound > 1 && pointAttention == 0 && !PicHasRequests()) {
            // Each write counts its point down, and the round stays at the write it is due at.
            auto most = static_cast<std::size_t>(pointsBeforeRound - 1);
            n = count < most ? count : most;
            pointsBeforeRound -= static_cast<int>(n);
            pointActivity += n;
            portShortcuts.passOn[port](portShortcuts.passOnTo[port], values, n);
        } else {
            PortOut(port, *values);
        }
        values += n;
        count -= n;
    }
}
