#include "control/chat.h"

#include "control/guard.h"
#include "control/screen.h"
#include "control/sysop.h"
#include "display/log.h"
#include "display/output.h"
#include "display/status.h"
#include "door/caller.h"
#include "door/calltime.h"
#include "link/serial.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/halt.h"
#include "platform/keyboard.h"

bool chatActive = false;

namespace {

constexpr char esc = 0x1B;
constexpr char formFeed = 0x0C;
constexpr char backspace = 0x08;
constexpr char enter = 0x0D;
constexpr uint16_t sysopColour = 15;
constexpr uint16_t callerColour = 11;
constexpr uint16_t lineModeColour = 13;
constexpr uint16_t cellsPerRow = 80;
constexpr uint32_t endedPauseMs = 1000;

// The chat keeps no text of its own: the screen is the record of the conversation, and
// these hold the screen as it was and the rows read back from it.
uint8_t chatBuffer[wholeScreenBytes];
uint8_t lineBuffer[4 * cellsPerRow * 2];

struct Remembered {
    uint16_t column = 1;
    uint16_t row = 1;
    uint16_t foreground = 7;
    uint16_t background = 0;
};
Remembered before;

// One half of the split screen.
struct Half {
    uint16_t colour;
    uint16_t firstRow;
    uint16_t lastRow;
    uint16_t keptFrom;  // the first of the four rows kept when the half is full
    uint16_t goesOnAt;  // where typing goes on after the kept rows
    uint16_t column;
    uint16_t row;
};
Half sysopHalf;
Half callerHalf;

enum class Side { Neither, Sysop, Caller };
Side lastSide = Side::Neither;

Half& HalfOf(uint16_t colour) {
    return colour == sysopColour ? sysopHalf : callerHalf;
}

// The character of cell `index` (from 0) of a screen copy.
char CellChar(const uint8_t* cells, int index) {
    return static_cast<char>(cells[static_cast<std::size_t>(index) * 2]);
}

Text Char(char c) {
    Text one;
    one.length = 1;
    one.data[0] = c;
    return one;
}

void EraseBack(int cells) {
    for (int i = 0; i < cells; ++i) Print(MakeText("\b \b"));
}

void NewLine(Half& half) {
    half.row = static_cast<uint16_t>(half.row + 1);
    half.column = 1;
    if (half.row > half.lastRow) {
        ScrollChatHalf(half.colour);
        half.row = half.goesOnAt;
    }
    GotoXY(half.column, half.row);
}

void TypeInto(Half& half, char c) {
    if (c == enter || (c == ' ' && half.column == cellsPerRow - 1)) {
        NewLine(half);
        return;
    }
    if (c == backspace) {
        if (half.column != 1) {
            Print(MakeText("\b \b"));
            half.column = static_cast<uint16_t>(half.column - 1);
        }
        return;
    }
    if (half.column != cellsPerRow) {
        Print(Char(c));
        half.column = static_cast<uint16_t>(half.column + 1);
        return;
    }
    SaveScreenRect(1, half.row, cellsPerRow, half.row, lineBuffer);
    Text line;
    line.length = cellsPerRow - 1;
    for (int i = 0; i < line.length; ++i) line.data[i] = CellChar(lineBuffer, i);
    Text carry;
    WrapWord(line, carry, c);
    NewLine(half);
    Print(carry);
    half.column = static_cast<uint16_t>(carry.length + 1);
}

void TakeSide(Side side) {
    if (lastSide == side) return;
    lastSide = side;
    Half& half = side == Side::Sysop ? sysopHalf : callerHalf;
    SetColor(half.colour, 0);
    GotoXY(half.column, half.row);
}

void RepaintAndReturn() {
    SetColor(before.foreground, before.background);
    ClearScreen();
    RepaintScreen(chatBuffer);
    SetColor(before.foreground, before.background);
    Print(MakeText(" \b"));
    GotoXY(before.column, before.row);
}

void SplitLayout() {
    // Not a bare form feed: today's terminals take that for a line feed and would keep the
    // interrupted screen behind the chat. The clear every other screen of the call uses
    // empties and homes both sides.
    ClearScreen();
    GotoXY(1, 11);
    SetColor(14, 0);
    Text rule;
    rule.length = cellsPerRow;
    for (int i = 0; i < rule.length; ++i) rule.data[i] = static_cast<char>(0xCD);
    Print(rule);
    GotoXY(33, 11);
    Print(MakeText("["));
    SetColor(10, 0);
    Print(MakeText(" Chat Mode "));
    SetColor(14, 0);
    Print(MakeText("]"));
    GotoXY(1, 1);
    SetColor(sysopColour, 0);
    sysopHalf = Half{sysopColour, 1, 10, 7, 5, 1, 1};
    callerHalf = Half{callerColour, 12, 21, 18, 16, 1, 12};
    lastSide = Side::Neither;
    bool remote = RemoteCaller();
    uint32_t sysopKeyboard = KeyboardSourcesLost();
    for (;;) {
        if (KeyPressed()) {
            char c = static_cast<char>(GetKey());
            if (c == 0 || c == formFeed) continue;
            TakeSide(Side::Sysop);
            if (c == esc) return;
            TypeInto(sysopHalf, c);
        } else if (KeyboardSourcesLost() != sysopKeyboard) {
            // The sysop's keyboard has gone (the console detached, the terminal hung up): no
            // one is left to press ESC, so the chat ends as ESC ends it.
            TakeSide(Side::Sysop);
            return;
        } else if (remote && ByteWaiting()) {
            char c = static_cast<char>(GetKey());
            if (c == formFeed) continue;
            TakeSide(Side::Caller);
            TypeInto(callerHalf, c);  // the caller's ESC is typed: only the sysop ends a chat
        } else if (remote && !CarrierDetected()) {
            // A dead line would keep the node busy until someone typed: GetKey ends the call
            // the way every prompt does when carrier has gone.
            GetKey();
        }
    }
}

void LineLayoutKey(char c) {
    if (c == enter) {
        PrintLine(Text{});
        PrintLine(Text{});
    } else if (c == ' ' || c == backspace) {
        Print(Char(c));
    } else {
        ChatPutChar(c);
    }
}

void LineLayout() {
    SetColor(lineModeColour, 0);
    PrintLine(Text{});
    PrintLine(MakeText("Chat mode entered.........."));
    PrintLine(Text{});
    int32_t mark = SecondsNow();
    bool remote = RemoteCaller();
    uint32_t sysopKeyboard = KeyboardSourcesLost();
    for (;;) {
        if (remote && !CarrierDetected()) {
            NoteCallEnd(CallEnd::CarrierLost);
            Halt(0);
        }
        if (SecondsBetween(mark, SecondsNow()) > idleLimitSeconds) {
            DrawStatusLine(false);
            mark = SecondsNow();
        }
        if (KeyPressed()) {
            SetColor(sysopColour, 0);
            char c = SysopKey();  // the idle and time limits of GetKey do not apply here
            if (c == esc) break;
            if (c != 0) LineLayoutKey(c);
        } else if (KeyboardSourcesLost() != sysopKeyboard) {
            SetColor(sysopColour, 0);  // as ESC ends it: no one is left to press it
            break;
        }
        if (remote && ByteWaiting()) {
            SetColor(callerColour, 0);
            LineLayoutKey(static_cast<char>(ReceiveByte()));
        }
    }
    chatActive = false;
    SetColor(lineModeColour, 0);
    PrintLine(Text{});
    PrintLine(MakeText("Chat mode ended.........."));
    Delay(endedPauseMs);
}

}  // namespace

void WrapWord(const Text& line, Text& carry, char character) {
    carry = Text{};
    if (character == ' ') return;
    int lastBlank = 0;  // 1-based; 0 for none
    for (int i = line.length; i >= 1; --i) {
        if (line.data[i - 1] == ' ') {
            lastBlank = i;
            break;
        }
    }
    if (lastBlank == 0) {
        PrintLine(Text{});
        carry = Char(character);
        return;
    }
    EraseBack(cellsPerRow - lastBlank);
    for (int i = lastBlank; i < line.length; ++i) carry.data[carry.length++] = line.data[i];
    carry.data[carry.length++] = character;
}

void ScrollChatHalf(uint16_t colour) {
    const Half& half = HalfOf(colour);
    SaveScreenRect(1, half.keptFrom, cellsPerRow, static_cast<uint16_t>(half.keptFrom + 3),
                   lineBuffer);
    GotoXY(1, half.firstRow);
    for (int i = 0; i < 10; ++i) PrintLine(MakeText("\x1B[K"));
    GotoXY(1, half.firstRow);
    SetColor(colour, 0);
    // Characters only: the wrap at column 80 carries each row to the next.
    for (int row = 0; row < 4; ++row) {
        Text text;
        text.length = cellsPerRow;
        for (int i = 0; i < cellsPerRow; ++i) {
            text.data[i] = CellChar(lineBuffer, row * cellsPerRow + i);
        }
        Print(text);
    }
}

void ChatPutChar(char character) {
    if (ConsoleWhereX() != cellsPerRow) {
        Print(Char(character));
        return;
    }
    uint8_t row[(cellsPerRow - 1) * 2];
    auto y = static_cast<uint16_t>(ConsoleWhereY());
    SaveScreenRect(1, y, cellsPerRow - 1, y, row);
    int k = 0;
    for (int cell = cellsPerRow - 1; cell >= 2; --cell) {
        if (CellChar(row, cell - 1) == ' ') {
            k = cell;
            break;
        }
    }
    if (k == 0) {
        Print(Char(character));  // the output wraps by itself
        return;
    }
    EraseBack(cellsPerRow - 1 - k);
    PrintLine(MakeText(" "));
    Text word;
    for (int cell = k + 1; cell <= cellsPerRow - 1; ++cell) {
        word.data[word.length++] = CellChar(row, cell - 1);
    }
    Print(word);
    Print(Char(character));
}

void Chat() {
    chatActive = true;
    before =
        Remembered{static_cast<uint16_t>(ConsoleWhereX()), static_cast<uint16_t>(ConsoleWhereY()),
                   ForegroundColor(), BackgroundColor()};
    SaveScreenRect(1, 1, cellsPerRow, 25, chatBuffer);
    // A terminal that answers the probe gets the split screen even when the caller record
    // said no ANSI: the split layout draws with cursor moves and colours, which act only
    // while `ansi` is set. The record's word comes back before the repaint, so the screen
    // the caller returns to is drawn as the rest of the call draws it.
    bool recordSaysAnsi = callerInfo.ansi;
    if (recordSaysAnsi || DetectAnsi()) {
        callerInfo.ansi = true;
        SplitLayout();
        chatActive = false;
        callerInfo.ansi = recordSaysAnsi;
    } else {
        LineLayout();
    }
    RepaintAndReturn();
}

void ResetChat() {
    chatActive = false;
    lastSide = Side::Neither;
}
