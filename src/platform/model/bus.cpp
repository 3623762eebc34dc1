#include "platform/model/bus.h"

namespace {

constexpr uint32_t biosDataStart = uint32_t{biosDataSegment} << 4;
constexpr uint32_t tickWordAt = biosDataStart + biosTickWord;

struct PortRange {
    uint16_t first = 0;
    uint16_t last = 0;
    PortReader reader = nullptr;
    PortWriter writer = nullptr;
};

constexpr int portRangeCapacity = 16;

struct Bus {
    uint8_t biosData[biosDataBytes] = {};
    uint32_t videoStart = 0;  // linear address of the mapped video memory
    uint8_t* video = nullptr;
    PortRange ranges[portRangeCapacity];
    int rangeCount = 0;
    PortTrace trace = nullptr;
    // The range the last access found: a driver talks to one device many times in a row.
    // Trusted only while no two ranges overlap, where the first that matches must answer.
    int lastFound = 0;
    bool overlapping = false;
};
Bus bus;

uint32_t Linear(uint16_t segment, uint16_t offset) {
    return (static_cast<uint32_t>(segment) << 4) + offset;
}

bool InBiosData(uint32_t linear, uint32_t length) {
    return linear >= biosDataStart && linear + length <= biosDataStart + biosDataBytes;
}

bool Holds(const PortRange& range, uint16_t port) {
    return port >= range.first && port <= range.last;
}

const PortRange* Find(uint16_t port) {
    if (!bus.overlapping && bus.lastFound < bus.rangeCount &&
        Holds(bus.ranges[bus.lastFound], port)) {
        return &bus.ranges[bus.lastFound];
    }
    for (int i = 0; i < bus.rangeCount; ++i) {
        if (Holds(bus.ranges[i], port)) {
            bus.lastFound = i;
            return &bus.ranges[i];
        }
    }
    return nullptr;
}

void NoteOverlaps() {
    bus.overlapping = false;
    for (int i = 0; i < bus.rangeCount; ++i) {
        for (int j = i + 1; j < bus.rangeCount; ++j) {
            const PortRange& a = bus.ranges[i];
            const PortRange& b = bus.ranges[j];
            if (a.first <= b.last && b.first <= a.last) bus.overlapping = true;
        }
    }
}

}  // namespace

uint8_t* BiosDataArea() {
    return bus.biosData;
}

void MapVideoMemory(uint16_t segment, uint8_t* memory) {
    bus.videoStart = Linear(segment, 0);
    bus.video = memory;
}

uint8_t* BusMemory(uint16_t segment, uint16_t offset, uint32_t length) {
    uint32_t linear = Linear(segment, offset);
    if (InBiosData(linear, length)) return bus.biosData + (linear - biosDataStart);
    if (bus.video != nullptr && linear >= bus.videoStart &&
        linear + length <= bus.videoStart + videoBytes) {
        return bus.video + (linear - bus.videoStart);
    }
    return nullptr;
}

bool ReachesTickWord(uint16_t segment, uint16_t offset, uint32_t length) {
    uint32_t linear = Linear(segment, offset);
    return InBiosData(linear, length) && linear <= tickWordAt + 1 && linear + length > tickWordAt;
}

void MapPorts(uint16_t first, uint16_t last, PortReader reader, PortWriter writer) {
    UnmapPorts(first, last);
    if (bus.rangeCount < portRangeCapacity) {
        bus.ranges[bus.rangeCount++] = PortRange{first, last, reader, writer};
    }
    NoteOverlaps();
}

void UnmapPorts(uint16_t first, uint16_t last) {
    int kept = 0;
    for (int i = 0; i < bus.rangeCount; ++i) {
        if (bus.ranges[i].first == first && bus.ranges[i].last == last) continue;
        bus.ranges[kept++] = bus.ranges[i];
    }
    bus.rangeCount = kept;
    NoteOverlaps();
}

uint8_t BusIn(uint16_t port) {
    const PortRange* range = Find(port);
    uint8_t value = range == nullptr || range->reader == nullptr ? 0xFF : range->reader(port);
    if (bus.trace != nullptr) bus.trace(port, value, false);
    return value;
}

void BusOut(uint16_t port, uint8_t value) {
    if (bus.trace != nullptr) bus.trace(port, value, true);
    const PortRange* range = Find(port);
    if (range != nullptr && range->writer != nullptr) range->writer(port, value);
}

void SetPortTrace(PortTrace trace) {
    bus.trace = trace;
}

void BusReset() {
    PortTrace trace = bus.trace;
    bus = Bus{};
    bus.trace = trace;
}
