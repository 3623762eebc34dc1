#include "platform/model/pic.h"

#include "platform/model/bus.h"

// The PC/AT's pair of 8259A controllers: edge-triggered, fully nested (IRQ 0 highest on
// each chip), the slave's INT output on the master's IR2, non-specific EOI.
//
// Rules where the datasheet leaves room or the PC fixes a choice:
// - A request is latched on a rising edge and withdrawn when its line falls before the
//   acknowledge (the chip's IRR shows the latch gated by the line). The chip would answer
//   such an acknowledge with a default IR7; here nothing is delivered instead.
// - The master's IR2 is the slave's INT: it reads set in the master's IRR whenever the slave
//   has a request it would pass on, and nothing else drives it.
// - ICW1 (a command write with bit 4 set) clears IMR, selects IRR for command-port reads and
//   swallows the data-port writes that follow (ICW2, ICW3, and ICW4 when ICW1 asks for it).
//   Their content is ignored: the vectors stay at 08h and 70h, the cascade as the PC wires it.
// - OCW2: 20h non-specific EOI, 60h+n specific EOI; rotation and priority commands are
//   ignored. OCW3: bit 1 set selects IRR (bit 0 clear) or ISR (bit 0 set) for command-port
//   reads; poll and special mask mode are ignored.

namespace {

struct Controller {
    uint8_t imr = 0xFF;
    uint8_t irr = 0;
    uint8_t isr = 0;
    uint8_t level = 0;       // the request lines as last driven
    bool readIsr = false;    // OCW3: the command port reads ISR, not IRR
    int initWordsLeft = 0;   // ICW2-ICW4 still expected on the data port
    uint8_t vectorBase = 0;  // fixed: 08h on the master, 70h on the slave
};

struct Pics {
    Controller master{0xFF, 0, 0, 0, false, 0, masterVectorBase};
    Controller slave{0xFF, 0, 0, 0, false, 0, slaveVectorBase};
};
Pics pics;

void NoteLatched() {
    picRequestsLatched = static_cast<uint8_t>(pics.master.irr | pics.slave.irr);
}

constexpr int cascadeIrq = 2;
constexpr uint8_t cascadeBit = 1u << cascadeIrq;

uint8_t Bit(int line) {
    return static_cast<uint8_t>(1u << line);
}

// The highest-priority (lowest-numbered) line in `bits`, or -1.
int Highest(uint8_t bits) {
    for (int line = 0; line < 8; ++line) {
        if ((bits & Bit(line)) != 0) return line;
    }
    return -1;
}

// A request goes through only when nothing of its own or higher priority is in service.
bool NotBlocked(const Controller& c, int line) {
    return (c.isr & static_cast<uint8_t>(Bit(line) | (Bit(line) - 1))) == 0;
}

// The slave's pick, which its INT output offers the master on IR2; -1 for none.
int SlaveRequest() {
    const Controller& s = pics.slave;
    int line = Highest(static_cast<uint8_t>(s.irr & ~s.imr));
    return line >= 0 && NotBlocked(s, line) ? line : -1;
}

// The master's IRR as the chip shows it: IR2 is the slave's INT.
uint8_t MasterRequests() {
    return static_cast<uint8_t>(pics.master.irr | (SlaveRequest() >= 0 ? cascadeBit : 0));
}

void EndOfInterrupt(Controller& c) {
    int line = Highest(c.isr);
    if (line >= 0) c.isr = static_cast<uint8_t>(c.isr & ~Bit(line));
}

Controller& At(uint16_t port) {
    return (port & 0x80) != 0 ? pics.slave : pics.master;
}

// Command port: the register OCW3 selected, IRR unless it asked for ISR. No side effect.
// Data port: IMR. No side effect.
uint8_t PicRead(uint16_t port) {
    Controller& c = At(port);
    if ((port & 1) != 0) return c.imr;
    if (c.readIsr) return c.isr;
    return &c == &pics.master ? MasterRequests() : c.irr;
}

void PicWrite(uint16_t port, uint8_t value) {
    Controller& c = At(port);
    if ((port & 1) != 0) {
        if (c.initWordsLeft > 0) {
            --c.initWordsLeft;  // ICW2-ICW4: accepted, content ignored
        } else {
            c.imr = value;  // OCW1
        }
        return;
    }
    if ((value & 0x10) != 0) {  // ICW1
        c.imr = 0;
        c.readIsr = false;
        c.initWordsLeft = ((value & 0x02) != 0 ? 1 : 2) + ((value & 0x01) != 0 ? 1 : 0);
        return;
    }
    if ((value & 0x08) != 0) {  // OCW3
        if ((value & 0x02) != 0) c.readIsr = (value & 0x01) != 0;
        return;
    }
    switch (value & 0xE0) {  // OCW2
        case 0x20:           // non-specific EOI
            EndOfInterrupt(c);
            break;
        case 0x60:  // specific EOI
            c.isr = static_cast<uint8_t>(c.isr & ~Bit(value & 0x07));
            break;
        default:  // rotation and priority commands: not modelled
            break;
    }
}

}  // namespace

uint8_t picRequestsLatched = 0;

void SetIrqLine(int irq, bool high) {
    if (irq < 0 || irq > 15 || irq == cascadeIrq) return;
    Controller& c = irq < 8 ? pics.master : pics.slave;
    uint8_t bit = Bit(irq % 8);
    bool wasHigh = (c.level & bit) != 0;
    if (high && !wasHigh) c.irr = static_cast<uint8_t>(c.irr | bit);
    if (!high) c.irr = static_cast<uint8_t>(c.irr & ~bit);
    c.level = static_cast<uint8_t>(high ? c.level | bit : c.level & ~bit);
    NoteLatched();
}

int AcknowledgeInterrupt() {
    Controller& m = pics.master;
    if (!PicHasRequests()) return -1;
    int line = Highest(static_cast<uint8_t>(MasterRequests() & ~m.imr));
    if (line < 0 || !NotBlocked(m, line)) return -1;
    m.isr = static_cast<uint8_t>(m.isr | Bit(line));
    if (line != cascadeIrq) {
        m.irr = static_cast<uint8_t>(m.irr & ~Bit(line));
        NoteLatched();
        return m.vectorBase + line;
    }
    // Through the cascade: the slave's request goes in service there and IR2 on the master,
    // so the handler owes both an EOI, the slave's first.
    Controller& s = pics.slave;
    int slaveLine = SlaveRequest();
    s.irr = static_cast<uint8_t>(s.irr & ~Bit(slaveLine));
    s.isr = static_cast<uint8_t>(s.isr | Bit(slaveLine));
    NoteLatched();
    return s.vectorBase + slaveLine;
}

void PicEndOfInterrupt(uint16_t commandPort) {
    EndOfInterrupt(At(commandPort));
}

PicRegisters MasterPic() {
    return {pics.master.imr, MasterRequests(), pics.master.isr};
}

PicRegisters SlavePic() {
    return {pics.slave.imr, pics.slave.irr, pics.slave.isr};
}

void PicReset() {
    pics = Pics{};
    pics.master.imr = masterMaskAtBoot;
    pics.slave.imr = slaveMaskAtBoot;
    NoteLatched();
    MapPorts(masterPicCommand, masterPicMask, PicRead, PicWrite);
    MapPorts(slavePicCommand, slavePicMask, PicRead, PicWrite);
}
