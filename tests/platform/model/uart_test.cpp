// The UART model as register scripts: port writes, reads and the caller's bytes in; IIR,
// LSR, MSR and the IRQ line (seen in the master controller's IRR) out.
#include "platform/model/uart.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/line/line.h"
#include "platform/machine.h"
#include "platform/model/cpu.h"
#include "platform/model/pic.h"
#include "platform/pc.h"
#include "support/peer.h"

namespace {

enum class Op : uint8_t { Out, In, Feed, Write, Read, Irq, Sent, Carrier, Cts, Divisor };

struct Step {
    Op op;
    uint16_t reg = 0;  // offset from COM1's base
    int value = 0;     // written, expected, or a line's level
    const char* bytes = "";
};

Step Out(uint16_t reg, int value) {
    return {Op::Out, reg, value};
}
Step In(uint16_t reg, int expected) {
    return {Op::In, reg, expected};
}
Step Feed(const char* bytes) {
    return {Op::Feed, 0, 0, bytes};
}  // the caller types
Step Write(const char* bytes) {
    return {Op::Write, 0, 0, bytes};
}  // THR, byte by byte
Step Read(const char* expected) {
    return {Op::Read, 0, 0, expected};
}  // RBR, byte by byte
Step Irq(bool high) {
    return {Op::Irq, 0, high ? 1 : 0};
}  // IRQ 4
Step Sent(const char* expected) {
    return {Op::Sent, 0, 0, expected};
}  // what left on COM1
Step Carrier(bool present) {
    return {Op::Carrier, 0, present ? 1 : 0};
}
Step Cts(bool clear) {
    return {Op::Cts, 0, clear ? 1 : 0};
}
Step Divisor(int expected) {
    return {Op::Divisor, 0, expected};
}

struct Script {
    const char* name;
    std::vector<Step> steps;
};

uint16_t Com1(uint16_t reg) {
    return static_cast<uint16_t>(comBase[0] + reg);
}

// The machine in test mode with the in-process peer on COM1, carrier up and CTS clear.
// Interrupts stay masked at the controller (IRQ 4 is closed at boot), so the pump never
// acknowledges what a script wants to see in IRR.
void Reset() {
    MachineTestMode();
    LineSpec peer = PeerLine();
    WireLine(1, peer);
    PeerSetCarrier(1, true);
    PeerSetCts(1, true);
}

std::string TakeSent() {
    LineFlushAll();
    std::string all;
    uint8_t buffer[256];
    std::size_t n;
    while ((n = PeerTake(1, buffer, sizeof buffer)) > 0) {
        all.append(reinterpret_cast<const char*>(buffer), n);
    }
    return all;
}

bool Irq4() {
    return (MasterPic().irr & 0x10) != 0;
}

void RunScript(const Script& script) {
    Reset();
    for (std::size_t i = 0; i < script.steps.size(); ++i) {
        const Step& s = script.steps[i];
        SCOPED_TRACE(testing::Message() << script.name << ", step " << i + 1);
        switch (s.op) {
            case Op::Out:
                PortOut(Com1(s.reg), static_cast<uint8_t>(s.value));
                break;
            case Op::In:
                EXPECT_EQ(PortIn(Com1(s.reg)), s.value) << "register " << s.reg;
                break;
            case Op::Feed:
                PeerFeed(1, reinterpret_cast<const uint8_t*>(s.bytes), std::strlen(s.bytes));
                break;
            case Op::Write:
                for (const char* c = s.bytes; *c != '\0'; ++c) {
                    PortOut(Com1(uartData), static_cast<uint8_t>(*c));
                }
                break;
            case Op::Read: {
                std::string got;
                for (std::size_t k = 0; k < std::strlen(s.bytes); ++k) {
                    got += static_cast<char>(PortIn(Com1(uartData)));
                }
                EXPECT_EQ(got, s.bytes);
                break;
            }
            case Op::Irq:
                EXPECT_EQ(Irq4(), s.value != 0) << "IRQ 4";
                break;
            case Op::Sent:
                EXPECT_EQ(TakeSent(), s.bytes);
                break;
            case Op::Carrier:
                PeerSetCarrier(1, s.value != 0);
                break;
            case Op::Cts:
                PeerSetCts(1, s.value != 0);
                break;
            case Op::Divisor:
                EXPECT_EQ(UartState(1).divisor, s.value);
                break;
        }
    }
}

TEST(UartRegisters, Scripts) {
    const Script scripts[] = {
        {"power-on state",
         {In(uartIer, 0x00), In(uartIir, 0x01), In(uartLcr, 0x00), In(uartMcr, 0x00),
          In(uartLsr, 0x60), In(uartMsr, 0xB0), Irq(false), Divisor(0)}},
        {"DLAB selects the divisor latch",
         {Out(uartIer, 0x01), Out(uartLcr, 0x83), Out(uartData, 0x30), Out(uartIer, 0x00),
          In(uartData, 0x30), In(uartIer, 0x00), Divisor(48), Sent(""), Out(uartLcr, 0x03),
          In(uartIer, 0x01), In(uartLcr, 0x03), Divisor(48)}},
        {"received data without the FIFO",
         {Out(uartIer, 0x01), Out(uartMcr, 0x08), Feed("A"), In(uartIir, 0x04), Irq(true),
          In(uartLsr, 0x61), In(uartData, 'A'), In(uartIir, 0x01), Irq(false), In(uartLsr, 0x60)}},
        {"the holding register takes one byte, the line keeps the next",
         {Out(uartIer, 0x01), Out(uartMcr, 0x08), Feed("ab"), In(uartLsr, 0x61), Read("a"),
          In(uartLsr, 0x61), Read("b"), In(uartLsr, 0x60)}},
        {"OUT2 gates the IRQ",
         {Out(uartIer, 0x01), Feed("A"), In(uartIir, 0x04), Irq(false), Out(uartMcr, 0x08),
          Irq(true), Out(uartMcr, 0x00), Irq(false)}},
        {"IER gates the IRQ",
         {Out(uartMcr, 0x08), Feed("A"), In(uartIir, 0x01), Irq(false), Out(uartIer, 0x01),
          Irq(true), In(uartIir, 0x04)}},
        {"character time-out below the trigger level",
         {Out(uartIir, 0xC1), Out(uartIer, 0x01), Out(uartMcr, 0x08), Feed("hi"), In(uartIir, 0xC1),
          Irq(false), In(uartIir, 0xCC), Irq(true), In(uartData, 'h'), Irq(false),
          In(uartIir, 0xCC), Read("i"), In(uartIir, 0xC1), In(uartLsr, 0x60)}},
        {"the FIFO takes 16, the line keeps the rest",
         {Out(uartIir, 0xC1), Out(uartIer, 0x01), Out(uartMcr, 0x08), Feed("abcdefghijklmnopqrst"),
          In(uartIir, 0xC4), In(uartLsr, 0x61), Read("abcdefghijklmnopqrst"), In(uartLsr, 0x60),
          In(uartIir, 0xC1)}},
        {"THR empty interrupt, acknowledged by reading IIR",
         {Out(uartMcr, 0x08), Irq(false), Out(uartIer, 0x02), Irq(true), In(uartIir, 0x02),
          Irq(false), In(uartIir, 0x01), Write("x"), Irq(true), Sent("x"), In(uartLsr, 0x60),
          In(uartIir, 0x02), In(uartIir, 0x01)}},
        {"overrun without the FIFO: the second byte is lost",
         {Out(uartMcr, 0x18), Out(uartIer, 0x05), Write("ab"), In(uartIir, 0x06), Irq(true),
          In(uartLsr, 0x63), In(uartIir, 0x04), In(uartLsr, 0x61), Read("a"), In(uartIir, 0x01),
          In(uartLsr, 0x60), Irq(false), Sent("")}},
        {"overrun with the FIFO: the 17th byte is lost",
         {Out(uartIir, 0x01), Out(uartMcr, 0x10), Write("abcdefghijklmnopq"), In(uartLsr, 0x63),
          Read("abcdefghijklmnop"), In(uartLsr, 0x60)}},
        {"switching the FIFO keeps the bytes, its clear bit drops them",
         {Out(uartIir, 0x01), Out(uartMcr, 0x10), Write("abc"), Out(uartIir, 0x00),
          In(uartIir, 0x01), Read("ab"), Out(uartIir, 0xC1), Write("xy"), Read("c"),
          Out(uartIir, 0xC3), In(uartLsr, 0x60)}},
        {"modem status deltas, cleared by reading MSR",
         {Out(uartIer, 0x08), Out(uartMcr, 0x08), In(uartMsr, 0xB0), In(uartIir, 0x01), Cts(false),
          In(uartIir, 0x00), Irq(true), In(uartMsr, 0xA1), In(uartIir, 0x01), Irq(false),
          Carrier(false), In(uartMsr, 0x0A), In(uartMsr, 0x00), Cts(true), Carrier(true),
          In(uartMsr, 0xBB), In(uartMsr, 0xB0)}},
        {"rewriting MCR as it stands keeps a CTS change for MSR and its interrupt",
         {Out(uartIer, 0x08), Out(uartMcr, 0x0B), In(uartMsr, 0xB0), Cts(false), Out(uartMcr, 0x0B),
          Out(uartMcr, 0x0B), In(uartIir, 0x00), Irq(true), In(uartMsr, 0xA1), In(uartIir, 0x01),
          Irq(false)}},
        {"loop mode: the modem outputs come back as its inputs",
         {Out(uartMcr, 0x10), In(uartMsr, 0x0B), Out(uartMcr, 0x1F), In(uartMsr, 0xFB),
          Out(uartMcr, 0x1B), In(uartMsr, 0xB4)}},
        {"priority: line status, received data, THR empty, modem status",
         {Out(uartMcr, 0x18), Out(uartIer, 0x0F), Write("ab"), In(uartIir, 0x06), In(uartLsr, 0x63),
          In(uartIir, 0x04), Read("a"), In(uartIir, 0x02), In(uartIir, 0x00), In(uartMsr, 0x83),
          In(uartIir, 0x01), Irq(false)}},
        {"the scratch register keeps what was written",
         {Out(uartScratch, 0x5A), In(uartScratch, 0x5A)}},
    };
    for (const Script& s : scripts) RunScript(s);
}

TEST(UartRegisters, TriggerLevels) {
    struct Case {
        uint8_t fcr;
        int level;
    };
    const Case cases[] = {{0x01, 1}, {0x41, 4}, {0x81, 8}, {0xC1, 14}};
    const char* bytes = "abcdefghijklmn";
    for (const Case& c : cases) {
        std::string below(bytes, static_cast<std::size_t>(c.level - 1));
        std::string last(bytes + c.level - 1, 1);
        std::string all(bytes, static_cast<std::size_t>(c.level));
        RunScript({"below the trigger, then at it",
                   {Out(uartIir, c.fcr), Out(uartIer, 0x01), Out(uartMcr, 0x08),
                    Feed(below.c_str()), In(uartIir, 0xC1), Irq(false), Feed(last.c_str()),
                    In(uartIir, 0xC4), Irq(true), Read(all.c_str())}});
        if (HasFailure()) ADD_FAILURE() << "FCR " << int{c.fcr};
    }
}

// The UART alone, serviced by hand rather than by the pump: it says how many bytes it took
// from the line, which is what keeps the machine awake, and takes no more than it holds.
TEST(UartService, CountsTheBytesItTookFromTheLine) {
    BusReset();
    PicReset();
    UartReset();
    LineSpec peer = PeerLine();
    WireLine(1, peer);
    PeerSetCarrier(1, true);
    PeerSetCts(1, true);
    EXPECT_EQ(UartService(), 0) << "a quiet line";
    PeerFeed(1, reinterpret_cast<const uint8_t*>("abcd"), 4);
    EXPECT_EQ(UartService(), 1) << "the holding register takes one";
    EXPECT_EQ(UartService(), 0) << "full: the rest waits in the line";
    EXPECT_EQ(BusIn(Com1(uartData)), 'a');
    BusOut(Com1(uartIir), fcrEnable);
    EXPECT_EQ(UartService(), 3) << "the FIFO takes what is left";
    EXPECT_EQ(BusIn(Com1(uartLsr)) & lsrDataReady, lsrDataReady);
}

// RTS down holds a line whose bytes can wait (the peer as a socket or a pty): the FIFO takes
// nothing until RTS is up again, and then the bytes come in order. The peer as a serial device
// is read as a chip reads its wire, RTS or not. Before the door first raises DTR, RTS low is
// the power-on state and holds nothing.
TEST(UartService, RtsDownHoldsALineWhoseBytesCanWait) {
    struct Case {
        const char* name;
        bool overruns;
        int whileDown;  // bytes the FIFO takes while RTS is down
    };
    const Case cases[] = {{"a socket or pty", false, 0}, {"a serial device", true, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BusReset();
        PicReset();
        UartReset();
        LineSpec peer = PeerLine();
        WireLine(1, peer);
        PeerSetCarrier(1, true);
        PeerSetCts(1, true);
        PeerSetOverruns(1, c.overruns);
        BusOut(Com1(uartIir), fcrEnable);
        PeerFeed(1, reinterpret_cast<const uint8_t*>("abcdefghijklmnopqrstuvwxyz"), 26);
        EXPECT_EQ(UartService(), 16) << "power-on: MCR 0 holds nothing";
        std::string got;
        for (int k = 0; k < 16; ++k) got += static_cast<char>(BusIn(Com1(uartData)));
        BusOut(Com1(uartMcr), mcrDtr | mcrOut2);
        EXPECT_EQ(UartService(), c.whileDown) << "DTR up, RTS down";
        for (int k = 0; k < c.whileDown; ++k) got += static_cast<char>(BusIn(Com1(uartData)));
        BusOut(Com1(uartMcr), mcrDtr | mcrRts | mcrOut2);
        EXPECT_EQ(UartService(), 10 - c.whileDown) << "RTS up";
        while ((BusIn(Com1(uartLsr)) & lsrDataReady) != 0) {
            got += static_cast<char>(BusIn(Com1(uartData)));
        }
        EXPECT_EQ(got, "abcdefghijklmnopqrstuvwxyz");
    }
}

// A port with no line answers as one with no modem (CTS, no carrier, no bytes); wired while
// the door runs, it is served from then on, and unwired again it loses its carrier.
TEST(UartService, APortWiredWhileTheDoorRunsIsServedFromThen) {
    BusReset();
    PicReset();
    UartReset();
    for (int com = 1; com <= comPorts; ++com) WireLine(com, LineSpec{});
    auto com2 = [](uint16_t reg) { return static_cast<uint16_t>(comBase[1] + reg); };
    EXPECT_EQ(BusIn(com2(uartMsr)), msrCts) << "no line";
    EXPECT_EQ(UartService(), 0);
    LineSpec peer = PeerLine();
    ASSERT_TRUE(WireLineNow(2, peer));
    PeerSetCarrier(2, true);
    PeerSetCts(2, true);
    PeerFeed(2, reinterpret_cast<const uint8_t*>("x"), 1);
    EXPECT_EQ(UartService(), 1) << "wired: its byte arrives";
    EXPECT_EQ(BusIn(com2(uartData)), 'x');
    EXPECT_EQ(BusIn(com2(uartMsr)), msrCts | msrDsr | msrDcd | msrDeltaDsr | msrDeltaDcd);
    WireLine(2, LineSpec{});
    EXPECT_EQ(BusIn(com2(uartMsr)), msrCts | msrDeltaDsr | msrDeltaDcd) << "unwired again";
}

// COM1 and COM3 share IRQ 4, COM2 and COM4 IRQ 3: the line is high while either card has an
// interrupt pending.
TEST(UartIrq, SharedLinesAreTheOrOfTheirCards) {
    Reset();
    auto thrEmpty = [](int com) {
        PortOut(static_cast<uint16_t>(comBase[com - 1] + uartMcr), mcrOut2);
        PortOut(static_cast<uint16_t>(comBase[com - 1] + uartIer), ierTransmitEmpty);
    };
    auto acknowledge = [](int com) { PortIn(static_cast<uint16_t>(comBase[com - 1] + uartIir)); };
    thrEmpty(1);
    thrEmpty(3);
    EXPECT_TRUE(Irq4());
    acknowledge(3);
    EXPECT_TRUE(Irq4()) << "COM1 still pending";
    acknowledge(1);
    EXPECT_FALSE(Irq4());
    thrEmpty(4);
    EXPECT_EQ(MasterPic().irr & 0x18, 0x08) << "COM4 on IRQ 3";
}

TEST(UartIrq, AJumperMovesTheCardToAnotherLine) {
    Reset();
    UartSetIrq(1, 10);
    PortOut(Com1(uartMcr), mcrOut2);
    PortOut(Com1(uartIer), ierTransmitEmpty);
    EXPECT_FALSE(Irq4());
    EXPECT_EQ(SlavePic().irr & 0x04, 0x04);
}

// The controller is edge-triggered: a handler that leaves the FIFO at its trigger level keeps
// the line high, and no new edge ever comes. The driver must drain the FIFO; this pins the
// hardware rule it works against.
int lazyCalls = 0;
void LazyHandler() {
    ++lazyCalls;
    PortIn(Com1(uartIir));
    PortIn(Com1(uartData));
    PortOut(masterPicCommand, nonSpecificEoi);
}

TEST(UartIrq, AHandlerThatLeavesTheTriggerLevelBehindGetsNoNewInterrupt) {
    Reset();
    lazyCalls = 0;
    SetVector(0x0C, LazyHandler);
    PortOut(Com1(uartIir), 0xC1);
    PortOut(Com1(uartIer), ierReceivedData);
    PortOut(Com1(uartMcr), mcrOut2);
    PortOut(masterPicMask, static_cast<uint8_t>(masterMaskAtBoot & ~0x10));
    PeerFeed(1, reinterpret_cast<const uint8_t*>("0123456789ABCDEF"), 16);
    for (int i = 0; i < 10; ++i) PortIn(Com1(uartScratch));
    EXPECT_EQ(lazyCalls, 1);
    EXPECT_EQ(PortIn(Com1(uartLsr)) & lsrDataReady, lsrDataReady) << "15 bytes wait";
    EXPECT_EQ(MasterPic().isr, 0);
    SetVector(0x0C, nullptr);
}

}  // namespace
