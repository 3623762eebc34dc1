#include "door/logon.h"

#include "door/caller.h"
#include "door/config.h"
#include "door/dropfiles.h"
#include "door/startup.h"
#include "platform/keyboard.h"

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
    {"GAP", ReadDoorSys},      {"PCB", ReadPcboardSys}, {"SF", ReadSfdoorsDat},
    {"RBBS", ReadDorinfo1Def}, {"WC", ReadCallinfoBbs}, {"TRIBBS", ReadTribbsSys},
    {"WWIV", ReadChainTxt},
};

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
    if (reader == nullptr) ConfigError("Error in configuration--invalid BBS type '", type);
    reader();

    if (doorConfig.lockedBaud != 0) {
        Text message = MakeText("Serial port locked at: ");
        Append(message, NumberText(doorConfig.lockedBaud));
        StartupMessage(message);
    }
}
