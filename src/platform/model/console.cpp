#include "platform/model/console.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "platform/host/report.h"
#include "platform/model/bus.h"

uint8_t consoleAttribute = 0x07;
bool snowCheck = false;

namespace {

constexpr int rowBytes = screenColumns * 2;

struct Console {
    uint8_t video[screenRows * rowBytes] = {};
    bool mono = false;
    bool shown = false;  // a terminal shows the console
    // The window and the cursor in screen coordinates, 1-based.
    int left = 1, top = 1, right = screenColumns, bottom = screenRows;
    int column = 1, row = 1;
    uint16_t cursorShape = defaultColourCursor;
    bool videoOn = true;
    bool retraceToggle = false;
    uint32_t dirtyRows = 0;
    bool bell = false;
    uint32_t bells = 0;
};
Console console;

void Touch(int row) {
    console.dirtyRows |= 1u << (row - 1);
}

uint8_t* Cell(int column, int row) {
    return console.video + static_cast<std::ptrdiff_t>((row - 1) * rowBytes + (column - 1) * 2);
}

void BlankRow(int row, int from, int to) {
    for (int x = from; x <= to; ++x) {
        uint8_t* cell = Cell(x, row);
        cell[0] = ' ';
        cell[1] = consoleAttribute;
    }
    Touch(row);
}

void ScrollUp() {
    int width = console.right - console.left + 1;
    for (int y = console.top; y < console.bottom; ++y) {
        std::memmove(Cell(console.left, y), Cell(console.left, y + 1),
                     static_cast<std::size_t>(width) * 2);
        Touch(y);
    }
    BlankRow(console.bottom, console.left, console.right);
}

void LineFeed() {
    if (console.row < console.bottom) {
        ++console.row;
    } else {
        ScrollUp();
    }
}

// Whether any of the eight bytes is below 20h or is 7Fh.
bool HoldsControlByte(const char* eight) {
    constexpr uint64_t ones = 0x0101010101010101u;
    constexpr uint64_t highs = 0x8080808080808080u;
    uint64_t x = 0;
    std::memcpy(&x, eight, sizeof x);
    uint64_t below = (x - ones * 0x20) & ~x & highs;
    uint64_t del = x ^ (ones * 0x7F);
    uint64_t isDel = (del - ones) & ~del & highs;
    return (below | isDel) != 0;
}

// Eight glyphs into eight cells, each with `attribute`.
void PutEight(uint8_t* cells, const char* glyphs, uint8_t attribute) {
    if constexpr (std::endian::native == std::endian::little) {
        // Each four glyphs spread to the even bytes of a word, the attribute in the odd ones.
        const uint64_t attributes = 0x0100010001000100u * attribute;
        for (std::size_t half = 0; half < 2; ++half) {
            uint32_t four = 0;
            std::memcpy(&four, glyphs + 4 * half, sizeof four);
            uint64_t spread = four;
            spread = (spread | spread << 16) & 0x0000FFFF0000FFFFu;
            spread = (spread | spread << 8) & 0x00FF00FF00FF00FFu;
            spread |= attributes;
            std::memcpy(cells + 8 * half, &spread, sizeof spread);
        }
    } else {
        for (std::size_t k = 0; k < 8; ++k) {
            cells[2 * k] = static_cast<uint8_t>(glyphs[k]);
            cells[2 * k + 1] = attribute;
        }
    }
}

// Port 3DAh: the retrace bit comes and goes, so a wait for it always ends.
uint8_t CgaStatusRead(uint16_t) {
    console.retraceToggle = !console.retraceToggle;
    return console.retraceToggle ? static_cast<uint8_t>(cgaRetrace | 0x01) : 0x00;
}

// Port 3D8h: only the video-enable bit shows on the sysop's terminal.
void CgaModeWrite(uint16_t, uint8_t value) {
    bool on = (value & cgaVideoEnable) != 0;
    if (on != console.videoOn) {
        console.videoOn = on;
        console.dirtyRows = (1u << screenRows) - 1;
    }
}

}  // namespace

void ConsoleReset(bool mono) {
    console = Console{};
    console.mono = mono;
    consoleAttribute = 0x07;
    snowCheck = false;
    for (int y = 1; y <= screenRows; ++y) BlankRow(y, 1, screenColumns);
    console.cursorShape = mono ? defaultMonoCursor : defaultColourCursor;
    MapVideoMemory(mono ? monoVideoSegment : colourVideoSegment, console.video);
    uint8_t* bios = BiosDataArea();
    bios[biosVideoMode] = mono ? 7 : 3;
    bios[biosScreenColumns] = screenColumns;
    bios[biosCrtModeSelect] = 0x29;  // 80x25 text, video on, blink
    bios[biosLastRow] = screenRows - 1;
    if (mono) {
        UnmapPorts(cgaModePort, cgaModePort);
        UnmapPorts(cgaStatusPort, cgaStatusPort);
    } else {
        MapPorts(cgaModePort, cgaModePort, nullptr, CgaModeWrite);
        MapPorts(cgaStatusPort, cgaStatusPort, CgaStatusRead, nullptr);
    }
}

bool ConsoleIsMono() {
    return console.mono;
}

void SetConsoleShown(bool shown) {
    console.shown = shown;
}
bool ConsoleShown() {
    return console.shown;
}

void ConsoleWindow(int x1, int y1, int x2, int y2) {
    if (x1 < 1 || y1 < 1 || x2 > screenColumns || y2 > screenRows || x1 > x2 || y1 > y2) return;
    console.left = x1;
    console.top = y1;
    console.right = x2;
    console.bottom = y2;
    console.column = x1;
    console.row = y1;
}

void ConsoleClear() {
    // Every row of the window is the first one blanked.
    BlankRow(console.top, console.left, console.right);
    auto width = static_cast<std::size_t>(console.right - console.left + 1) * 2;
    for (int y = console.top + 1; y <= console.bottom; ++y) {
        std::memcpy(Cell(console.left, y), Cell(console.left, console.top), width);
        Touch(y);
    }
    console.column = console.left;
    console.row = console.top;
}

void ConsoleClearEol() {
    BlankRow(console.row, console.column, console.right);
}

void ConsoleGotoXY(int column, int row) {
    int x = console.left + column - 1;
    int y = console.top + row - 1;
    if (column < 1 || row < 1 || x > console.right || y > console.bottom) return;
    console.column = x;
    console.row = y;
}

int ConsoleWhereX() {
    return console.column - console.left + 1;
}
int ConsoleWhereY() {
    return console.row - console.top + 1;
}

void ConsoleWrite(uint8_t byte) {
    switch (byte) {
        case '\r':
            console.column = console.left;
            return;
        case '\n':
            LineFeed();
            return;
        case 0x08:
            if (console.column > console.left) --console.column;
            return;
        case 0x07:
            console.bell = true;
            ++console.bells;
            return;
        default: {
            uint8_t* cell = Cell(console.column, console.row);
            cell[0] = byte;
            cell[1] = consoleAttribute;
            Touch(console.row);
            if (++console.column > console.right) {
                console.column = console.left;
                LineFeed();
            }
        }
    }
}

void ConsoleWriteRun(const char* bytes, std::size_t count) {
    const char* end = bytes + count;
    while (bytes < end) {
        bytes += ConsoleWriteGlyphs(bytes, static_cast<std::size_t>(end - bytes));
        if (bytes < end) ConsoleWrite(static_cast<uint8_t>(*bytes++));
    }
}

std::size_t ConsoleWriteGlyphs(const char* bytes, std::size_t count) {
    std::size_t written = 0;
    while (written < count) {
        // The glyphs up to the window's edge go into the row as they are met, and the row is
        // marked once; the wrap comes where it would one by one.
        auto room =
            static_cast<std::size_t>(console.right) + 1 - static_cast<std::size_t>(console.column);
        std::size_t limit = std::min(room, count - written);
        const char* from = bytes + written;
        uint8_t* cell = Cell(console.column, console.row);
        uint8_t attribute = consoleAttribute;
        std::size_t glyphs = 0;
        // Eight at a time while none of the eight is a control byte.
        while (glyphs + 8 <= limit && !HoldsControlByte(from + glyphs)) {
            PutEight(cell + 2 * glyphs, from + glyphs, attribute);
            glyphs += 8;
        }
        for (; glyphs < limit; ++glyphs) {
            auto byte = static_cast<uint8_t>(from[glyphs]);
            if (byte < 0x20 || byte == 0x7F) break;
            cell[2 * glyphs] = byte;
            cell[2 * glyphs + 1] = attribute;
        }
        if (glyphs == 0) break;
        written += glyphs;
        console.column += static_cast<int>(glyphs);
        Touch(console.row);
        if (console.column > console.right) {
            console.column = console.left;
            LineFeed();
        }
        if (glyphs < limit) break;
    }
    return written;
}

void ConsoleWriteText(const Text& text) {
    ConsoleWriteRun(text.data, text.length);
}

void ConsolePutText(const Text& text) {
    std::size_t room = console.column <= console.right
                           ? static_cast<std::size_t>(console.right - console.column + 1)
                           : 0;
    std::size_t count = std::min(room, std::size_t{text.length});
    uint8_t* cell = Cell(console.column, console.row);
    uint8_t attribute = consoleAttribute;
    for (std::size_t k = 0; k < count; ++k) {
        cell[2 * k] = static_cast<uint8_t>(text[k]);
        cell[2 * k + 1] = attribute;
    }
    console.column += static_cast<int>(count);
    Touch(console.row);
    if (console.column > console.right) console.column = console.right;
}

void ConsoleReport(const char* line) {
    uint8_t saved = consoleAttribute;
    consoleAttribute = 0x07;
    ConsoleWriteText(MakeText(line));
    ConsoleWrite('\r');
    ConsoleWrite('\n');
    consoleAttribute = saved;
    if (!console.shown) {
        // No one sees the console: the sysop finds the report in the door's error output.
        ReportToStandardError(line, std::strlen(line));
    }
}

void ConsoleErrorLine(const Text& line) {
    if (console.shown) return;
    Text readable = ReadableLine(line);
    ReportToStandardError(readable.data, readable.length);
}

void ConsoleWarning(const Text& line) {
    Text readable = ReadableLine(line);
    char text[textCapacity + 1];
    std::memcpy(text, readable.data, readable.length);
    text[readable.length] = '\0';
    Report(text);
}

Text ReadableLine(const Text& line) {
    constexpr uint8_t bell = 0x07, bullet = 0xFE;
    Text readable;
    for (std::size_t i = 0; i < line.length; ++i) {
        auto c = static_cast<uint8_t>(line[i]);
        if (c == bell) continue;
        if (c == bullet) {
            Append(readable, '*');
        } else if (c < 0x20 || c == 0x7F) {
            Append(readable, '?');
        } else {
            Append(readable, static_cast<char>(c));
        }
    }
    return readable;
}

uint16_t BiosReadCursorShape() {
    return console.cursorShape;
}
void BiosSetCursorShape(uint16_t shape) {
    console.cursorShape = shape;
}

ConsoleView ConsoleState() {
    return ConsoleView{console.video,   console.column,    console.row,  console.cursorShape,
                       console.videoOn, console.dirtyRows, console.bell, console.bells};
}

uint32_t TakeConsoleChanges(bool& bell) {
    uint32_t rows = console.dirtyRows;
    bell = console.bell;
    console.dirtyRows = 0;
    console.bell = false;
    return rows;
}

void ConsoleTouchAll() {
    console.dirtyRows = (1u << screenRows) - 1;
}
