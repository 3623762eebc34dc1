// The port bus and the memory map on their own: no pump, no interrupt points.
#include "platform/model/bus.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/model/console.h"

namespace {

uint8_t lastWritten = 0;
uint8_t ReadSeven(uint16_t) {
    return 7;
}
void Remember(uint16_t, uint8_t value) {
    lastWritten = value;
}

TEST(Bus, PortsAnswerOnlyWhereADeviceIsMapped) {
    BusReset();
    EXPECT_EQ(BusIn(0x0300), 0xFF) << "nothing mapped";
    MapPorts(0x0300, 0x0303, ReadSeven, Remember);
    for (int port : {0x0300, 0x0303}) EXPECT_EQ(BusIn(static_cast<uint16_t>(port)), 7) << port;
    EXPECT_EQ(BusIn(0x0304), 0xFF);
    BusOut(0x0302, 0x5A);
    EXPECT_EQ(lastWritten, 0x5A);
    MapPorts(0x0300, 0x0303, nullptr, nullptr);  // mapped again: the new device replaces it
    EXPECT_EQ(BusIn(0x0300), 0xFF) << "a device without a reader";
    UnmapPorts(0x0300, 0x0303);
    BusOut(0x0301, 0x11);
    EXPECT_EQ(lastWritten, 0x5A);
}

uint8_t ReadNine(uint16_t) {
    return 9;
}

// The range found last answers the next access first: it must never outlive its mapping,
// nor answer for a port that an earlier, overlapping range holds.
// What a device leaves the bus to answer by itself: a held read, and the write that would
// change nothing. A trace sees every access, so the bus answers nothing by itself then.
TEST(Bus, ReadsAndWritesTheBusAnswersByItself) {
    BusReset();
    MapPorts(0x0300, 0x0307, ReadSeven, Remember);
    uint8_t value = 0;
    EXPECT_FALSE(BusReadHeld(0x0304, value));
    HoldPortRead(0x0304, 0x0B);
    ASSERT_TRUE(BusReadHeld(0x0304, value));
    EXPECT_EQ(value, 0x0B);
    EXPECT_EQ(BusIn(0x0304), 0x0B) << "answered without the device";
    EXPECT_FALSE(BusWriteQuiet(0x0304, 0x0B));
    HoldQuietWrite(0x0304, 0x0B);
    EXPECT_TRUE(BusWriteQuiet(0x0304, 0x0B));
    EXPECT_FALSE(BusWriteQuiet(0x0304, 0x0A));
    SetPortTrace([](uint16_t, uint8_t, bool) {});
    EXPECT_FALSE(BusReadHeld(0x0304, value));
    EXPECT_FALSE(BusWriteQuiet(0x0304, 0x0B));
    SetPortTrace(nullptr);
    UnmapPorts(0x0300, 0x0307);
}

TEST(Bus, TheRangeFoundLastNeverAnswersOutOfTurn) {
    BusReset();
    MapPorts(0x0300, 0x0303, ReadSeven, nullptr);
    MapPorts(0x0310, 0x0313, ReadNine, nullptr);
    EXPECT_EQ(BusIn(0x0311), 9);
    UnmapPorts(0x0310, 0x0313);
    EXPECT_EQ(BusIn(0x0311), 0xFF) << "unmapped after it was found";
    EXPECT_EQ(BusIn(0x0300), 7);
    MapPorts(0x0302, 0x0307, ReadNine, nullptr);  // overlaps the first range at 302h-303h
    EXPECT_EQ(BusIn(0x0305), 9);
    EXPECT_EQ(BusIn(0x0302), 7) << "the range mapped first answers where both hold the port";
    UnmapPorts(0x0300, 0x0303);
    EXPECT_EQ(BusIn(0x0302), 9);
    EXPECT_EQ(BusIn(0x0300), 0xFF);
    BusReset();
    EXPECT_EQ(BusIn(0x0302), 0xFF) << "nothing mapped after a reset";
}

TEST(Bus, MemoryIsTheBiosDataAreaAndTheMappedVideoMemory) {
    struct Case {
        const char* what;
        uint16_t segment, offset;
        uint32_t length;
        bool mapped;
        bool reachesTicks;
    };
    const Case cases[] = {
        {"the video mode byte", 0x0040, 0x0049, 1, true, false},
        {"the same byte as 0000:0449", 0x0000, 0x0449, 1, true, false},
        {"the tick word", 0x0040, 0x006C, 2, true, true},
        {"its high byte", 0x0040, 0x006D, 1, true, true},
        {"the count's upper word", 0x0040, 0x006E, 2, true, false},
        {"a block that covers it", 0x0040, 0x0060, 16, true, true},
        {"past the data area", 0x0040, 0x00FF, 2, false, false},
        {"colour video memory", colourVideoSegment, 0, videoBytes, true, false},
        {"one byte past it", colourVideoSegment, 0, videoBytes + 1, false, false},
        {"monochrome video memory, not mapped", monoVideoSegment, 0, 1, false, false},
        {"below the BIOS data area", 0x0000, 0x03FF, 1, false, false},
    };
    BusReset();
    uint8_t video[videoBytes] = {};
    MapVideoMemory(colourVideoSegment, video);
    for (const Case& c : cases) {
        EXPECT_EQ(BusMemory(c.segment, c.offset, c.length) != nullptr, c.mapped) << c.what;
        EXPECT_EQ(ReachesTickWord(c.segment, c.offset, c.length), c.reachesTicks) << c.what;
    }
    EXPECT_EQ(BusMemory(colourVideoSegment, 2, 1), video + 2);
    EXPECT_EQ(BusMemory(biosDataSegment, biosVideoMode, 1), BiosDataArea() + biosVideoMode);
    MapVideoMemory(colourVideoSegment, nullptr);
    EXPECT_EQ(BusMemory(colourVideoSegment, 0, 1), nullptr) << "taken off the bus";
}

// The console model is the display adapter: it maps its video memory where its mode says
// and leaves the BIOS bytes that tell the door which one it is.
TEST(Bus, TheConsoleMapsItsVideoMemoryAndModeBytes) {
    struct Case {
        bool mono;
        uint16_t mapped, unmapped;
        uint8_t mode;
        uint8_t cgaStatus;  // FFh: no CGA on the bus
    };
    const Case cases[] = {
        {false, colourVideoSegment, monoVideoSegment, 3, 0x09},
        {true, monoVideoSegment, colourVideoSegment, 7, 0xFF},
    };
    for (const Case& c : cases) {
        BusReset();
        ConsoleReset(c.mono);
        ConsoleWrite('A');
        const uint8_t* cell = BusMemory(c.mapped, 0, 2);
        ASSERT_NE(cell, nullptr) << "mono " << c.mono;
        EXPECT_EQ(cell[0], 'A');
        EXPECT_EQ(cell[1], 0x07);
        EXPECT_EQ(BusMemory(c.unmapped, 0, 1), nullptr) << "mono " << c.mono;
        EXPECT_EQ(BiosDataArea()[biosVideoMode], c.mode);
        EXPECT_EQ(BiosDataArea()[biosScreenColumns], screenColumns);
        EXPECT_EQ(BiosDataArea()[biosLastRow], screenRows - 1);
        EXPECT_EQ(BusIn(cgaStatusPort), c.cgaStatus) << "mono " << c.mono;
    }
}

TEST(Bus, TheCgaModePortBlanksTheScreen) {
    BusReset();
    ConsoleReset(false);
    bool bell = false;
    TakeConsoleChanges(bell);
    BusOut(cgaModePort, 0x21);  // the video signal off
    EXPECT_FALSE(ConsoleState().videoOn);
    EXPECT_EQ(TakeConsoleChanges(bell), (1u << screenRows) - 1) << "every row to redraw";
    BusOut(cgaModePort, 0x29);
    EXPECT_TRUE(ConsoleState().videoOn);
    EXPECT_NE(BusIn(cgaStatusPort) & cgaRetrace, BusIn(cgaStatusPort) & cgaRetrace)
        << "the retrace bit comes and goes, so a wait for it ends";
}

}  // namespace
