// The access check: who is turned away, which main menu the others see, and what its keys
// lead to.
#include "control/guard.h"
#include "display/log.h"
#include "display/output.h"
#include "door/caller.h"
#include "door/config.h"
#include "platform/dos.h"
#include "platform/halt.h"
#include "platform/textfile.h"
#include "wall/choice.h"
#include "wall/codes.h"
#include "wall/posts.h"
#include "wall/screentext.h"
#include "wall/wall.h"

bool leaveRequested = false;

namespace {

constexpr std::size_t lockOutLineCapacity = 75;
constexpr char lockOutFileName[] = "VNTREL.TWT";
constexpr char commentMark = ';';
constexpr std::string_view menuKeys = "EC\r";
constexpr std::string_view menuKeysWithDelete = "ECD\r";

struct AccessCheck {
    TextFile lockOut;
};
AccessCheck access;

// The lock-out list is read afresh on every pass: a name added while the caller is in the
// door turns them away at the next redraw of the wall.
bool LockedOut() {
    Text name = MakeText(lockOutFileName);
    SearchRec found;
    if (FindFirst(name, faAnyFile, found) != dosOk) return false;
    IoCheck(TextOpen(access.lockOut, name));
    Text user = UpperCase(callerInfo.userName);
    Text alias = UpperCase(callerInfo.alias);
    Text realName = UpperCase(callerInfo.realName);
    bool locked = false;
    while (!locked) {
        bool atEnd = false;
        IoCheck(TextAtEnd(access.lockOut, atEnd));
        if (atEnd) break;
        Text line;
        IoCheck(TextReadLine(access.lockOut, line, lockOutLineCapacity));
        if (line.Empty() || line[0] == commentMark) continue;
        Text upper = UpperCase(line);
        locked = upper == user || upper == alias || upper == realName;
    }
    IoCheck(TextClose(access.lockOut));
    return locked;
}

bool AuthorOfAPost() {
    for (const Text& author : wallRecord.authors) {
        if (author == callerInfo.userName) return true;
    }
    return false;
}

// A locked-out caller is logged; one below the minimum level is not.
void TurnAway(bool logged) {
    GotoXY(1, 23);
    if (logged) WriteLog(MakeText("  User is locked out of Vantrel."));
    NotAllowed();
    leaveRequested = true;
    DisplayLine(Text{});
}

void Leave() {
    ShowEntry(Section::LeaveChosen);
    leaveRequested = true;
}

void Enter() {
    ShowEntry(Section::EnterChosen);
    FinishPost(EnterPost());
}

}  // namespace

AccessMenu ChooseMenu(const AccessFacts& facts) {
    if (facts.securityLevel < facts.minSecurity) return AccessMenu::BelowMinimum;
    if (facts.lockedOut) return AccessMenu::LockedOut;
    // Only the sysop's own level is the sysop: a higher one is an ordinary caller.
    if (facts.securityLevel == facts.sysopSecurity) return AccessMenu::Sysop;
    if (SettingIs(facts.ownDeleteAllowed, 'N')) return AccessMenu::WithoutDelete;
    return facts.authorOfAPost ? AccessMenu::Author : AccessMenu::WithoutDelete;
}

void CheckAccess() {
    GotoXY(1, 23);
    AccessFacts facts;
    facts.securityLevel = callerInfo.securityLevel;
    facts.minSecurity = doorConfig.minSecurity;
    facts.sysopSecurity = doorConfig.sysopSecurity;
    facts.ownDeleteAllowed = doorConfig.ownDeleteAllowed;
    facts.authorOfAPost = AuthorOfAPost();
    // The lock-out list is read only when the level alone does not turn the caller away.
    if (ChooseMenu(facts) != AccessMenu::BelowMinimum) facts.lockedOut = LockedOut();
    switch (ChooseMenu(facts)) {
        case AccessMenu::BelowMinimum:
            TurnAway(false);
            break;
        case AccessMenu::LockedOut:
            TurnAway(true);
            break;
        case AccessMenu::Sysop:
            MainMenu(true);
            break;
        case AccessMenu::Author:
            MainMenu(false);
            break;
        case AccessMenu::WithoutDelete:
            MainMenuNoDelete();
            break;
    }
}

void NotAllowed() {
    ShowEntry(Section::NotAllowed);
    GetKey();
    Text blankRow = MakeText("\r");
    Append(blankRow, Blanks(80));
    Append(blankRow, '\r');
    Print(blankRow);
}

void MainMenu(bool sysop) {
    ShowEntry(Section::MenuWithDelete);
    switch (KeyAmong(menuKeysWithDelete)) {
        case 'D':
            WriteLog(MakeText("  Entered deletion menu."));
            ShowEntry(Section::DeleteChosen);
            if (sysop) {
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
    ShowEntry(Section::MenuWithoutDelete);
    if (KeyAmong(menuKeys) == 'E') {
        Enter();
    } else {
        Leave();
    }
}

void ResetAccessCheck() {
    if (access.lockOut.file.handle >= 0) TextClose(access.lockOut);
}
