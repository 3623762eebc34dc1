#include "link/serial.h"

#include "door/caller.h"
#include "platform/clock.h"
#include "platform/model/cpu.h"
#include "platform/pc.h"
#include "platform/model/pic.h"
#include "platform/model/uart.h"

namespace {

struct Driver {
    bool portOpen = false;
    uint16_t portBase = 0;
    uint8_t portVector = 0;
    uint8_t irqMask = 0;
    uint16_t picBase = masterPicCommand;
    uint16_t slavePic = 0;
    InterruptHandler savedVector = nullptr;
    uint8_t rxRing[rxRingSize] = {};
    uint16_t rxTail = 0;  // written only by the handler
    uint16_t rxHead = 0;  // written only by ReceiveByte and OpenPort
    bool ctsFlow = true;
    bool xonXoff = true;
    bool txPaused = false;  // written only by the handler
};
Driver driver;

uint16_t Register(uint16_t offset) { return static_cast<uint16_t>(driver.portBase + offset); }

uint8_t ReadRegister(uint16_t offset) { return PortIn(Register(offset)); }
void WriteRegister(uint16_t offset, uint8_t value) { PortOut(Register(offset), value); }

uint16_t Advance(uint16_t index) { return static_cast<uint16_t>((index + 1) % rxRingSize); }

// One received byte: XON and XOFF steer the transmitter and are not kept. A byte that
// arrives while 1023 are unread is dropped: storing it would make the full ring read as
// empty and lose all 1024.
void TakeByte(uint8_t byte) {
    if (driver.xonXoff && byte == xoff) {
        driver.txPaused = true;
        return;
    }
    if (driver.xonXoff && byte == xon) {
        driver.txPaused = false;
        return;
    }
    driver.txPaused = false;
    uint16_t next = Advance(driver.rxTail);
    if (next == driver.rxHead) return;
    driver.rxRing[driver.rxTail] = byte;
    driver.rxTail = next;
}

void SerialInterrupt() {
    // 0Ch, the 16550's character time-out, counts as received data under this mask.
    if ((ReadRegister(uartIir) & 0x07) == iirReceivedData) {
        // The UART is drained while data is ready, after XON and XOFF too: leaving bytes
        // behind would keep its request raised with no new edge for the controller, and
        // reception would stop.
        do TakeByte(ReadRegister(uartData));
        while ((ReadRegister(uartLsr) & lsrDataReady) != 0);
    }
    if (driver.slavePic != 0) PortOut(slavePicCommand, nonSpecificEoi);
    PortOut(masterPicCommand, nonSpecificEoi);
}

// Ticks counted against a budget while a wait lasts; false once it is used up.
struct TickBudget {
    uint16_t last;
    int32_t left;
};

bool Spend(TickBudget& budget) {
    uint16_t now = BiosTicks();
    if (now != budget.last) {
        budget.last = now;
        --budget.left;
    }
    return budget.left > 0;
}

}  // namespace

void OpenPort(int16_t port) {
    if (driver.portOpen || port < 1 || port > 4) return;
    int16_t irq = callerInfo.irq;
    driver.slavePic = irq > 7 ? 1 : 0;
    driver.picBase = driver.slavePic != 0 ? slavePicCommand : masterPicCommand;
    driver.portBase = comBase[port - 1];
    int line = irq == 0 ? comIrq[port - 1] : irq;
    driver.portVector = static_cast<uint8_t>(line <= 7 ? line + 8 : line + 0x68);
    driver.irqMask = static_cast<uint8_t>(1u << (line % 8));

    ReadRegister(uartData);  // stale conditions go
    ReadRegister(uartIir);
    DisableInterrupts();
    driver.savedVector = GetVector(driver.portVector);
    SetVector(driver.portVector, SerialInterrupt);
    driver.rxHead = 0;
    driver.rxTail = 0;
    WriteRegister(uartMcr, static_cast<uint8_t>(ReadRegister(uartMcr) | mcrOut2 | mcrDtr | mcrRts));
    WriteRegister(uartIer, ierReceivedData);
    uint16_t mask = static_cast<uint16_t>(driver.picBase + 1);
    PortOut(mask, static_cast<uint8_t>(PortIn(mask) & ~driver.irqMask));
    EnableInterrupts();
    SetFifo(14);
    driver.portOpen = true;
}

void ClosePort() {
    if (!driver.portOpen) return;
    driver.portOpen = false;
    SetFifo(0);
    DisableInterrupts();
    uint16_t mask = static_cast<uint16_t>(driver.picBase + 1);
    PortOut(mask, static_cast<uint8_t>(PortIn(mask) | driver.irqMask));
    WriteRegister(uartIer, 0x00);
    WriteRegister(uartMcr, static_cast<uint8_t>(ReadRegister(uartMcr) & ~mcrOut2));
    SetVector(driver.portVector, driver.savedVector);
    EnableInterrupts();
    // DTR stays raised: the door never lowers it, so the modem keeps the call for the BBS.
    WriteRegister(uartMcr, static_cast<uint8_t>(ReadRegister(uartMcr) & ~mcrRts));
}

void SetFifo(int16_t level) {
    uint8_t value = 0x00;
    switch (level) {
        case 1: value = 0x01; break;
        case 4: value = 0x41; break;
        case 8: value = 0x81; break;
        case 14: value = 0xC1; break;
        default: break;
    }
    WriteRegister(uartIir, value);
}

void SetBaud(int32_t speed) {
    if (speed == 0) return;
    auto divisor = static_cast<uint16_t>(115200 / speed);
    DisableInterrupts();
    uint8_t lcr = ReadRegister(uartLcr);
    WriteRegister(uartLcr, static_cast<uint8_t>(lcr | lcrDlab));
    WriteRegister(uartData, static_cast<uint8_t>(divisor & 0xFF));
    WriteRegister(uartIer, static_cast<uint8_t>(divisor >> 8));
    WriteRegister(uartLcr, lcr);
    EnableInterrupts();
}

void SetDataFormat(int16_t dataBits, int16_t parity, int16_t stopBits) {
    if (parity < 0 || parity > 2 || dataBits < 5 || dataBits > 8 || (stopBits != 1 && stopBits != 2)) {
        return;
    }
    int value = dataBits - 5;
    if (stopBits != 1) value += 0x04;
    if (parity == 2) value += 0x08;
    if (parity == 1) value += 0x18;
    DisableInterrupts();
    WriteRegister(uartLcr, static_cast<uint8_t>(value));
    EnableInterrupts();
}

void SetLine(int32_t speed, int16_t dataBits, int16_t parity, int16_t stopBits) {
    if (!driver.portOpen) return;
    SetBaud(speed);
    SetDataFormat(dataBits, parity, stopBits);
}

bool ByteWaiting() { return driver.rxHead != driver.rxTail; }

uint8_t ReceiveByte() {
    if (driver.rxHead == driver.rxTail) return 255;
    uint8_t byte = driver.rxRing[driver.rxHead];
    driver.rxHead = Advance(driver.rxHead);
    return byte;
}

bool CarrierDetected() {
    // No port open: no line, and no one on it.
    if (!driver.portOpen) return false;
    return (ReadRegister(uartMsr) & msrDcd) != 0;
}

void SendByte(uint8_t byte) {
    if (!driver.portOpen) return;
    TickBudget budget{PeekWord(biosDataSegment, biosTickWord), sendBudgetTicks};
    WriteRegister(uartMcr, static_cast<uint8_t>(ReadRegister(uartMcr) | mcrOut2 | mcrDtr | mcrRts));
    if (driver.ctsFlow) {
        while ((ReadRegister(uartMsr) & msrCts) == 0) {
            if (!Spend(budget)) return;
        }
    }
    if (driver.xonXoff) {
        // No time limit: XON, any other byte, or the carrier going ends it.
        while (driver.txPaused && (ReadRegister(uartMsr) & msrDcd) != 0) {
        }
    }
    while ((ReadRegister(uartLsr) & lsrThrEmpty) == 0) {
        if (!Spend(budget)) return;
    }
    DisableInterrupts();
    WriteRegister(uartData, byte);
    EnableInterrupts();
}

void SendText(const Text& text) {
    for (std::size_t i = 0; i < text.length; ++i) SendByte(static_cast<uint8_t>(text[i]));
}

DriverState SerialDriverState() {
    return DriverState{driver.portOpen, driver.portBase, driver.portVector,
                       driver.irqMask,  driver.picBase,  driver.slavePic,
                       driver.rxHead,   driver.rxTail,   driver.txPaused};
}

void ResetSerialDriver() { driver = Driver{}; }
