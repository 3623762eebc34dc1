// The two 8259 interrupt controllers: master at 20h/21h, slave at A0h/A1h on the master's
// IRQ 2. Edge-triggered, fully nested, non-specific end of interrupt.
#pragma once

#include <cstdint>

constexpr uint16_t masterPicCommand = 0x20;
constexpr uint16_t masterPicMask = 0x21;
constexpr uint16_t slavePicCommand = 0xA0;
constexpr uint16_t slavePicMask = 0xA1;
constexpr uint8_t nonSpecificEoi = 0x20;
constexpr uint8_t masterVectorBase = 0x08;  // IRQ 0-7 -> vectors 08h-0Fh
constexpr uint8_t slaveVectorBase = 0x70;   // IRQ 8-15 -> vectors 70h-77h
// The masks the BIOS leaves: the timer, keyboard and cascade open on the master.
constexpr uint8_t masterMaskAtBoot = 0xB8;
constexpr uint8_t slaveMaskAtBoot = 0xFF;

// Nonzero while either controller has a request latched (IRR): every interrupt point asks,
// and nearly always none is, so the question is a load rather than a call. Written by the
// controllers only.
extern uint8_t picRequestsLatched;
inline bool PicHasRequests() {
    return picRequestsLatched != 0;
}

// The request line of IRQ 0-15. A rising edge sets the request; the level is remembered
// so that only a new edge requests again. A line that falls before its request is
// acknowledged withdraws it. IRQ 2 is the slave's cascade and has no line of its own.
void SetIrqLine(int irq, bool high);

// The highest-priority request that is unmasked and not below one in service: it moves to
// in service and its vector is returned; -1 when there is none.
int AcknowledgeInterrupt();

// A non-specific end of interrupt at `commandPort` (20h or A0h), as a write of 20h there but
// without a bus access: the BIOS's default handler for an empty vector uses it.
void PicEndOfInterrupt(uint16_t commandPort);

// For tests and the models: the registers as the datasheet names them.
struct PicRegisters {
    uint8_t imr = 0;
    uint8_t irr = 0;
    uint8_t isr = 0;
};
PicRegisters MasterPic();
PicRegisters SlavePic();

// Maps both controllers on the port bus with the boot masks.
void PicReset();
