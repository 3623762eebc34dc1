#include "wall/doorkit.h"

#include "display/output.h"
#include "display/status.h"
#include "door/caller.h"
#include "door/config.h"
#include "door/logon.h"
#include "door/startup.h"
#include "link/serial.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/halt.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "wall/wall.h"

namespace {

constexpr uint8_t monochromeTextMode = 7;
constexpr int16_t highestInterruptLine = 15;
constexpr int16_t lineDataBits = 8;
constexpr int16_t lineStopBits = 1;
constexpr uint32_t bannerPauseMs = 2000;

}  // namespace

void ResetDoorKit() {
    ForgetStartupError();
    configOk = false;
    videoSegment = colourVideoSegment;
    callerInfo = CallerInfo{};
    doorConfig = DoorConfig{};
    ForgetConfiguration();
}

void DoorInit() {
    configOk = false;
    SetExitHandler(DoorExit);
    if (PeekByte(biosDataSegment, biosVideoMode) == monochromeTextMode) {
        videoSegment = monoVideoSegment;
    }
    WarnIgnoredArguments();
    ReadConfig();
    MachineNodeKnown(callerInfo.node);

    const Text& name = callerInfo.userName;
    std::size_t blank = 0;
    while (blank < name.length && name[blank] != ' ') ++blank;
    callerInfo.firstName = LeftPart(name, blank);

    if (ParamCount() >= 2) {
        int32_t line = InterruptLineArgument();
        if (line < 0 || line > highestInterruptLine) {
            StartupError(MakeText("ERROR: Invalid Nonstandard IRQ!"));
        }
        callerInfo.irq = static_cast<int16_t>(line);
    }

    OpenPort(callerInfo.comPort);
    int32_t speed = doorConfig.lockedBaud != 0 ? doorConfig.lockedBaud : callerInfo.baudRate;
    SetLine(speed, lineDataBits, parityNone, lineStopBits);

    DosTime now = GetTime();
    callerInfo.startTime = StartTime{now.hour, now.minute, now.second};

    snowCheck = false;
    consoleAttribute = defaultAttribute;
    ConsoleWindow(1, 1, screenColumns, screenRows);
    ConsoleClear();
    ConsoleWindow(1, 1, screenColumns, callerWindowRows);
    DrawStatusLine(true);
}

void DoorExit() {
    LogFailure();
    // A remote caller gets the banner only while carrier is there. When the door ends before
    // the port was opened (a drop-file or IRQ error, a port outside 1 to 4), no carrier can
    // be seen, so no banner and no wait: the BBS gets its line back at once.
    if (!RemoteCaller() || CarrierDetected()) {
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
        Delay(bannerPauseMs);
    }
    SetColor(7, 0);
    ClosePort();
    consoleAttribute = defaultAttribute;
    ConsoleWindow(1, statusTopRow, screenColumns, screenRows);
    ConsoleClear();
    SetExitHandler(nullptr);  // the chain ends here: nothing registered before runs after
}
