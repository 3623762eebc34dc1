// The 8259 pair as register scripts run on the models alone (request lines, port writes and
// reads in; acknowledged vectors, IRR and ISR out), the processor's dispatch of what they
// deliver, and the bus as the door's port calls reach it.
#include "platform/model/pic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/model/bus.h"
#include "platform/model/cpu.h"
#include "platform/pc.h"

namespace {

enum class Op : uint8_t { Line, Ack, Out, In, Isr };

struct Step {
    Op op;
    int a = 0;  // IRQ, port, or the master's ISR
    int b = 0;  // level, value, vector, or the slave's ISR
};

Step Line(int irq, bool high) {
    return {Op::Line, irq, high ? 1 : 0};
}
Step Ack(int vector) {
    return {Op::Ack, 0, vector};
}  // -1: nothing to acknowledge
Step Out(int port, int value) {
    return {Op::Out, port, value};
}
Step In(int port, int expected) {
    return {Op::In, port, expected};
}
Step Isr(int master, int slave) {
    return {Op::Isr, master, slave};
}

struct Script {
    const char* name;
    std::vector<Step> steps;
};

// Test mode, with interrupts disabled so the pump leaves acknowledging to the script.
void Reset() {
    MachineTestMode();
    DisableInterrupts();
}

// The controllers alone on the bus, without the pump: only the script acknowledges.
void ControllersAlone() {
    BusReset();
    CpuReset();
    PicReset();
    DisableInterrupts();
}

void RunScript(const Script& script) {
    ControllersAlone();
    for (std::size_t i = 0; i < script.steps.size(); ++i) {
        const Step& s = script.steps[i];
        SCOPED_TRACE(testing::Message() << script.name << ", step " << i + 1);
        switch (s.op) {
            case Op::Line:
                SetIrqLine(s.a, s.b != 0);
                break;
            case Op::Ack:
                EXPECT_EQ(AcknowledgeInterrupt(), s.b);
                break;
            case Op::Out:
                BusOut(static_cast<uint16_t>(s.a), static_cast<uint8_t>(s.b));
                break;
            case Op::In:
                EXPECT_EQ(BusIn(static_cast<uint16_t>(s.a)), s.b) << "port " << s.a;
                break;
            case Op::Isr:
                EXPECT_EQ(MasterPic().isr, s.a) << "master ISR";
                EXPECT_EQ(SlavePic().isr, s.b) << "slave ISR";
                break;
        }
    }
}

constexpr int eoi = 0x20;

TEST(PicRegisters, Scripts) {
    const Script scripts[] = {
        {"boot masks", {In(0x21, 0xB8), In(0xA1, 0xFF), In(0x20, 0x00), Ack(-1)}},
        {"IMR holds a request back until it is opened",
         {Line(3, true), Ack(-1), In(0x20, 0x08), Out(0x21, 0xB0), Ack(0x0B), In(0x20, 0x00)}},
        {"the lower IRQ number goes first, the other waits behind it",
         {Out(0x21, 0xA0), Line(4, true), Line(3, true), Ack(0x0B), Ack(-1), Out(0x20, eoi),
          Ack(0x0C), Ack(-1)}},
        {"a higher request nests; EOI ends the highest in service",
         {Out(0x21, 0xA0), Line(4, true), Ack(0x0C), Line(3, true), Ack(0x0B), Isr(0x18, 0),
          Out(0x20, eoi), Isr(0x10, 0), Out(0x20, eoi), Isr(0, 0)}},
        {"specific EOI ends the level it names",
         {Out(0x21, 0xA0), Line(4, true), Ack(0x0C), Line(3, true), Ack(0x0B), Out(0x20, 0x64),
          Isr(0x08, 0)}},
        // The stall an interrupt handler must avoid: its device still asserts the line after
        // EOI, and an edge-triggered controller never asks again.
        {"a line held high after EOI requests nothing new",
         {Out(0x21, 0xA8), Line(4, true), Ack(0x0C), Out(0x20, eoi), Ack(-1), Line(4, true),
          Ack(-1), In(0x20, 0x00), Line(4, false), Line(4, true), Ack(0x0C)}},
        {"a line that falls before the acknowledge withdraws its request",
         {Out(0x21, 0xA8), Line(4, true), Line(4, false), Ack(-1), In(0x20, 0x00)}},
        {"the slave arrives through IRQ 2 and needs both EOIs, the slave's first",
         {Out(0xA1, 0xF3), Line(10, true), In(0x20, 0x04), In(0xA0, 0x04), Ack(0x72),
          Isr(0x04, 0x04), Line(11, true), Ack(-1), Out(0xA0, eoi), Isr(0x04, 0), Ack(-1),
          Out(0x20, eoi), Isr(0, 0), Ack(0x73)}},
        {"the master's mask on IRQ 2 closes the whole slave",
         {Out(0x21, 0xBC), Out(0xA1, 0xFB), Line(10, true), Ack(-1), Out(0x21, 0xB8), Ack(0x72)}},
        {"IRQ 2 has no line of its own", {Line(2, true), In(0x20, 0x00), Ack(-1)}},
        {"OCW3 selects ISR or IRR for command-port reads",
         {Out(0x21, 0xA8), Line(4, true), In(0x20, 0x10), Ack(0x0C), In(0x20, 0x00),
          Out(0x20, 0x0B), In(0x20, 0x10), Out(0x20, 0x0A), In(0x20, 0x00)}},
        {"ICW1 clears IMR and its ICW2-ICW4 never reach it",
         {Out(0x20, 0x11), Out(0x21, 0x08), Out(0x21, 0x04), Out(0x21, 0x01), In(0x21, 0x00),
          Out(0x21, 0xB8), In(0x21, 0xB8), Line(4, true), Ack(-1), Line(0, true), Ack(0x08)}},
    };
    for (const Script& s : scripts) RunScript(s);
}

TEST(PicBus, UnmappedPortsReadFF) {
    Reset();
    for (int port : {0x0000, 0x0278, 0x0300, 0x03F0, 0xFFFF}) {
        EXPECT_EQ(PortIn(static_cast<uint16_t>(port)), 0xFF) << port;
    }
    PortOut(0x0300, 0x12);  // written to nothing
    EXPECT_EQ(PortIn(0x0300), 0xFF);
}

// --- the processor: interrupt flag and dispatch ---------------------------------------------

std::string events;
bool flagInsideHandler = true;

void Irq4Handler() {
    events += "4(";
    flagInsideHandler = InterruptsEnabled();
    SetIrqLine(3, true);   // a higher request arrives while this handler runs
    EnableInterrupts();    // STI inside the handler
    DispatchInterrupts();  // and an interrupt point
    PortIn(masterPicMask);
    events += ")";
    PortOut(masterPicCommand, nonSpecificEoi);
}

void Irq3Handler() {
    events += "3";
    PortOut(masterPicCommand, nonSpecificEoi);
}

void Hook() {
    MachineTestMode();
    events.clear();
    SetVector(0x0C, Irq4Handler);
    SetVector(0x0B, Irq3Handler);
    PortOut(masterPicMask, 0xA0);  // IRQ 3 and 4 open
}

TEST(PicDispatch, CliDefersARequestUntilSti) {
    Hook();
    DisableInterrupts();
    SetIrqLine(3, true);
    DispatchInterrupts();
    PortIn(masterPicMask);  // an interrupt point
    EXPECT_EQ(events, "");
    EnableInterrupts();
    EXPECT_EQ(events, "3");
    EXPECT_EQ(MasterPic().isr, 0);
}

TEST(PicDispatch, AHandlerIsNeverEnteredTwiceAndRunsWithInterruptsOff) {
    Hook();
    flagInsideHandler = true;
    SetIrqLine(4, true);
    DispatchInterrupts();
    EXPECT_EQ(events, "4()3") << "IRQ 3 waits until the running handler returns";
    EXPECT_FALSE(flagInsideHandler);
    EXPECT_TRUE(InterruptsEnabled()) << "IRET restores the flag";
    EXPECT_FALSE(InHandler());
}

TEST(PicDispatch, AnEmptyVectorEndsTheInterruptAtEveryControllerInvolved) {
    MachineTestMode();
    PortOut(masterPicMask, 0xA8);  // IRQ 4 open
    PortOut(slavePicMask, 0xFB);   // IRQ 10 open
    SetIrqLine(4, true);
    SetIrqLine(10, true);
    DispatchInterrupts();
    EXPECT_EQ(MasterPic().isr, 0);
    EXPECT_EQ(SlavePic().isr, 0);
    EXPECT_EQ(MasterPic().irr & 0x14, 0) << "both were delivered";
}

}  // namespace
