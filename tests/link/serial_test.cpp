// The serial driver against the UART and interrupt controller models, with the in-process
// peer on the line.
#include "link/serial.h"

#include <vector>

#include "door/caller.h"
#include "platform/clock.h"
#include "platform/line/line.h"
#include "platform/machine.h"
#include "platform/model/cpu.h"
#include "platform/model/pic.h"
#include "platform/model/uart.h"
#include "platform/pc.h"
#include "support/fixture.h"
#include "support/peer.h"

namespace {

struct Access {
    uint16_t port;
    uint8_t value;
    bool write;
};
std::vector<Access> trace;
void Record(uint16_t port, uint8_t value, bool write) {
    trace.push_back({port, value, write});
}

class Serial : public DoorTest {
  protected:
    void TearDown() override {
        SetPortTrace(nullptr);
        DoorTest::TearDown();
    }
    // Interrupt points until the line is quiet: the peer's bytes reach the ring.
    static void Settle() {
        for (int i = 0; i < 8; ++i) InterruptPoint(false);
    }
    static std::string Ring() {
        std::string s;
        while (ByteWaiting()) s += static_cast<char>(ReceiveByte());
        return s;
    }
};

TEST_F(Serial, VectorMaskAndControllerPerPortAndLine) {
    struct Case {
        int16_t port, irq;
        uint16_t base;
        uint8_t vector, mask;
        uint16_t pic;
    };
    const Case cases[] = {
        {1, 0, 0x3F8, 0x0C, 0x10, 0x20},  {2, 0, 0x2F8, 0x0B, 0x08, 0x20},
        {3, 0, 0x3E8, 0x0C, 0x10, 0x20},  {4, 0, 0x2E8, 0x0B, 0x08, 0x20},
        {1, 5, 0x3F8, 0x0D, 0x20, 0x20},  {2, 10, 0x2F8, 0x72, 0x04, 0xA0},
        {1, 15, 0x3F8, 0x77, 0x80, 0xA0}, {4, 7, 0x2E8, 0x0F, 0x80, 0x20},
    };
    for (const Case& c : cases) {
        ResetMachine();
        callerInfo.irq = c.irq;
        OpenPort(c.port);
        DriverState d = SerialDriverState();
        EXPECT_TRUE(d.portOpen);
        EXPECT_EQ(d.portBase, c.base) << c.port << "/" << c.irq;
        EXPECT_EQ(d.portVector, c.vector) << c.port << "/" << c.irq;
        EXPECT_EQ(d.irqMask, c.mask) << c.port << "/" << c.irq;
        EXPECT_EQ(d.picBase, c.pic) << c.port << "/" << c.irq;
        PicRegisters pic = c.pic == 0xA0 ? SlavePic() : MasterPic();
        EXPECT_EQ(pic.imr & c.mask, 0) << "unmasked";
        EXPECT_NE(GetVector(c.vector), nullptr);
        UartSettings u = UartState(c.port);
        EXPECT_EQ(u.mcr & 0x0B, 0x0B) << "OUT2, DTR and RTS up";
    }
}

TEST_F(Serial, OpenPortIgnoresLocalAndSecondCalls) {
    for (int port : {0, 5, -1}) {
        OpenPort(static_cast<int16_t>(port));
        EXPECT_FALSE(SerialDriverState().portOpen) << port;
    }
    OpenPort(1);
    OpenPort(2);
    EXPECT_EQ(SerialDriverState().portBase, 0x3F8);
}

TEST_F(Serial, ClosePortLeavesDtrUpAndPutsTheVectorBack) {
    InterruptHandler before = GetVector(0x0C);
    uint8_t maskBefore = MasterPic().imr;
    OpenPort(1);
    ClosePort();
    UartSettings u = UartState(1);
    EXPECT_EQ(u.mcr & mcrDtr, mcrDtr);
    EXPECT_EQ(u.mcr & (mcrRts | mcrOut2), 0);
    EXPECT_EQ(MasterPic().imr & 0x10, 0x10);
    EXPECT_EQ(MasterPic().imr, maskBefore | 0x10);
    EXPECT_EQ(GetVector(0x0C), before);
    EXPECT_FALSE(SerialDriverState().portOpen);
    ClosePort();  // a second close does nothing
}

TEST_F(Serial, Divisors) {
    struct Case {
        int32_t speed;
        uint16_t divisor;
    };
    const Case cases[] = {{2400, 48}, {19200, 6}, {300, 384}, {38400, 3}, {115200, 1}, {7000, 16}};
    OpenPort(1);
    for (const Case& c : cases) {
        SetBaud(c.speed);
        EXPECT_EQ(UartState(1).divisor, c.divisor) << c.speed;
        EXPECT_EQ(UartState(1).lcr & lcrDlab, 0) << "DLAB back off";
    }
    SetBaud(0);
    EXPECT_EQ(UartState(1).divisor, 16);
}

TEST_F(Serial, DataFormats) {
    struct Case {
        int16_t bits, parity, stop;
        uint8_t lcr;
    };
    const Case cases[] = {{8, 0, 1, 0x03}, {7, 1, 1, 0x1A}, {7, 2, 2, 0x0E}, {5, 0, 2, 0x04}};
    OpenPort(1);
    for (const Case& c : cases) {
        SetDataFormat(c.bits, c.parity, c.stop);
        EXPECT_EQ(UartState(1).lcr, c.lcr);
    }
    SetDataFormat(9, 0, 1);
    SetDataFormat(8, 3, 1);
    SetDataFormat(8, 0, 3);
    EXPECT_EQ(UartState(1).lcr, 0x04) << "out of range sets nothing";
}

TEST_F(Serial, SetLineOnlyWhileOpen) {
    SetLine(2400, 7, 1, 1);
    EXPECT_NE(UartState(1).divisor, 48);
    OpenPort(1);
    SetLine(2400, 8, 0, 1);
    EXPECT_EQ(UartState(1).divisor, 48);
    EXPECT_EQ(UartState(1).lcr, 0x03);
}

TEST_F(Serial, ReceivesInOrderAcrossTheWrap) {
    ConnectCaller();
    for (int round = 0; round < 3; ++round) {
        std::string chunk;
        for (int i = 0; i < 700; ++i) chunk += static_cast<char>('a' + (round * 700 + i) % 26);
        CallerTypes(chunk);
        Settle();
        std::string part = Ring();
        EXPECT_EQ(part, chunk) << "round " << round;
    }
    EXPECT_EQ(SerialDriverState().rxHead, 2100 % 1024);
}

// A serial device's bytes arrive whether the ring has room or not, as a chip's do: a full
// ring drops the new byte.
TEST_F(Serial, AFullRingDropsTheNewByteAndKeepsTheRest) {
    PeerSetOverruns(1, true);
    ConnectCaller();
    std::string many(1100, 'x');
    many[0] = 'F';
    CallerTypes(many);
    for (int i = 0; i < 8; ++i) Settle();  // the whole paste reaches the driver
    std::string got = Ring();
    ASSERT_EQ(got.size(), 1023u);
    EXPECT_EQ(got[0], 'F');
    Settle();
    EXPECT_EQ(Ring(), "") << "the bytes past the ring were dropped";
}

// A line whose bytes can wait outside the door (the peer, as a socket or a pty) hands over
// no more than the ring has room for: a paste four times the ring arrives whole, in order,
// and the Enter after it too, however the door reads it.
TEST_F(Serial, APasteLongerThanTheRingWaitsInTheLineAndArrivesWhole) {
    ConnectCaller();
    std::string paste;
    for (int i = 0; i < 4096; ++i) paste += static_cast<char>('a' + i % 26);
    paste += '\r';
    CallerTypes(paste);
    std::string got;
    for (int round = 0; round < 64 && got.size() < paste.size(); ++round) {
        Settle();
        got += Ring();
    }
    EXPECT_EQ(got.size(), paste.size());
    EXPECT_EQ(got, paste);
}

TEST_F(Serial, XoffPausesOutputUntilXonAndNeverReachesTheRing) {
    ConnectCaller();
    CallerTypes("\x13");
    Settle();
    EXPECT_TRUE(SerialDriverState().txPaused);
    // Hold the transmitter until the caller sends XON: the wait happens inside SendByte, so
    // the XON is fed from the port trace once the driver has polled a while.
    static int polls;
    polls = 0;
    SetPortTrace([](uint16_t port, uint8_t, bool write) {
        if (!write && port == 0x3FE && ++polls == 50) CallerTypes("\x11Z");
    });
    SendText(MakeText("after"));
    SetPortTrace(nullptr);
    EXPECT_GE(polls, 50);
    EXPECT_FALSE(SerialDriverState().txPaused);
    EXPECT_EQ(CallerReceived(), "after");
    EXPECT_EQ(Ring(), "Z");
}

// More than a ring of bytes comes in while the door sends, with an XOFF among them where the
// ring reaches its high-water mark. Once RTS is down only what the receiver already holds
// still comes; an XOFF last among those pauses the transmitter while RTS holds everything
// behind it, the byte that would let it go on too. RTS goes up again while XOFF holds the
// transmitter, so that byte still arrives and the send goes on; the paste, never cut, arrives
// whole as the door reads it. Were RTS left down, the send would wait until carrier went: the
// trace drops carrier after a long wait, so such a fault fails here rather than hanging.
// Every place for the XOFF around the mark, as where the receiver's bytes end depends on when
// it was last filled.
TEST_F(Serial, XoffWhileMoreThanARingArrivesDuringASendLetsTheSendGoOn) {
    for (std::size_t before = ringHighWater - 24; before <= ringHighWater + 24; ++before) {
        SCOPED_TRACE(testing::Message() << before << " bytes before the XOFF");
        ResetMachine();
        ConnectCaller();
        std::string paste = std::string(before, 'x') + '\x13' + std::string(300, 'y') + "\r";
        CallerTypes(paste);
        static int pausedPolls;
        pausedPolls = 0;
        SetPortTrace([](uint16_t port, uint8_t, bool write) {
            if (!write && port == 0x3FE && SerialDriverState().txPaused && ++pausedPolls == 10000)
                PeerSetCarrier(1, false);
        });
        SendText(MakeText("after"));
        SetPortTrace(nullptr);
        EXPECT_LT(pausedPolls, 10000) << "the transmitter was never let go on";
        EXPECT_FALSE(SerialDriverState().txPaused);
        EXPECT_EQ(CallerReceived(), "after");
        std::string got;
        for (int round = 0; round < 16 && got.size() < paste.size() - 1; ++round) {
            Settle();
            got += Ring();
        }
        EXPECT_EQ(got, std::string(before, 'x') + std::string(300, 'y') + "\r");
    }
}

TEST_F(Serial, XoffWaitEndsWhenCarrierDrops) {
    ConnectCaller();
    CallerTypes("\x13");
    Settle();
    PeerSetCarrier(1, false);
    Settle();
    SendText(MakeText("x"));  // returns: no carrier, no wait
    EXPECT_FALSE(CarrierDetected());
}

TEST_F(Serial, CtsHeldLowDropsEachByteAfterItsBudget) {
    ConnectCaller();
    PeerSetCts(1, false);
    Settle();
    int64_t before = ClockNow();
    SendText(MakeText("ab"));
    int64_t waited = ClockNow() - before;
    // 2160 ticks a byte on the virtual clock, about 119 seconds each.
    EXPECT_GE(waited, int64_t{2} * 118 * 1000000);
    EXPECT_LE(waited, int64_t{2} * 120 * 1000000);
    EXPECT_EQ(CallerReceived(), "");
    PeerSetCts(1, true);
    SendText(MakeText("c"));
    EXPECT_EQ(CallerReceived(), "c");
}

TEST_F(Serial, BurstWithXonInTheMiddleIsDrainedWhole) {
    ConnectCaller();
    std::string burst =
        "0123456\x11"
        "789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    CallerTypes(burst);
    Settle();
    EXPECT_EQ(Ring(), "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    CallerTypes("more");
    Settle();
    EXPECT_EQ(Ring(), "more") << "reception goes on after the burst";
}

TEST_F(Serial, InterruptEndsAtTheSlaveThenTheMaster) {
    callerInfo.irq = 10;
    ConnectCaller();
    trace.clear();
    SetPortTrace(Record);
    CallerTypes("k");
    Settle();
    SetPortTrace(nullptr);
    std::vector<uint16_t> eois;
    for (const Access& a : trace) {
        if (a.write && (a.port == 0x20 || a.port == 0xA0) && a.value == 0x20)
            eois.push_back(a.port);
    }
    ASSERT_EQ(eois.size(), 2u);
    EXPECT_EQ(eois[0], 0xA0);
    EXPECT_EQ(eois[1], 0x20);
    EXPECT_EQ(Ring(), "k");
    EXPECT_EQ(SlavePic().isr, 0);
    EXPECT_EQ(MasterPic().isr, 0);
}

TEST_F(Serial, CarrierFollowsTheLine) {
    EXPECT_FALSE(CarrierDetected()) << "no port open";
    ConnectCaller();
    EXPECT_TRUE(CarrierDetected());
    PeerSetCarrier(1, false);
    Settle();
    EXPECT_FALSE(CarrierDetected());
}

TEST(SerialRing, EmptyReceiveGives255) {
    ResetSerialDriver();
    EXPECT_FALSE(ByteWaiting());
    EXPECT_EQ(ReceiveByte(), 255);
}

// XON/XOFF over every kind of byte, with flow control on and off. The state before a byte
// is no input: XOFF pauses, and anything else received lets the transmitter go on.
TEST(SerialFlow, XonXoffMatrix) {
    struct Row {
        uint8_t byte;
        bool xonXoff;
        bool paused;
        ByteFate fate;
    };
    const Row rows[] = {
        {xoff, true, true, ByteFate::Swallowed}, {xon, true, false, ByteFate::Swallowed},
        {'a', true, false, ByteFate::Stored},    {0x00, true, false, ByteFate::Stored},
        {0xFF, true, false, ByteFate::Stored},   {xoff, false, false, ByteFate::Stored},
        {xon, false, false, ByteFate::Stored},   {'a', false, false, ByteFate::Stored},
        {0x00, false, false, ByteFate::Stored},  {0xFF, false, false, ByteFate::Stored},
    };
    for (const Row& r : rows) {
        FlowStep step = FlowOnReceive(r.byte, r.xonXoff);
        EXPECT_EQ(step.txPaused, r.paused) << "byte " << int{r.byte} << ", flow " << r.xonXoff;
        EXPECT_EQ(step.fate, r.fate) << "byte " << int{r.byte} << ", flow " << r.xonXoff;
    }
}

// RTS over the ring's fill and the transmitter: down at the high-water mark, up again at the
// low-water mark, and up whenever XOFF holds the transmitter.
TEST(SerialFlow, RtsMatrix) {
    struct Row {
        bool up;
        uint16_t held;
        bool txPaused;
        bool after;
    };
    const Row rows[] = {
        {true, 0, false, true},
        {true, ringHighWater - 1, false, true},
        {true, ringHighWater, false, false},
        {true, rxRingSize - 1, false, false},
        {false, rxRingSize - 1, false, false},
        {false, ringLowWater + 1, false, false},
        {false, ringLowWater, false, true},
        {false, 0, false, true},
        {true, ringHighWater, true, true},
        {true, rxRingSize - 1, true, true},
        {false, rxRingSize - 1, true, true},
        {false, ringLowWater + 1, true, true},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(RtsAfter(r.up, r.held, r.txPaused), r.after)
            << "up " << r.up << ", held " << r.held << ", paused " << r.txPaused;
    }
}

}  // namespace
