#include "control/shell.h"

#include "control/screen.h"
#include "display/output.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/halt.h"

namespace {

constexpr uint8_t plainAttribute = 0x07;
constexpr uint16_t yellow = 14;
constexpr uint16_t black = 0;

// The whole screen as it was at Alt+D; apart from the chat's copy, so that a shell started
// inside a chat leaves that alone.
uint8_t shellBuffer[wholeScreenBytes];

}  // namespace

void DosShell() {
    int column = ConsoleWhereX();
    int row = ConsoleWhereY();
    uint16_t foreground = ForegroundColor();
    uint16_t background = BackgroundColor();
    SaveScreenRect(1, 1, screenColumns, screenRows, shellBuffer);

    SetColor(yellow, black);
    PrintLine(Text{});
    PrintLine(MakeText("Your sysop has dropped to DOS....."));

    uint8_t drive = CurrentDrive();
    Text directory = CurrentDirectory();

    consoleAttribute = plainAttribute;
    ConsoleClear();
    ConsoleWriteText(MakeText("Type EXIT to return to the door.....\r\n"));

    // One that cannot start is not reported: the door simply comes back.
    ExecProgram(GetEnvironment("COMSPEC"));

    SelectDrive(drive);
    // A directory removed meanwhile ends the door with its error number.
    IoCheck(ChangeDirectory(directory));

    RestoreScreenRect(1, 1, screenColumns, screenRows, shellBuffer);
    ConsoleGotoXY(column, row);
    SetColor(foreground, background);
    ClearScreen();
    RepaintScreen(shellBuffer);
    SetColor(foreground, background);
    Print(MakeText(" \b"));
    GotoXY(static_cast<uint16_t>(column), static_cast<uint16_t>(row));
}
