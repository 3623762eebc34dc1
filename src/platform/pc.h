// The PC as the door sees it below DOS: memory at segment:offset (the BIOS data area and
// video memory) and the I/O ports, each port access an interrupt point.
#pragma once

#include <cstdint>

#include "platform/machine.h"
#include "platform/model/bus.h"

// Memory: unmapped addresses read FFh and ignore writes.
uint8_t PeekByte(uint16_t segment, uint16_t offset);
uint16_t PeekWord(uint16_t segment, uint16_t offset);
void PokeByte(uint16_t segment, uint16_t offset, uint8_t value);
// A pointer to `length` bytes of mapped memory, or nullptr when any of them is unmapped.
uint8_t* MemoryAt(uint16_t segment, uint16_t offset, uint32_t length);

// Ports: each access is an interrupt point; unmapped ports read FFh.
inline uint8_t PortIn(uint16_t port) {
    InterruptPoint(false);
    return BusIn(port);
}
inline void PortOut(uint16_t port, uint8_t value) {
    NoteActivity();
    InterruptPoint(false);
    BusOut(port, value);
}
