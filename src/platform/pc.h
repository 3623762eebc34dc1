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

// OUTSB with REP: `count` bytes from `values` written to `port` one after another, each write
// an interrupt point as PortOut's, and interrupts taken between two of them. While none of
// those points would do its round (nothing signalled, no interrupt latched, the round not
// due) and the port hands its writes on (a transmit register that sends at once), the bytes
// are handed on together: the line sees them as it would have seen them one by one.
void PortOutStringAtRounds(uint16_t port, const uint8_t* values, std::size_t count);
inline void PortOutString(uint16_t port, const uint8_t* values, std::size_t count) {
    // Nearly always: the whole string before the round, at once.
    if (int64_t{pointsBeforeRound} > static_cast<int64_t>(count) && pointAttention == 0 &&
        !PicHasRequests() && port < decodedPorts && portShortcuts.passOnTo[port] != 0 &&
        portShortcuts.quietWrite[port] == 0) {
        pointsBeforeRound -= static_cast<int>(count);
        pointActivity += count;
        portShortcuts.passOn[port](portShortcuts.passOnTo[port], values, count);
        return;
    }
    PortOutStringAtRounds(port, values, count);
}
