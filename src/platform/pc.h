// The PC as the door sees it below DOS: memory at segment:offset (the BIOS data area and
// video memory) and the I/O ports, each port access an interrupt point.
#pragma once

#include <cstddef>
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

// A driver that polls a device before every byte it sends, for many bytes at once. A read the
// bus answers by itself has no side effect and answers the same until the device changes; a
// write that would change nothing does nothing; a port that hands its writes on sends each at
// once. While all of a byte's polls are such, and no interrupt point among its accesses would
// do its round, the polls change nothing and the bytes may go one after another.
// Whether the bus answers a read of `port` by itself (BusReadHeld), and whether a write of
// `value` would change nothing (BusWriteQuiet): such accesses are no interrupt point's news.
inline bool PortReadHeld(uint16_t port, uint8_t& value) {
    return BusReadHeld(port, value);
}
inline bool PortWriteQuiet(uint16_t port, uint8_t value) {
    return BusWriteQuiet(port, value);
}
// Writes bytes from `values` (`count` at most) to `port`, each as the last of `accessesEach`
// port accesses, `writesEach` of them writes, counting their interrupt points, while none of
// those points would do its round (nothing signalled, no interrupt latched, the round not due)
// and interrupts are enabled; returns how many it wrote: none unless `port` hands its writes
// on. The line sees the bytes as it would have seen them written one by one.
std::size_t PortOutRun(uint16_t port, const uint8_t* values, std::size_t count, int accessesEach,
                       int writesEach);
