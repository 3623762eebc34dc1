#include "display/log.h"
#include "display/output.h"
#include "door/caller.h"
#include "door/config.h"
#include "platform/clock.h"
#include "platform/halt.h"
#include "platform/machine.h"
#include "wall/codes.h"
#include "wall/posts.h"
#include "wall/screentext.h"
#include "wall/wall.h"

bool leaveRequested = false;

namespace {

constexpr char doorTitleText[] = "Vantrel v4.0";

// The entry and exit lines: the bullet, the name, what happened, the time and the date.
void LogVisit(const char* what) {
    ReadTime();
    ReadDate();
    Text line = MakeText("\xFE ");
    Append(line, callerInfo.userName);
    Append(line, what);
    Append(line, TimeWithSeconds());
    Append(line, " on ");
    Append(line, DateWithSlashes());
    WriteLog(line);
}

}  // namespace

void WallMain() {
    leaveRequested = false;
    callerInfo.doorTitle = MakeText(doorTitleText);
    // The console's Ctrl-Break check is off and its output goes through the BIOS: on this
    // machine the sysop's terminal is raw and every write goes through the same console.
    LogVisit(" entered Vantrel at ");
    LoadWallSettings();
    LoadFilterWords();
    if (LocalLogonRequested()) {
        callerInfo.securityLevel = doorConfig.sysopSecurity;
    }
    RequireAnsi();
    RunWall();
    LogVisit(" exited Vantrel at ");
    WriteLog(Text{});
    ShowGoodbye();
    Halt(0);
}

void RunWall() {
    do {
        ShowEntry(Section::WallScreen);
        LoadPosts();
        ShowWall();
        CheckAccess();
    } while (!leaveRequested);
}

void RequireAnsi() {
    if (callerInfo.ansi) return;
    ShowEntry(Section::NoAnsi);
    WriteLog(MakeText("  User didn't have ANSI."));
    LogVisit(" Exited Vantrel at ");
    WriteLog(Text{});
    Halt(1);
}

void ShowGoodbye() {
    PrintLine(Text{});
    DisplayLine(MakeText("`%Thank you for using `$Vantrel v4.0`%, the wall of three posts."));
    Text bbs = MakeText("`7You are calling `%");
    Append(bbs, doorConfig.bbsName);
    Append(bbs, "`7.");
    DisplayLine(bbs);
    DisplayLine(MakeText("`8Vantrel for Linux: a door for present-day BBSes and real modems."));
    DisplayLine(
        MakeText("`8Written by the Vantrel developers, for sysops who keep the lines open."));
    PrintLine(Text{});
    ShowEntry(Section::Goodbye);
    Delay(2000);
}

void ResetWall() {
    leaveRequested = false;
    ResetPosts();
}
