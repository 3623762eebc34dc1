#include "door/config.h"

#include "display/ansi.h"
#include "door/caller.h"
#include "door/doorkit.h"
#include "door/dropfiles.h"
#include "platform/halt.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/textfile.h"

DoorConfig doorConfig;

namespace {

// The configuration file is read three times at start-up, each time afresh.
TextFile configFile;

Text ConfigPath() {
    return MakeText(ParamStr(1));
}

Text Quoted(std::string_view before, const Text& middle) {
    Text t = MakeText(before);
    Append(t, middle);
    Append(t, "'!");
    return t;
}

[[noreturn]] void ConfigError(const Text& message) {
    configOk = false;
    StartupError(message);
}

void LocalLogon() {
    StartupMessage(MakeText("Local Logon"));
    do {
        Text prompt = MakeText("\xFE Please enter your name: ");
        LocalWrite(prompt);
        ReadLine(callerInfo.userName);
    } while (callerInfo.userName.Empty());
}

struct Dispatch {
    const char* type;
    void (*reader)();
};

constexpr Dispatch readers[] = {
    {"GAP", ReadDoorSys},      {"PCB", ReadPcboardSys}, {"SF", ReadSfdoorsDat},
    {"RBBS", ReadDorinfo1Def}, {"WC", ReadCallinfoBbs}, {"TRIBBS", ReadTribbsSys},
    {"WWIV", ReadChainTxt},
};

char ReadOneCharacter() {
    Text line;
    IoCheck(TextReadLine(configFile, line, 1));
    return OneCharacter(line);
}

int16_t ReadShortNumber() {
    int32_t value = 0;
    IoCheck(TextReadNumber(configFile, value));
    return ClampToInt16(value);
}

}  // namespace

bool LocalLogonRequested() {
    return UpperCase(MakeText(ParamStr(2))) == "/L";
}

bool SettingIs(char setting, char letter) {
    return setting != 0 && UpperChar(setting) == letter;
}

char OneCharacter(const Text& line) {
    return line.Empty() ? 0 : line[0];
}

void ReadConfig() {
    if (ParamCount() < 1) {
        StartupError(MakeText("ERROR: Config file name not specified on command line!"));
    }
    configOk = true;
    Text path = ConfigPath();
    if (TextOpen(configFile, path) != 0) ConfigError(Quoted("ERROR: Unable to open file '", path));
    int error = TextReadLine(configFile, doorConfig.bbsType);
    if (error == 0) error = TextReadLine(configFile, doorConfig.dropFilePath);
    if (error == 0) error = TextReadLine(configFile, doorConfig.bbsName);
    if (error == 0) error = TextReadLine(configFile, doorConfig.sysopName);
    if (error == 0) error = TextReadNumber(configFile, doorConfig.lockedBaud);
    if (error != 0) {
        TextClose(configFile);  // ending anyway; the report is the message below
        ConfigError(Quoted("Error in configuration file '", path));
    }
    IoCheck(TextClose(configFile));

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
    if (reader == nullptr) ConfigError(Quoted("Error in configuration--invalid BBS type '", type));
    reader();

    if (doorConfig.lockedBaud != 0) {
        Text message = MakeText("Serial port locked at: ");
        Append(message, NumberText(doorConfig.lockedBaud));
        StartupMessage(message);
    }
}

void LoadWallSettings() {
    IoCheck(TextOpen(configFile, ConfigPath()));
    for (int line = 1; line <= 6; ++line) IoCheck(TextSkipLine(configFile));
    doorConfig.minSecurity = ReadShortNumber();
    doorConfig.sysopSecurity = ReadShortNumber();
    doorConfig.ownDeleteAllowed = ReadOneCharacter();
    doorConfig.emotesEnabled = ReadOneCharacter();
    doorConfig.anonymousAllowed = ReadOneCharacter();
    IoCheck(TextSkipLine(configFile));
    doorConfig.showPostDates = ReadOneCharacter();
    doorConfig.fieldFillChar = ReadOneCharacter();
    IoCheck(TextSkipLine(configFile));
    IoCheck(TextReadLine(configFile, doorConfig.anonymousName, anonymousNameCapacity));
    IoCheck(TextClose(configFile));
}
