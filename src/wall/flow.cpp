#include <iterator>

#include "display/log.h"
#include "display/output.h"
#include "door/caller.h"
#include "door/config.h"
#include "door/startup.h"
#include "platform/clock.h"
#include "platform/halt.h"
#include "platform/machine.h"
#include "wall/codes.h"
#include "wall/posts.h"
#include "wall/screentext.h"
#include "wall/wall.h"

namespace {

// The entry line is in the log and no exit line yet.
bool visitOpen = false;

constexpr char doorTitleText[] = "Vantrel v4.0";

// The entry and exit lines: the bullet, the name, what happened, the time and the date.
Text VisitLine(const char* what) {
    ReadTime();
    ReadDate();
    Text line = MakeText("\xFE ");
    Append(line, callerInfo.userName);
    Append(line, what);
    Append(line, TimeWithSeconds());
    Append(line, " on ");
    Append(line, DateWithSlashes());
    return line;
}

// The visit's last lines, in one write: the exit line, the reason when the door ended the
// call itself, the empty line. Written only for an ending the door can name: after a failed
// file operation nothing more is written (the log may be what failed), and an ending that
// has no line of its own has nothing true to add.
void LogEnding() {
    Text reason = CallEndLine(NotedCallEnd());
    if (reason.Empty() && StopSignal() != 0) {
        reason = Concat("  Stopped by signal ", NumberText(StopSignal()).View(), ".");
    }
    if (reason.Empty()) return;
    // The clock read is an interrupt point: a signal there must not cut the lines off.
    HoldStops(true);
    const Text lines[] = {VisitLine(" exited Vantrel at "), reason, Text{}};
    WriteLogLines(lines, std::size(lines));
    visitOpen = false;
    HoldStops(false);
}

}  // namespace

void LogFailure() {
    const char* report = LastIoReport();
    const Text& startupError = StartupErrorShown();
    if (LogFailed() || (report[0] == '\0' && startupError.Empty())) return;
    Text failure = startupError;
    if (report[0] != '\0') failure = Concat("  ", report);
    HoldStops(true);
    if (visitOpen) {
        const Text lines[] = {VisitLine(" exited Vantrel at "), failure, Text{}};
        WriteLogLinesQuietly(lines, std::size(lines));
    } else {
        const Text lines[] = {failure, Text{}};
        WriteLogLinesQuietly(lines, std::size(lines));
    }
    visitOpen = false;
    HoldStops(false);
}

void WallMain() {
    leaveRequested = false;
    callerInfo.doorTitle = MakeText(doorTitleText);
    // The console's Ctrl-Break check is off and its output goes through the BIOS: on this
    // machine the sysop's terminal is raw and every write goes through the same console.
    WriteLog(VisitLine(" entered Vantrel at "));
    visitOpen = true;
    try {
        LoadWallSettings();
        LoadFilterWords();
        if (LocalLogonRequested()) {
            callerInfo.securityLevel = doorConfig.sysopSecurity;
        }
        RequireAnsi();
        RunWall();
        // Read the clock first (a stop may come there), then both lines in one write.
        const Text lines[] = {VisitLine(" exited Vantrel at "), Text{}};
        WriteLogLines(lines, std::size(lines));
        visitOpen = false;
    } catch (const HaltRequest&) {
        // A hang-up, a limit, F9 or a signal ends the call from below: the visit is closed
        // in the log on the way out, and the ending goes on to RunProgram.
        LogEnding();
        throw;
    }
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
    const Text lines[] = {MakeText("  User didn't have ANSI."), VisitLine(" Exited Vantrel at "),
                          Text{}};
    WriteLogLines(lines, std::size(lines));
    visitOpen = false;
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
    visitOpen = false;
    ResetCallEnd();
    ResetPosts();
}
