#include "platform/model/uart.h"

#include "platform/model/bus.h"
#include "platform/model/pic.h"

// The 16550A as four PC serial cards. Where the datasheet leaves room, or the plain chip
// would lose a byte, these rules hold:
// - Receive: a 1-byte holding register without the FIFO, 16 bytes with it. The line side
//   hands over only as many bytes as there is room for, so bytes wait in the line rather
//   than overrun; an overrun (the arriving byte is lost, the held ones kept) happens only in
//   loop mode, where the door itself feeds the receiver.
// - Switching the FIFO on or off keeps the bytes received so far (the chip clears them):
//   without the FIFO they are read out one by one before the line hands over more.
// - Character time-out (IIR 0Ch): bytes wait below the trigger level and one whole
//   UartService pass went by with no new byte and no read of RBR.
// - Transmit: a THR write hands the byte to the line at once, so THR empty and transmitter
//   empty stay set; the line's own buffer paces output. A THR write still re-arms the THR
//   empty interrupt with the falling and rising edge the controller needs.
// - Modem outputs: DTR and RTS go to the line side as MCR sets them (a line that can hold its
//   bytes holds them while RTS is low).
// - Modem lines: CTS from the line, DCD from carrier, DSR with carrier (a line that is open
//   is connected), RI never. Deltas count from the first sample after reset. They are
//   sampled when MSR is read, when the line is served and when an MCR write changes MCR; a
//   write of the value MCR holds samples nothing (a driver that sets DTR before every byte
//   would otherwise ask the line twice a byte).
// - Loop mode: THR feeds RBR, MSR shows RTS as CTS, DTR as DSR, OUT1 as RI and OUT2 as DCD;
//   the line is neither read nor written and sees DTR and RTS low. OUT2 gates the IRQ as
//   outside loop mode.
// - Power-on: IER, LCR, MCR 0, FIFO off, divisor 0 (speed 0: the line keeps its own).

namespace {

// Until the machine wires it: no port has a line, and nothing comes or goes.
unsigned NoPorts() {
    return 0;
}
int NothingReceived(int, uint8_t*, std::size_t) {
    return 0;
}
void NothingSent(int, const uint8_t*, std::size_t) {}
uint8_t NoModemLines(int) {
    return 0;
}
void NoConfiguration(int, int32_t, uint8_t, bool, bool) {}
UartLineSide lineSide{NoPorts,     NoPorts,      NothingReceived,
                      NothingSent, NoModemLines, NoConfiguration};

constexpr int32_t uartClock = 115200;  // bits per second at divisor 1
constexpr uint8_t lcrWritable = 0x7F;  // what the line side is given: DLAB is the door's
constexpr int triggerLevels[4] = {1, 4, 8, 14};
constexpr uint8_t msrTrailingRi = 0x04;  // RI went from on to off

struct Uart {
    uint8_t rx[uartFifoSize] = {};
    int rxHead = 0;  // the oldest unread byte
    int rxCount = 0;
    uint8_t lastRead = 0;  // an empty receiver repeats it
    uint8_t ier = 0;
    uint8_t lcr = 0;
    uint8_t mcr = 0;
    uint8_t dll = 0;
    uint8_t dlm = 0;
    uint8_t scratch = 0;
    bool fifo = false;
    int trigger = 1;
    bool overrun = false;
    bool thrEmptyPending = false;  // until IIR reports it or THR is written
    int quietPasses = 0;           // UartService passes with no byte in and no RBR read
    bool sampled = false;          // the modem lines have been read since reset
    uint8_t modemLines = 0;        // MSR high nibble as last sampled
    uint8_t modemDeltas = 0;       // MSR low nibble, until MSR is read
    int irq = 0;
    bool asserting = false;  // holds its IRQ line high: an interrupt pending and OUT2 set
    // What the line side was last told.
    int32_t lineSpeed = 0;
    uint8_t lineLcr = 0;
    bool lineDtr = false;
    bool lineRts = false;
};

struct Uarts {
    Uart com[comPorts];
    uint16_t linesHigh = 0;  // the IRQ lines the cards hold high, one bit per IRQ
    uint32_t bytesRead = 0;  // UartBytesRead
};
Uarts uarts;

bool Loop(const Uart& u) {
    return (u.mcr & mcrLoop) != 0;
}
bool Dlab(const Uart& u) {
    return (u.lcr & lcrDlab) != 0;
}
uint16_t Divisor(const Uart& u) {
    return static_cast<uint16_t>(u.dlm << 8 | u.dll);
}
int Capacity(const Uart& u) {
    return u.fifo ? uartFifoSize : 1;
}

// A byte from the line (or, in loop mode, from THR) into the receiver.
void Receive(Uart& u, uint8_t byte) {
    u.quietPasses = 0;
    if (u.rxCount >= Capacity(u)) {
        u.overrun = true;
        return;
    }
    u.rx[(u.rxHead + u.rxCount) % uartFifoSize] = byte;
    ++u.rxCount;
}

bool ReceivedDataPending(const Uart& u) {
    return u.rxCount >= (u.fifo ? u.trigger : 1);
}

bool TimeoutPending(const Uart& u) {
    return u.fifo && u.rxCount > 0 && u.rxCount < u.trigger && u.quietPasses > 0;
}

// IIR bits 0-3 from the pending sources, highest priority first.
uint8_t InterruptId(const Uart& u) {
    if ((u.ier & ierLineStatus) != 0 && u.overrun) return iirLineStatus;
    if ((u.ier & ierReceivedData) != 0) {
        if (ReceivedDataPending(u)) return iirReceivedData;
        if (TimeoutPending(u)) return iirCharacterTimeout;
    }
    if ((u.ier & ierTransmitEmpty) != 0 && u.thrEmptyPending) return iirTransmitEmpty;
    if ((u.ier & ierModemStatus) != 0 && u.modemDeltas != 0) return iirModemStatus;
    return iirNoInterrupt;
}

bool Asserts(const Uart& u) {
    return (u.mcr & mcrOut2) != 0 && InterruptId(u) != iirNoInterrupt;
}

// Each IRQ line is the OR of the cards jumpered to it (COM1 and COM3 share IRQ 4, COM2 and
// COM4 IRQ 3); a card drives it only with an interrupt pending and OUT2 set. Only a change
// reaches the controller, as on a wire.
void DriveLines() {
    uint16_t high = 0;
    for (const Uart& u : uarts.com) {
        if (u.asserting) high = static_cast<uint16_t>(high | 1u << u.irq);
    }
    uint16_t changed = static_cast<uint16_t>(high ^ uarts.linesHigh);
    uarts.linesHigh = high;
    for (int irq = 0; irq < 16; ++irq) {
        if ((changed & (1u << irq)) != 0) SetIrqLine(irq, (high & (1u << irq)) != 0);
    }
}

// After an access to one card: only its own state can have changed, and a card whose output
// stays as it was leaves every line as it was.
void DriveIrq(Uart& u) {
    bool asserting = Asserts(u);
    if (asserting == u.asserting) return;
    u.asserting = asserting;
    DriveLines();
}

void DriveIrqs() {
    for (Uart& u : uarts.com) u.asserting = Asserts(u);
    DriveLines();
}

// After a pass over every card: the lines are driven again only when a card's output moved.
void DriveChangedIrqs() {
    bool moved = false;
    for (Uart& u : uarts.com) {
        bool asserting = Asserts(u);
        moved = moved || asserting != u.asserting;
        u.asserting = asserting;
    }
    if (moved) DriveLines();
}

// Speed, format, DTR and RTS to the line side, when one of them changed.
void Configure(int index) {
    Uart& u = uarts.com[index];
    uint16_t divisor = Divisor(u);
    int32_t speed = divisor != 0 ? uartClock / divisor : 0;
    uint8_t lcr = static_cast<uint8_t>(u.lcr & lcrWritable);
    bool dtr = !Loop(u) && (u.mcr & mcrDtr) != 0;
    bool rts = !Loop(u) && (u.mcr & mcrRts) != 0;
    if (speed == u.lineSpeed && lcr == u.lineLcr && dtr == u.lineDtr && rts == u.lineRts) return;
    u.lineSpeed = speed;
    u.lineLcr = lcr;
    u.lineDtr = dtr;
    u.lineRts = rts;
    lineSide.configure(index + 1, speed, lcr, dtr, rts);
}

// The modem inputs now; `closed` says the line just reported carrier gone. A port with no
// line to serve (line.h) is one with no modem behind it: CTS clear, no carrier, as its line
// would answer if asked.
void SampleModem(int index, bool closed, unsigned served) {
    Uart& u = uarts.com[index];
    uint8_t lines = 0;
    if (Loop(u)) {
        if ((u.mcr & mcrRts) != 0) lines |= msrCts;
        if ((u.mcr & mcrDtr) != 0) lines |= msrDsr;
        if ((u.mcr & mcrOut1) != 0) lines |= msrRi;
        if ((u.mcr & mcrOut2) != 0) lines |= msrDcd;
    } else if ((served & (1u << index)) == 0) {
        lines |= msrCts;
    } else {
        uint8_t modem = lineSide.modem(index + 1);
        if ((modem & uartLineCts) != 0) lines |= msrCts;
        if (!closed && (modem & uartLineCarrier) != 0) lines |= msrDsr | msrDcd;
    }
    if (u.sampled && lines == u.modemLines) return;  // nearly every sample: no delta
    if (u.sampled) {
        uint8_t changed = static_cast<uint8_t>(lines ^ u.modemLines);
        if ((changed & msrCts) != 0) u.modemDeltas |= msrDeltaCts;
        if ((changed & msrDsr) != 0) u.modemDeltas |= msrDeltaDsr;
        if ((u.modemLines & msrRi) != 0 && (lines & msrRi) == 0) u.modemDeltas |= msrTrailingRi;
        if ((changed & msrDcd) != 0) u.modemDeltas |= msrDeltaDcd;
    }
    u.sampled = true;
    u.modemLines = lines;
}

// Whether THR empty is a source the card reports: while IER leaves it out, the THR empty
// flag's fall and rise on a write reach no interrupt line.
bool ReportsThrEmpty(const Uart& u) {
    return (u.ier & ierTransmitEmpty) != 0;
}

uint8_t LineStatus(const Uart& u) {
    return static_cast<uint8_t>((u.rxCount > 0 ? lsrDataReady : 0) | (u.overrun ? lsrOverrun : 0) |
                                lsrThrEmpty | lsrTransmitterEmpty);
}

// What the bus may answer for the card without asking it, as its registers now stand: MCR
// and LCR read, LSR read while no overrun waits to be cleared, MCR written with the value it
// holds once the modem lines have been sampled, THR written outside loop mode while THR empty
// is not reported (the byte goes on to the line), and MSR read while no delta waits and the
// line tells of its own hang-up (a socket, pipe or pty: connected and clear until it ends,
// which the next pass over the line samples). Called after every change to the card and at
// every pass. `signalling`: the ports whose line tells of its own hang-up; `sampled`: the
// modem lines were sampled just now.
void Shortcut(int index, unsigned signalling, bool sampled) {
    Uart& u = uarts.com[index];
    auto port = [index](int offset) { return static_cast<uint16_t>(comBase[index] + offset); };
    HoldPortRead(port(uartMcr), u.mcr);
    HoldPortRead(port(uartLcr), u.lcr);
    if (u.overrun) {
        DropPortRead(port(uartLsr));
    } else {
        HoldPortRead(port(uartLsr), LineStatus(u));
    }
    if (u.sampled) {
        HoldQuietWrite(port(uartMcr), u.mcr);
    } else {
        DropQuietWrite(port(uartMcr));
    }
    // THR outside loop mode, with THR empty not reported: the byte goes to the line and the
    // card is as it was.
    if (!Loop(u) && !Dlab(u) && !ReportsThrEmpty(u)) {
        HoldPassOn(port(uartData), lineSide.send, static_cast<uint8_t>(index + 1));
    } else {
        DropPassOn(port(uartData));
    }
    bool signals = (signalling & (1u << index)) != 0;
    // The lines as they are now, not as last sampled: the line may have come since.
    if (signals && !sampled && u.sampled && !Loop(u))
        SampleModem(index, false, lineSide.portsServed());
    if (signals && u.sampled && u.modemDeltas == 0 && !Loop(u)) {
        HoldPortRead(port(uartMsr), u.modemLines);
    } else {
        DropPortRead(port(uartMsr));
    }
}

unsigned Signalling() {
    return lineSide.portsServed() & ~lineSide.portsToAsk();
}

void Shortcut(int index) {
    Shortcut(index, Signalling(), false);
}

int IndexOf(uint16_t port) {
    for (int i = 0; i < comPorts; ++i) {
        if (port >= comBase[i] && port <= comBase[i] + uartScratch) return i;
    }
    return 0;  // not reached: only the four ranges are mapped
}

uint8_t UartRead(uint16_t port) {
    int index = IndexOf(port);
    Uart& u = uarts.com[index];
    uint8_t value = 0xFF;
    switch (port - comBase[index]) {
        case uartData:
            if (Dlab(u)) {
                value = u.dll;  // DLL: no side effect
                break;
            }
            // RBR: takes the oldest byte, which clears data ready and the received-data
            // interrupt once fewer than the trigger level are left, and restarts the
            // character time-out. An empty receiver repeats the last byte.
            if (u.rxCount > 0) {
                u.lastRead = u.rx[u.rxHead];
                u.rxHead = (u.rxHead + 1) % uartFifoSize;
                --u.rxCount;
                ++uarts.bytesRead;
            }
            u.quietPasses = 0;
            value = u.lastRead;
            break;
        case uartIer:
            value = Dlab(u) ? u.dlm : u.ier;  // DLM, IER: no side effect
            break;
        case uartIir: {
            // IIR: reporting THR empty acknowledges it; the other sources stay until their
            // own register is read.
            uint8_t id = InterruptId(u);
            if (id == iirTransmitEmpty) u.thrEmptyPending = false;
            value = static_cast<uint8_t>(id | (u.fifo ? iirFifosEnabled : 0));
            break;
        }
        case uartLcr:
            return u.lcr;  // no side effect: the interrupt line stays as it is
        case uartMcr:
            return u.mcr;  // no side effect
        case uartLsr:
            // LSR: clears overrun, and with it the line-status interrupt. Without an overrun
            // nothing changes (a driver reads it before every byte it sends).
            value = LineStatus(u);
            if (!u.overrun) return value;
            u.overrun = false;
            break;
        case uartMsr:
            // MSR: the lines as they are now; clears the delta bits, and with them the
            // modem-status interrupt. No delta before or after: nothing changes.
            SampleModem(index, false, lineSide.portsServed());
            value = static_cast<uint8_t>(u.modemLines | u.modemDeltas);
            if (u.modemDeltas == 0) return value;
            u.modemDeltas = 0;
            break;
        case uartScratch:
            return u.scratch;  // no side effect
        default:
            break;
    }
    DriveIrq(u);
    Shortcut(index);
    return value;
}

void UartWrite(uint16_t port, uint8_t value) {
    int index = IndexOf(port);
    Uart& u = uarts.com[index];
    switch (port - comBase[index]) {
        case uartData:
            if (Dlab(u)) {  // DLL
                u.dll = value;
                Configure(index);
                break;
            }
            // THR: the byte leaves at once and the register is empty again. Its THR empty
            // interrupt drops and rises, so the controller sees a new edge.
            if (Loop(u)) {
                Receive(u, value);
            } else {
                lineSide.send(index + 1, &value, 1);
                // Outside loop mode nothing else moved: with THR empty not reported, the
                // edge reaches no line.
                if (!ReportsThrEmpty(u)) {
                    u.thrEmptyPending = true;
                    return;
                }
            }
            u.thrEmptyPending = false;
            DriveIrq(u);
            u.thrEmptyPending = true;
            break;
        case uartIer:
            if (Dlab(u)) {  // DLM
                u.dlm = value;
                Configure(index);
                break;
            }
            // Enabling the THR empty interrupt while THR is empty raises it at once.
            if ((u.ier & ierTransmitEmpty) == 0 && (value & ierTransmitEmpty) != 0) {
                u.thrEmptyPending = true;
            }
            u.ier = static_cast<uint8_t>(value & 0x0F);
            break;
        case uartIir:  // FCR
            if ((value & fcrEnable) == 0) {
                u.fifo = false;  // the other bits take effect only with the enable bit
                break;
            }
            u.fifo = true;
            u.trigger = triggerLevels[value >> 6];
            if ((value & fcrClearReceive) != 0) {
                u.rxHead = 0;
                u.rxCount = 0;
                u.quietPasses = 0;
            }
            break;  // fcrClearTransmit: nothing waits in a transmitter that sends at once
        case uartLcr:
            u.lcr = value;
            Configure(index);
            break;
        case uartMcr: {
            auto mcr = static_cast<uint8_t>(value & 0x1F);
            if (mcr == u.mcr && u.sampled) return;  // nothing the line, MSR or IRQ sees changes
            u.mcr = mcr;
            Configure(index);
            SampleModem(index, false, lineSide.portsServed());  // loop mode changes what MSR sees
            break;
        }
        case uartScratch:
            u.scratch = value;
            return;
        default:  // LSR, MSR: factory test writes, ignored
            return;
    }
    DriveIrq(u);
    Shortcut(index);
}

}  // namespace

void UartReset() {
    uarts = Uarts{};
    for (int i = 0; i < comPorts; ++i) {
        uarts.com[i].irq = comIrq[i];
        MapPorts(comBase[i], static_cast<uint16_t>(comBase[i] + uartScratch), UartRead, UartWrite);
        Shortcut(i);
    }
    DriveIrqs();
}

int UartService() {
    int received = 0;
    unsigned served = lineSide.portsServed();
    unsigned signalling = Signalling();
    for (int i = 0; i < comPorts; ++i) {
        Uart& u = uarts.com[i];
        if ((served & (1u << i)) == 0) {
            // Nothing to ask a port with no line: no bytes, nothing held, no modem. Only its
            // first sample and MSR (a line it had may have gone) change what the bus answers.
            if (u.rxCount > 0 && u.quietPasses < 2) ++u.quietPasses;
            bool first = !u.sampled;
            SampleModem(i, false, served);
            if (first) Shortcut(i, signalling, true);
            DropPortRead(static_cast<uint16_t>(comBase[i] + uartMsr));
            continue;
        }
        bool arrived = false;
        bool closed = false;
        // Never more than the receiver can hold: the rest waits in the line, not lost. One
        // look per pass; what the line has not yet read waits for the next interrupt point.
        // A line that can hold its bytes hands over none while RTS is low (line.h).
        int room = Capacity(u) - u.rxCount;
        if (!Loop(u) && room > 0) {
            uint8_t bytes[uartFifoSize];
            int got = lineSide.receive(i + 1, bytes, static_cast<std::size_t>(room));
            closed = got < 0;
            for (int k = 0; k < got; ++k) Receive(u, bytes[k]);
            arrived = got > 0;
            if (arrived) received += got;
        }
        if (!arrived && u.rxCount > 0 && u.quietPasses < 2) ++u.quietPasses;
        SampleModem(i, closed, served);
        Shortcut(i, signalling, true);
    }
    DriveChangedIrqs();
    return received;
}

uint32_t UartBytesRead() {
    return uarts.bytesRead;
}

bool UartAwaitsService() {
    for (const Uart& u : uarts.com) {
        if (u.rxCount > 0) return true;
    }
    return false;
}

UartSettings UartState(int com) {
    const Uart& u = uarts.com[com - 1];
    return {Divisor(u), u.lcr, u.mcr};
}

void UartSetIrq(int com, int irq) {
    if (com < 1 || com > comPorts || irq < 0 || irq > 15) return;
    uarts.com[com - 1].irq = irq;
    DriveIrqs();
}

void UartWireLineSide(const UartLineSide& side) {
    lineSide = side;
}
