#include "platform/pc.h"

#include <cstring>
#include <initializer_list>

#include "platform/console.h"
#include "platform/machine.h"

// Video memory and the BIOS data area live in console.cpp and clock.cpp; this file maps
// segment:offset onto them and keeps the port bus.
uint8_t* VideoMemoryFor(uint16_t segment);  // console.cpp: 4000 bytes, or nullptr
uint8_t* BiosDataArea();                    // console.cpp: 256 bytes at 0040:0000
void RefreshTickWord();                     // clock.cpp: 0040:006C from the clock

namespace {

constexpr uint32_t videoBytes = 4000;

struct PortRange {
    uint16_t first = 0;
    uint16_t last = 0;
    PortReader reader = nullptr;
    PortWriter writer = nullptr;
};

struct Bus {
    PortRange ranges[16];
    int count = 0;
    PortTrace trace = nullptr;
};
Bus bus;

uint8_t* Locate(uint16_t segment, uint16_t offset, uint32_t length) {
    uint32_t linear = (static_cast<uint32_t>(segment) << 4) + offset;
    if (linear >= 0x400 && linear + length <= 0x500) {
        if (linear <= 0x46C + 1 && linear + length > 0x46C) RefreshTickWord();
        return BiosDataArea() + (linear - 0x400);
    }
    for (uint16_t base : {colourVideoSegment, monoVideoSegment}) {
        uint32_t start = static_cast<uint32_t>(base) << 4;
        if (linear >= start && linear + length <= start + videoBytes) {
            uint8_t* video = VideoMemoryFor(base);
            return video == nullptr ? nullptr : video + (linear - start);
        }
    }
    return nullptr;
}

const PortRange* Find(uint16_t port) {
    for (int i = 0; i < bus.count; ++i) {
        if (port >= bus.ranges[i].first && port <= bus.ranges[i].last) return &bus.ranges[i];
    }
    return nullptr;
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

uint8_t PortIn(uint16_t port) {
    InterruptPoint(false);
    const PortRange* range = Find(port);
    uint8_t value = range == nullptr || range->reader == nullptr ? 0xFF : range->reader(port);
    if (bus.trace != nullptr) bus.trace(port, value, false);
    return value;
}

void SetPortTrace(PortTrace trace) { bus.trace = trace; }

void PortOut(uint16_t port, uint8_t value) {
    NoteActivity();
    InterruptPoint(false);
    if (bus.trace != nullptr) bus.trace(port, value, true);
    const PortRange* range = Find(port);
    if (range != nullptr && range->writer != nullptr) range->writer(port, value);
}

void MapPorts(uint16_t first, uint16_t last, PortReader reader, PortWriter writer) {
    UnmapPorts(first, last);
    if (bus.count < static_cast<int>(sizeof bus.ranges / sizeof bus.ranges[0])) {
        bus.ranges[bus.count++] = PortRange{first, last, reader, writer};
    }
}

void UnmapPorts(uint16_t first, uint16_t last) {
    int kept = 0;
    for (int i = 0; i < bus.count; ++i) {
        if (bus.ranges[i].first == first && bus.ranges[i].last == last) continue;
        bus.ranges[kept++] = bus.ranges[i];
    }
    bus.count = kept;
}
