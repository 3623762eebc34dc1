#include "link/serial.h"

#include "door/caller.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/model/cpu.h"
#include "platform/model/pic.h"
#include "platform/model/uart.h"
#include "platform/pc.h"

namespace {

// --- register values the UART's header leaves to the driver -------------------------------

// IIR: the pending bit and the two ID bits. The 16550's time-out bit (08h) is left out, so
// its character time-out (0Ch) reads as received data.
constexpr uint8_t iirPendingAndId = 0x07;
// FCR: the receiver's trigger level in bits 6 and 7.
constexpr uint8_t fcrOff = 0x00;
constexpr uint8_t fcrTrigger1 = 0x00;
constexpr uint8_t fcrTrigger4 = 0x40;
constexpr uint8_t fcrTrigger8 = 0x80;
constexpr uint8_t fcrTrigger14 = 0xC0;
// LCR: the word length counts from 5 bits in bits 0 and 1.
constexpr int16_t fewestDataBits = 5;
constexpr int16_t mostDataBits = 8;
constexpr uint8_t lcrTwoStopBits = 0x04;
constexpr uint8_t lcrParityEnable = 0x08;  // alone: odd parity
constexpr uint8_t lcrEvenParity = 0x10;
// IER: no interrupt at all.
constexpr uint8_t ierOff = 0x00;
// MCR while the door has the line: DTR up, OUT2 letting the IRQ through, and RTS up while the
// ring has room.
constexpr uint8_t mcrOnLine = mcrOut2 | mcrDtr;
// The divisor latch divides the 1.8432 MHz crystal by 16 first.
constexpr int32_t uartClockHz = 1843200;
constexpr int32_t divisorBase = uartClockHz / 16;  // 115200: divisor 1
// The trigger level the door reads its caller with.
constexpr int16_t receiveTriggerLevel = 14;

// --- the interrupt controllers ------------------------------------------------------------
constexpr int irqsPerPic = 8;  // IRQ 8 to 15 are the slave's

struct Driver {
    bool portOpen = false;
    int16_t port = 0;  // COM1-COM4 as 1-4 while open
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
    bool rtsUp = true;      // what the driver asks of MCR's RTS while the port is open
    bool fifos = false;     // IIR showed the 16550's FIFOs working after FCR enabled them
};
Driver driver;

uint16_t Register(uint16_t offset) {
    return static_cast<uint16_t>(driver.portBase + offset);
}

uint8_t ReadRegister(uint16_t offset) {
    return PortIn(Register(offset));
}
void WriteRegister(uint16_t offset, uint8_t value) {
    PortOut(Register(offset), value);
}

uint16_t PicMaskPort() {
    return driver.slavePic != 0 ? slavePicMask : masterPicMask;
}

uint16_t Advance(uint16_t index) {
    return static_cast<uint16_t>((index + 1) % rxRingSize);
}

uint16_t RingHeld() {
    return static_cast<uint16_t>((driver.rxTail + rxRingSize - driver.rxHead) % rxRingSize);
}

// The MCR bits the driver keeps set while it has the line.
uint8_t McrOnLine() {
    return static_cast<uint8_t>(mcrOnLine | (driver.rtsUp ? mcrRts : 0));
}

// RTS as the ring asks (RtsAfter), once the port is open. MCR is read and written with
// interrupts off, as the handler changes RTS too; a handler's own change leaves IF off.
void FollowRing() {
    if (driver.port == 0) return;
    bool up = RtsAfter(driver.rtsUp, RingHeld(), driver.txPaused);
    if (up == driver.rtsUp) return;
    driver.rtsUp = up;
    bool enabled = InterruptsEnabled();
    DisableInterrupts();
    uint8_t mcr = ReadRegister(uartMcr);
    WriteRegister(uartMcr, static_cast<uint8_t>(up ? mcr | mcrRts : mcr & ~mcrRts));
    if (enabled) EnableInterrupts();
}

// One received byte. A byte that arrives while 1023 are unread is dropped: storing it
// would make the full ring read as empty and lose all 1024.
void TakeByte(uint8_t byte) {
    FlowStep step = FlowOnReceive(byte, driver.xonXoff);
    driver.txPaused = step.txPaused;
    if (step.fate == ByteFate::Stored) {
        uint16_t next = Advance(driver.rxTail);
        if (next != driver.rxHead) {
            driver.rxRing[driver.rxTail] = byte;
            driver.rxTail = next;
        }
    }
    FollowRing();
}

void SerialInterrupt() {
    if ((ReadRegister(uartIir) & iirPendingAndId) == iirReceivedData) {
        // The UART is drained while data is ready, after XON and XOFF too: leaving bytes
        // behind would keep its request raised with no new edge for the controller, and
        // reception would stop.
        do TakeByte(ReadRegister(uartData));
        while ((ReadRegister(uartLsr) & lsrDataReady) != 0);
    }
    if (driver.slavePic != 0) PortOut(slavePicCommand, nonSpecificEoi);
    PortOut(masterPicCommand, nonSpecificEoi);
}

// Ticks counted against a budget while a wait lasts; false once it is used up. The count
// starts when the first wait does: with CTS up and the transmitter empty a byte leaves
// without one, and reading the clock for every byte sent would cost more than sending it.
struct TickBudget {
    uint16_t last = 0;
    int32_t left = sendBudgetTicks;
    bool started = false;
};

bool Spend(TickBudget& budget) {
    if (!budget.started) {
        budget.started = true;
        budget.last = PeekWord(biosDataSegment, biosTickWord);
    }
    uint16_t now = BiosTicks();
    if (now != budget.last) {
        budget.last = now;
        --budget.left;
    }
    return budget.left > 0;
}

// With its FIFOs working, an empty transmitter of the 16550 takes 16 bytes at once: they are
// written by OUTSB after one look at MSR and LSR, as a driver fills the FIFO. MCR stays as
// OpenPort and the ring set it. Returns how many went; none when the first must wait (CTS
// down, XOFF, THR not empty) or the chip has no FIFO, and SendByte then sends it, raising
// DTR first as it always has.
std::size_t FillTransmitter(const Text& text, std::size_t from) {
    if (!driver.portOpen || !driver.fifos) return 0;
    if (driver.ctsFlow && (ReadRegister(uartMsr) & msrCts) == 0) return 0;
    if (driver.xonXoff && driver.txPaused) return 0;
    if ((ReadRegister(uartLsr) & lsrThrEmpty) == 0) return 0;
    std::size_t left = text.length - from;
    std::size_t n = left < uartFifoSize ? left : uartFifoSize;
    DisableInterrupts();
    PortOutString(Register(uartData), reinterpret_cast<const uint8_t*>(text.data) + from, n);
    EnableInterrupts();
    return n;
}

}  // namespace

FlowStep FlowOnReceive(uint8_t byte, bool xonXoff) {
    if (xonXoff && byte == xoff) return FlowStep{true, ByteFate::Swallowed};
    if (xonXoff && byte == xon) return FlowStep{false, ByteFate::Swallowed};
    return FlowStep{false, ByteFate::Stored};
}

bool RtsAfter(bool up, uint16_t held, bool txPaused) {
    if (txPaused) return true;
    return up ? held < ringHighWater : held <= ringLowWater;
}

void OpenPort(int16_t port) {
    if (driver.portOpen || port < firstComPort || port > lastComPort) return;
    int16_t irq = callerInfo.irq;
    driver.slavePic = irq >= irqsPerPic ? 1 : 0;
    driver.picBase = driver.slavePic != 0 ? slavePicCommand : masterPicCommand;
    int card = port - firstComPort;
    driver.portBase = comBase[card];
    int line = irq == 0 ? comIrq[card] : irq;
    driver.portVector = static_cast<uint8_t>(
        line < irqsPerPic ? masterVectorBase + line : slaveVectorBase + line - irqsPerPic);
    driver.irqMask = static_cast<uint8_t>(1u << (line % irqsPerPic));

    // Stale conditions go, but not what the caller typed while the door was starting: the
    // bytes the receiver holds are the first keys of the call, and go to the ring.
    DisableInterrupts();
    driver.rxHead = 0;
    driver.rxTail = 0;
    // No more than the ring holds, so a caller who never stops sending cannot hold it here.
    for (uint16_t taken = 0; taken < rxRingSize - 1; ++taken) {
        if ((ReadRegister(uartLsr) & lsrDataReady) == 0) break;
        TakeByte(ReadRegister(uartData));
    }
    ReadRegister(uartIir);
    driver.port = port;
    driver.rtsUp = RtsAfter(true, RingHeld(), driver.txPaused);
    driver.savedVector = GetVector(driver.portVector);
    SetVector(driver.portVector, SerialInterrupt);
    WriteRegister(uartMcr, static_cast<uint8_t>(ReadRegister(uartMcr) | McrOnLine()));
    WriteRegister(uartIer, ierReceivedData);
    PortOut(PicMaskPort(), static_cast<uint8_t>(PortIn(PicMaskPort()) & ~driver.irqMask));
    EnableInterrupts();
    SetFifo(receiveTriggerLevel);
    driver.portOpen = true;
}

void ClosePort() {
    if (!driver.portOpen) return;
    driver.portOpen = false;
    SetFifo(0);
    DisableInterrupts();
    PortOut(PicMaskPort(), static_cast<uint8_t>(PortIn(PicMaskPort()) | driver.irqMask));
    WriteRegister(uartIer, ierOff);
    WriteRegister(uartMcr, static_cast<uint8_t>(ReadRegister(uartMcr) & ~mcrOut2));
    SetVector(driver.portVector, driver.savedVector);
    EnableInterrupts();
    driver.port = 0;
    // DTR stays raised: the door never lowers it, so the modem keeps the call for the BBS.
    WriteRegister(uartMcr, static_cast<uint8_t>(ReadRegister(uartMcr) & ~mcrRts));
}

void SetFifo(int16_t level) {
    uint8_t value = fcrOff;
    switch (level) {
        case 1:
            value = fcrEnable | fcrTrigger1;
            break;
        case 4:
            value = fcrEnable | fcrTrigger4;
            break;
        case 8:
            value = fcrEnable | fcrTrigger8;
            break;
        case 14:
            value = fcrEnable | fcrTrigger14;
            break;
        default:
            break;
    }
    WriteRegister(uartIir, value);  // FCR on write
    // IIR bits 6 and 7 both set: a 16550A whose FIFOs work (the 16550's own are unusable,
    // the 8250 has none).
    driver.fifos = (ReadRegister(uartIir) & iirFifosEnabled) == iirFifosEnabled;
}

void SetBaud(int32_t speed) {
    if (speed == 0) return;
    auto divisor = static_cast<uint16_t>(divisorBase / speed);
    DisableInterrupts();
    uint8_t lcr = ReadRegister(uartLcr);
    WriteRegister(uartLcr, static_cast<uint8_t>(lcr | lcrDlab));
    WriteRegister(uartData, static_cast<uint8_t>(divisor & 0xFF));  // DLL
    WriteRegister(uartIer, static_cast<uint8_t>(divisor >> 8));     // DLM
    WriteRegister(uartLcr, lcr);
    EnableInterrupts();
}

void SetDataFormat(int16_t dataBits, int16_t parity, int16_t stopBits) {
    if (parity < parityNone || parity > parityOdd || dataBits < fewestDataBits ||
        dataBits > mostDataBits || (stopBits != 1 && stopBits != 2)) {
        return;
    }
    int value = dataBits - fewestDataBits;
    if (stopBits != 1) value |= lcrTwoStopBits;
    if (parity == parityOdd) value |= lcrParityEnable;
    if (parity == parityEven) value |= lcrParityEnable | lcrEvenParity;
    DisableInterrupts();
    WriteRegister(uartLcr, static_cast<uint8_t>(value));
    EnableInterrupts();
}

void SetLine(int32_t speed, int16_t dataBits, int16_t parity, int16_t stopBits) {
    if (!driver.portOpen) return;
    SetBaud(speed);
    SetDataFormat(dataBits, parity, stopBits);
}

bool ByteWaiting() {
    return driver.rxHead != driver.rxTail;
}

uint8_t ReceiveByte() {
    if (driver.rxHead == driver.rxTail) return noByteWaiting;
    uint8_t byte = driver.rxRing[driver.rxHead];
    driver.rxHead = Advance(driver.rxHead);
    FollowRing();
    // A byte taken is the door at work, as a port written is: the machine must not sleep a
    // tick between keys that are already in the ring, or a prompt that ignores a paste
    // reads it at a few keys a tick.
    NoteActivity();
    return byte;
}

bool CarrierDetected() {
    // No port open: no line, and no one on it.
    if (!driver.portOpen) return false;
    return (ReadRegister(uartMsr) & msrDcd) != 0;
}

void SendByte(uint8_t byte) {
    if (!driver.portOpen) return;
    TickBudget budget;
    WriteRegister(uartMcr, static_cast<uint8_t>(ReadRegister(uartMcr) | McrOnLine()));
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
    std::size_t i = 0;
    while (i < text.length) {
        std::size_t filled = FillTransmitter(text, i);
        i += filled;
        if (filled == 0) SendByte(static_cast<uint8_t>(text[i++]));
    }
}

DriverState SerialDriverState() {
    return DriverState{driver.portOpen, driver.portBase, driver.portVector,
                       driver.irqMask,  driver.picBase,  driver.slavePic,
                       driver.rxHead,   driver.rxTail,   driver.txPaused};
}

void ResetSerialDriver() {
    driver = Driver{};
}
