#include "door/logon.h"

#include "door/caller.h"
#include "door/config.h"
#include "door/dropfiles.h"
#include "door/startup.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/notices.h"

namespace {

void LocalLogon() {
    StartupMessage(MakeText("Local Logon"));
    do {
        StartupPrompt(MakeText("Please enter your name: "));
        ReadLine(callerInfo.userName);
    } while (callerInfo.userName.Empty());
}

struct Dispatch {
    const char* type;
    void (*reader)();
};

// Looked up in this order; the first match reads.
constexpr Dispatch readers[] = {
    {"GAP", ReadDoorSys},      {"PCB", ReadPcboardSys},   {"SF", ReadSfdoorsDat},
    {"RBBS", ReadDorinfo1Def}, {"WC", ReadCallinfoBbs},   {"TRIBBS", ReadTribbsSys},
    {"WWIV", ReadChainTxt},    {"DOOR32", ReadDoor32Sys},
};

constexpr int16_t firstComPort = 1;
constexpr int16_t lastComPort = 4;

// A drop file with a speed but no port the door can open (COM0 with 38400 from a local
// logon, COM<descriptor>, a bare "1") would end the call at once for want of carrier. The
// caller is on COM1 when the sysop gave COM1 a line on the command line, else at the
// console.
void SettlePortlessCaller() {
    CallerInfo& c = callerInfo;
    if (c.baudRate == 0 || (c.comPort >= firstComPort && c.comPort <= lastComPort)) return;
    if (ComPortWiredByOption(firstComPort)) {
        c.comPort = firstComPort;
    } else {
        c.baudRate = 0;
    }
}

// A local caller is the sysop at the console. With no console to show the door on, and no line
// named on the command line that the caller could have come in on, no one could ever answer
// a prompt: the door would sit at its menu until the idle limit. It ends at once instead.
void RefuseCallerNoOneCanServe() {
    if (RemoteCaller() || MachineHasConsole()) return;
    for (int16_t com = firstComPort; com <= lastComPort; ++com) {
        if (ComPortWiredByOption(com)) return;
    }
    StartupError(
        MakeText("ERROR: the call is local, but the door has no console: give --line or a "
                 "terminal"));
}

// The name the door knows the caller by: the drop file's name, or with --name=alias its alias
// or handle where the format has one (an alias of blanks is none). Everything after start-up
// (the wall's authors, the log, the status line, the display codes, the first name) then
// follows `userName`.
void ChooseCallerName() {
    CallerInfo& c = callerInfo;
    c.realName = c.userName;
    if (!CallerKnownByAlias()) return;
    std::string_view alias = c.alias.View();
    if (alias.find_first_not_of(' ') != std::string_view::npos) c.userName = c.alias;
}

// The drop file and the command line may disagree on where the caller is: a local call while
// the command line gives a line, or a caller on a COM port while it gives none. The log says
// once which one the door followed, so that a sysop can tell.
void NoteWhereTheCallerIs() {
    const CallerInfo& c = callerInfo;
    bool named = false;
    for (int16_t com = firstComPort; com <= lastComPort; ++com) {
        if (ComPortWiredByOption(com)) named = true;
    }
    if (c.baudRate == 0 && named) {
        PostMachineNotice(
            MakeText("The drop file says the call is local: the door takes it as "
                     "local and leaves the line its command line gives unused."));
    } else if (c.baudRate != 0 && !named && !DropFileWiredTheLine() && c.comPort >= firstComPort &&
               c.comPort <= lastComPort) {
        Text notice = MakeText("The drop file puts the caller on COM");
        Append(notice, NumberText(c.comPort));
        Append(notice, " and the command line names no line: the door uses the port's own.");
        PostMachineNotice(notice);
    }
}

}  // namespace

void ReadConfig() {
    LoadKitSettings();

    // A local logon reads no drop file, so the directory is left as the file gave it.
    if (LocalLogonRequested()) {
        LocalLogon();
        return;
    }

    Text& directory = doorConfig.dropFilePath;
    if (directory.Empty() || directory[directory.length - 1] != '\\') Append(directory, '\\');

    Text type = UpperCase(doorConfig.bbsType);
    void (*reader)() = nullptr;
    for (const Dispatch& d : readers) {
        if (type == d.type) {
            reader = d.reader;
            break;
        }
    }
    if (reader == nullptr) {
        // What line 1 may say, from the table the door looks it up in.
        Text types = MakeText("Valid BBS types (line 1): ");
        for (const Dispatch& d : readers) {
            if (d.reader != readers[0].reader) Append(types, ", ");
            Append(types, d.type);
        }
        ConfigError("Error in configuration--invalid BBS type '", type, types);
    }
    reader();
    ChooseCallerName();
    SettlePortlessCaller();
    NoteWhereTheCallerIs();
    RefuseCallerNoOneCanServe();

    if (doorConfig.lockedBaud != 0) {
        Text message = MakeText("Serial port locked at: ");
        Append(message, NumberText(doorConfig.lockedBaud));
        StartupMessage(message);
    }
}
