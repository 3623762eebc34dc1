// The PC's bus: memory at segment:offset (the BIOS data area, and the video memory a display
// adapter maps) and the I/O ports, each range of them answered by one device.
#pragma once

#include <cstddef>
#include <cstdint>

// --- the memory map ---------------------------------------------------------------------
constexpr uint16_t biosDataSegment = 0x0040;
constexpr uint32_t biosDataBytes = 256;
constexpr uint16_t biosVideoMode = 0x0049;  // 3 colour text, 7 monochrome text
constexpr uint16_t biosScreenColumns = 0x004A;
constexpr uint16_t biosCrtModeSelect = 0x0065;  // the value last written to port 3D8h
constexpr uint16_t biosTickWord = 0x006C;       // ticks since midnight, 32 bits
constexpr uint16_t biosLastRow = 0x0084;        // rows on the screen, less one
constexpr uint16_t colourVideoSegment = 0xB800;
constexpr uint16_t monoVideoSegment = 0xB000;
constexpr uint32_t videoBytes = 4000;

// --- memory -------------------------------------------------------------------------------
// The 256 bytes at 0040:0000.
uint8_t* BiosDataArea();
// `memory` (videoBytes long) answers at `segment`:0000, as a display adapter decodes it;
// one adapter at a time, and nullptr takes it off the bus.
void MapVideoMemory(uint16_t segment, uint8_t* memory);
// A pointer to `length` bytes of mapped memory, or nullptr when any of them is unmapped.
// Unmapped memory reads FFh and ignores writes.
uint8_t* BusMemory(uint16_t segment, uint16_t offset, uint32_t length);
// Whether those bytes reach the low word of the tick count at 0040:006C, which the clock
// brings up to date before it is read.
bool ReachesTickWord(uint16_t segment, uint16_t offset, uint32_t length);

// --- ports --------------------------------------------------------------------------------
// A device on the bus answers a range of ports.
using PortReader = uint8_t (*)(uint16_t port);
using PortWriter = void (*)(uint16_t port, uint8_t value);
void MapPorts(uint16_t first, uint16_t last, PortReader reader, PortWriter writer);
void UnmapPorts(uint16_t first, uint16_t last);
// The PC's I/O space as its cards decode it: ten address lines.
constexpr uint16_t decodedPorts = 0x400;

// Answers the bus gives without asking the device: a device leaves here the value a read of
// one of its ports returns while that read has no side effect and the value stays, and the
// value whose write would change nothing, and where a write does nothing but hand the value
// on (a transmit register that sends at once). A driver's polls of a status register before
// every byte then cost a look-up. The device takes them back before anything they depend on
// changes; the map, a reset and a trace take them all back.
using PortPassOn = void (*)(int to, const uint8_t* values, std::size_t count);
struct PortShortcuts {
    bool readHeld[decodedPorts] = {};
    uint8_t readValue[decodedPorts] = {};
    uint16_t quietWrite[decodedPorts] = {};  // the value whose write changes nothing, plus 1
    uint8_t passOnTo[decodedPorts] = {};     // 1 and up: what a write is handed on to
    PortPassOn passOn[decodedPorts] = {};    // a write, or writes one after another
};
extern PortShortcuts portShortcuts;
void HoldPortRead(uint16_t port, uint8_t value);
void DropPortRead(uint16_t port);
void HoldQuietWrite(uint16_t port, uint8_t value);
void DropQuietWrite(uint16_t port);
void HoldPassOn(uint16_t port, PortPassOn passOn, uint8_t to);
void DropPassOn(uint16_t port);

// One access, as the device sees it (no interrupt point): unmapped ports read FFh and
// ignore writes.
uint8_t BusRead(uint16_t port);
void BusWrite(uint16_t port, uint8_t value);
// Whether the bus answers a read of `port` by itself; `value` is then what it answers.
inline bool BusReadHeld(uint16_t port, uint8_t& value) {
    if (port >= decodedPorts || !portShortcuts.readHeld[port]) return false;
    value = portShortcuts.readValue[port];
    return true;
}
// Whether writing `value` to `port` would change nothing.
inline bool BusWriteQuiet(uint16_t port, uint8_t value) {
    return port < decodedPorts && portShortcuts.quietWrite[port] == value + 1;
}
inline uint8_t BusIn(uint16_t port) {
    uint8_t value = 0;
    return BusReadHeld(port, value) ? value : BusRead(port);
}
inline void BusOut(uint16_t port, uint8_t value) {
    if (BusWriteQuiet(port, value)) return;
    if (port < decodedPorts && portShortcuts.passOnTo[port] != 0) {
        portShortcuts.passOn[port](portShortcuts.passOnTo[port], &value, 1);
        return;
    }
    BusWrite(port, value);
}

// Tests: every access is reported to `trace` (nullptr: none).
using PortTrace = void (*)(uint16_t port, uint8_t value, bool write);
void SetPortTrace(PortTrace trace);

// Power-on: the BIOS data area zeroed, no video memory, no ports mapped. A test's trace
// stays.
void BusReset();
