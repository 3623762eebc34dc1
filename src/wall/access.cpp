#include "wall/codes.h"
#include "display/log.h"
#include "display/output.h"
#include "door/caller.h"
#include "door/config.h"
#include "control/guard.h"
#include "platform/dos.h"
#include "platform/halt.h"
#include "platform/textfile.h"
#include "wall/posts.h"
#include "wall/screentext.h"
#include "wall/wall.h"

namespace {

constexpr std::size_t lockOutLineCapacity = 75;
constexpr char lockOutFileName[] = "VNTREL.TWT";

struct Access {
    TextFile lockOut;
};
Access access;

// The lock-out list is read afresh on every pass: a name added while the caller is in the
// door turns them away at the next redraw of the wall.
bool LockedOut() {
    Text name = MakeText(lockOutFileName);
    SearchRec found;
    if (FindFirst(name, faAnyFile, found) != dosOk) return false;
    IoCheck(TextOpen(access.lockOut, name));
    Text user = UpperCase(callerInfo.userName);
    Text alias = UpperCase(callerInfo.alias);
    bool locked = false;
    while (!locked && !access.lockOut.ended) {
        Text line;
        IoCheck(TextReadLine(access.lockOut, line, lockOutLineCapacity));
        if (line.Empty() || line[0] == ';') continue;
        Text upper = UpperCase(line);
        locked = upper == user || upper == alias;
    }
    IoCheck(TextClose(access.lockOut));
    return locked;
}

void TurnAway() {
    GotoXY(1, 23);
    NotAllowed();
    leaveRequested = true;
    DisplayLine(Text{});
}

bool IsSysop() {
    return callerInfo.securityLevel == doorConfig.sysopSecurity;
}

bool AuthorOfAPost() {
    for (const Text& author : wallRecord.authors) {
        if (author == callerInfo.userName) return true;
    }
    return false;
}

uint8_t MenuKey(bool withDelete) {
    for (;;) {
        uint8_t key = UpperChar(GetKey());
        if (key == 'E' || key == 'C' || key == '\r' || (withDelete && key == 'D')) return key;
    }
}

void Leave() {
    ShowEntry("12");
    leaveRequested = true;
}

void Enter() {
    ShowEntry("13");
    EnterPost();
    FinishPost();
}

}  // namespace

void CheckAccess() {
    GotoXY(1, 23);
    if (callerInfo.securityLevel < doorConfig.minSecurity) {
        TurnAway();
        return;
    }
    if (LockedOut()) {
        GotoXY(1, 23);
        WriteLog(MakeText("  User is locked out of Vantrel."));
        NotAllowed();
        leaveRequested = true;
        DisplayLine(Text{});
        return;
    }
    if (IsSysop()) {
        MainMenu();
    } else if (SettingIs(doorConfig.ownDeleteAllowed, 'N')) {
        MainMenuNoDelete();
    } else if (AuthorOfAPost()) {
        MainMenu();
    } else {
        MainMenuNoDelete();
    }
}

void NotAllowed() {
    ShowEntry("9");
    GetKey();
    Text blankRow = MakeText("\r");
    Append(blankRow, Blanks(80));
    Append(blankRow, '\r');
    Print(blankRow);
}

void MainMenu() {
    ShowEntry("15");
    switch (MenuKey(true)) {
        case 'D':
            WriteLog(MakeText("  Entered deletion menu."));
            ShowEntry("14");
            if (IsSysop()) {
                SysopDeleteMenu();
            } else {
                OwnDeleteMenu();
            }
            break;
        case 'E':
            Enter();
            break;
        default:
            Leave();
            break;
    }
}

void MainMenuNoDelete() {
    ShowEntry("11");
    if (MenuKey(false) == 'E') {
        Enter();
    } else {
        Leave();
    }
}
