/*
 * Takes the door from program start to an open port and a prepared screen, and undoes that at the
 * end. DoorInit registers DoorExit before ReadConfig, which can end the program, so an early
 * failure still closes the port and resets the console. ReadConfig fills doorConfig and
 * callerInfo; the port set-up then uses them, and DoorExit reads callerInfo and configOk to choose
 * what to show.
 */
#include "door/doorkit.h"

#include "display/ansi.h"
#include "display/output.h"
#include "door/caller.h"
#include "door/config.h"
#include "link/serial.h"
#include "display/status.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/halt.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "platform/textfile.h"

bool configOk = false;
uint16_t videoSegment = colourVideoSegment;

namespace {

constexpr uint8_t squareBullet = 0xFE;
constexpr uint8_t monochromeTextMode = 7;

void WriteMessage(const Text& text, bool withBells) {
    Text line;
    if (withBells) Append(line, "\a\a");
    Append(line, static_cast<char>(squareBullet));
    Append(line, ' ');
    Append(line, text);
    Append(line, "\r\n");
    LocalWrite(line);
}

}  // namespace

int32_t InterruptLineArgument() {
    Text argument = MakeText(ParamStr(2));
    int32_t value = 0;
    if (!ParseNumberToken(argument.data, argument.length, value)) value = 0;
    return value;
}

void StartupMessage(const Text& text) {
    WriteMessage(text, false);
}

void StartupError(const Text& text) {
    WriteMessage(text, true);
    Halt(0);
}

void ResetDoorKit() {
    configOk = false;
    videoSegment = colourVideoSegment;
    callerInfo = CallerInfo{};
    doorConfig = DoorConfig{};
}

void DoorInit() {
    configOk = false;
    SetExitHandler(DoorExit);
    if (PeekByte(biosDataSegment, biosVideoMode) == monochromeTextMode) {
        videoSegment = monoVideoSegment;
    }
    ReadConfig();

    const Text& name = callerInfo.userName;
    // Without a blank the count reaches the end and the whole name is the first name; "ANN LEE"
    // stops at 3, giving "ANN".
    std::size_t blank = 0;
    while (blank < name.length && name[blank] != ' ') ++blank;
    callerInfo.firstName = LeftPart(name, blank);

    if (ParamCount() >= 2) {
        int32_t line = InterruptLineArgument();
        // Checked while still 32 bits wide: 65540 narrowed first would become 4 and pass.
        if (line < 0 || line > 15) StartupError(MakeText("ERROR: Invalid Nonstandard IRQ!"));
        callerInfo.irq = static_cast<int16_t>(line);
    }

    OpenPort(callerInfo.comPort);
    // A locked speed changes the port alone: callerInfo.baudRate keeps the drop file's value, and
    // 0 there still means a local caller to DoorExit.
    int32_t speed = doorConfig.lockedBaud != 0 ? doorConfig.lockedBaud : callerInfo.baudRate;
    SetLine(speed, 8, 0, 1);

    DosTime now = GetTime();
    callerInfo.startTime = StartTime{now.hour, now.minute, now.second};

    snowCheck = false;
    consoleAttribute = 0x07;
    ConsoleWindow(1, 1, screenColumns, screenRows);
    ConsoleClear();
    // The whole screen is cleared first; ending the window at row 23 then keeps console text off
    // the rows below.
    ConsoleWindow(1, 1, screenColumns, 23);
    DrawStatusLine(true);
}

void DoorExit() {
    // A remote caller gets the banner only while carrier is there. When the door ends before
    // the port was opened (a drop-file or IRQ error, a port outside 1 to 4), no carrier can
    // be seen, so no banner and no wait: the BBS gets its line back at once.
    if (callerInfo.baudRate == 0 || CarrierDetected()) {
        SetColor(10, 0);
        Print(Blanks(11));
        if (configOk) {
            SetColor(9, 0);
            Print(Blanks(2));
            SetColor(12, 8);
            Print(Blanks(12));
            SetColor(10, 0);
            PrintLine(Blanks(16));
        } else {
            PrintLine(Text{});
        }
        SetColor(14, 0);
        PrintLine(Blanks(54));
        SetColor(7, 0);
        Delay(2000);
    }
    // The colour is reset before ClosePort, while the line is still open.
    SetColor(7, 0);
    ClosePort();
    consoleAttribute = 0x07;
    ConsoleWindow(1, 24, screenColumns, screenRows);
    ConsoleClear();
    SetExitHandler(nullptr);  // the chain ends here: nothing registered before runs after
}
