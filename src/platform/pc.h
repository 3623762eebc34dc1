// The PC as the door sees it below DOS: memory at segment:offset (the BIOS data area and
// video memory) and the I/O port bus.
#pragma once

#include <cstdint>

constexpr uint16_t biosDataSegment = 0x0040;
constexpr uint16_t biosVideoMode = 0x0049;      // 3 colour text, 7 monochrome text
constexpr uint16_t biosCrtModeSelect = 0x0065;  // the value last written to port 3D8h
constexpr uint16_t biosTickWord = 0x006C;
constexpr uint16_t colourVideoSegment = 0xB800;
constexpr uint16_t monoVideoSegment = 0xB000;
constexpr uint16_t cgaStatusPort = 0x3DA;  // bit 08h: vertical retrace
constexpr uint16_t cgaModePort = 0x3D8;    // bit 08h: video signal on
constexpr uint8_t cgaRetrace = 0x08;
constexpr uint8_t cgaVideoEnable = 0x08;

// Memory: unmapped addresses read FFh and ignore writes.
uint8_t PeekByte(uint16_t segment, uint16_t offset);
uint16_t PeekWord(uint16_t segment, uint16_t offset);
void PokeByte(uint16_t segment, uint16_t offset, uint8_t value);
// A pointer to `length` bytes of mapped memory, or nullptr when any of them is unmapped.
uint8_t* MemoryAt(uint16_t segment, uint16_t offset, uint32_t length);

// Ports: each access is an interrupt point; unmapped ports read FFh.
uint8_t PortIn(uint16_t port);
void PortOut(uint16_t port, uint8_t value);

// Tests: every access is reported to `trace` (nullptr: none).
using PortTrace = void (*)(uint16_t port, uint8_t value, bool write);
void SetPortTrace(PortTrace trace);

// A device on the bus answers a range of ports.
using PortReader = uint8_t (*)(uint16_t port);
using PortWriter = void (*)(uint16_t port, uint8_t value);
void MapPorts(uint16_t first, uint16_t last, PortReader reader, PortWriter writer);
void UnmapPorts(uint16_t first, uint16_t last);
