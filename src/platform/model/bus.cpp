/*
 * Turns segment:offset addresses and port numbers into host memory and device callbacks. A memory
 * access is made linear, then matched against the BIOS data area and the one mapped video block. A
 * port access goes through a table, rebuilt by Decode whenever the map changes, to the range that
 * answers it. The inline BusIn and BusOut try the shortcuts first, so they call BusRead and
 * BusWrite just for accesses no shortcut took. All of this is plain global state without locks.
 */
#include "platform/model/bus.h"

namespace {

constexpr uint32_t biosDataStart = uint32_t{biosDataSegment} << 4;
// 400h + 6Ch = 46Ch, the same byte however a program splits it: 0040:006C and 0000:046C both reach
// it.
constexpr uint32_t tickWordAt = biosDataStart + biosTickWord;

struct PortRange {
    uint16_t first = 0;
    uint16_t last = 0;
    PortReader reader = nullptr;
    PortWriter writer = nullptr;
};

// Decode keeps an index plus one in a byte, so this must stay at 255 or below.
constexpr int portRangeCapacity = 16;

struct Bus {
    uint8_t biosData[biosDataBytes] = {};
    uint32_t videoStart = 0;  // linear address of the mapped video memory
    uint8_t* video = nullptr;
    PortRange ranges[portRangeCapacity];
    int rangeCount = 0;
    PortTrace trace = nullptr;
    // Per decoded port, the range that answers it plus one (0: none): the first mapped that
    // holds the port, as the search would find it.
    uint8_t answering[decodedPorts] = {};
};
Bus bus;

// Clearing the three marks is enough: the value and the function they guard stay behind, but are
// not used until a device holds the port again.
void DropShortcuts(uint16_t first, uint16_t last) {
    for (uint32_t port = first; port <= last && port < decodedPorts; ++port) {
        portShortcuts.readHeld[port] = false;
        portShortcuts.quietWrite[port] = 0;
        portShortcuts.passOnTo[port] = 0;
    }
}

uint32_t Linear(uint16_t segment, uint16_t offset) {
    return (static_cast<uint32_t>(segment) << 4) + offset;
}

// The whole access must lie inside; one that starts in the area and runs past its end does not
// count.
bool InBiosData(uint32_t linear, uint32_t length) {
    return linear >= biosDataStart && linear + length <= biosDataStart + biosDataBytes;
}

bool Holds(const PortRange& range, uint16_t port) {
    return port >= range.first && port <= range.last;
}

// A port of the decoded space is looked up in one step; one above (none is mapped on a PC)
// by a search.
const PortRange* Find(uint16_t port) {
    if (port < decodedPorts) {
        int answering = bus.answering[port];
        return answering == 0 ? nullptr : &bus.ranges[answering - 1];
    }
    for (int i = 0; i < bus.rangeCount; ++i) {
        if (Holds(bus.ranges[i], port)) return &bus.ranges[i];
    }
    return nullptr;
}

// After the map changed: the last range first, so that an earlier one holding the same port
// is the one left answering it.
void Decode() {
    for (uint8_t& answering : bus.answering) answering = 0;
    for (int i = bus.rangeCount - 1; i >= 0; --i) {
        const PortRange& r = bus.ranges[i];
        for (uint32_t port = r.first; port <= r.last && port < decodedPorts; ++port) {
            bus.answering[port] = static_cast<uint8_t>(i + 1);
        }
    }
}

}  // namespace

PortShortcuts portShortcuts;

// A trace sees every access: none is answered here while one is set.
void HoldPortRead(uint16_t port, uint8_t value) {
    if (port >= decodedPorts || bus.trace != nullptr) return;
    portShortcuts.readValue[port] = value;
    portShortcuts.readHeld[port] = true;
}

void DropPortRead(uint16_t port) {
    if (port < decodedPorts) portShortcuts.readHeld[port] = false;
}

void HoldQuietWrite(uint16_t port, uint8_t value) {
    if (port >= decodedPorts || bus.trace != nullptr) return;
    // Plus one, in 16 bits, so that 0 can mean none and FFh still fits, as 100h.
    portShortcuts.quietWrite[port] = static_cast<uint16_t>(value + 1);
}

void DropQuietWrite(uint16_t port) {
    if (port < decodedPorts) portShortcuts.quietWrite[port] = 0;
}

void HoldPassOn(uint16_t port, PortPassOn passOn, uint8_t to) {
    // Target 0 is refused because BusOut takes a zero in passOnTo for no pass-on.
    if (port >= decodedPorts || bus.trace != nullptr || passOn == nullptr || to == 0) return;
    portShortcuts.passOn[port] = passOn;
    portShortcuts.passOnTo[port] = to;
}

void DropPassOn(uint16_t port) {
    if (port < decodedPorts) portShortcuts.passOnTo[port] = 0;
}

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
    // With video at B800h, one byte at offset 3999 is mapped, but two bytes there end at 4001,
    // past the 4000, and give nullptr.
    if (bus.video != nullptr && linear >= bus.videoStart &&
        linear + length <= bus.videoStart + videoBytes) {
        return bus.video + (linear - bus.videoStart);
    }
    return nullptr;
}

bool ReachesTickWord(uint16_t segment, uint16_t offset, uint32_t length) {
    uint32_t linear = Linear(segment, offset);
    // An overlap test against 46Ch and 46Dh: a two-byte read at 46Bh counts, a read starting at
    // 46Eh does not.
    return InBiosData(linear, length) && linear <= tickWordAt + 1 && linear + length > tickWordAt;
}

void MapPorts(uint16_t first, uint16_t last, PortReader reader, PortWriter writer) {
    // An equal range is replaced, not doubled. The new one joins the end of the table, so on
    // shared ports it yields to ranges already there.
    UnmapPorts(first, last);
    DropShortcuts(first, last);
    if (bus.rangeCount < portRangeCapacity) {
        bus.ranges[bus.rangeCount++] = PortRange{first, last, reader, writer};
    }
    Decode();
}

void UnmapPorts(uint16_t first, uint16_t last) {
    DropShortcuts(first, last);
    int kept = 0;
    for (int i = 0; i < bus.rangeCount; ++i) {
        // Only a range with exactly these bounds goes; the rest keep their order, which decides
        // who answers a shared port.
        if (bus.ranges[i].first == first && bus.ranges[i].last == last) continue;
        bus.ranges[kept++] = bus.ranges[i];
    }
    bus.rangeCount = kept;
    Decode();
}

uint8_t BusRead(uint16_t port) {
    const PortRange* range = Find(port);
    uint8_t value = range == nullptr || range->reader == nullptr ? 0xFF : range->reader(port);
    // A read is traced after the device has answered, since its value is not known sooner;
    // BusWrite traces before the device acts.
    if (bus.trace != nullptr) bus.trace(port, value, false);
    return value;
}

void BusWrite(uint16_t port, uint8_t value) {
    if (bus.trace != nullptr) bus.trace(port, value, true);
    const PortRange* range = Find(port);
    if (range != nullptr && range->writer != nullptr) range->writer(port, value);
}

void SetPortTrace(PortTrace trace) {
    bus.trace = trace;
    if (trace != nullptr) DropShortcuts(0, decodedPorts - 1);
}

void BusReset() {
    PortTrace trace = bus.trace;
    bus = Bus{};
    bus.trace = trace;
    // The shortcuts live outside `bus`, so the assignment above leaves them standing.
    DropShortcuts(0, decodedPorts - 1);
}
