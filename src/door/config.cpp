#include "door/config.h"

#include <cstring>

#include "door/closing.h"
#include "door/startup.h"
#include "platform/console.h"
#include "platform/halt.h"
#include "platform/machine.h"
#include "platform/textfile.h"

DoorConfig doorConfig;
bool configOk = false;

namespace {

// Start-up passes over the configuration file three times (the door kit's lines, the
// display's, the wall's). The first pass's one read usually takes the whole file: the later
// passes then read those bytes, not the file again.
TextFile configFile;
char heldBytes[textFileBufferSize];
TextFileCopy held{heldBytes, sizeof heldBytes, 0, FileStamp{}, false};
// The drop-file directory as the sysop gave it (line 2 or --drop), before the door made it
// end in a backslash: messages for a log show it so.
Text configuredDropPath;

Text ConfigPath() {
    return MakeText(ParamStr(1));
}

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

// The configuration error's text; configOk goes false.
Text ConfigErrorText(std::string_view before, const Text& quoted) {
    configOk = false;
    Text message = MakeText(before);
    Append(message, quoted);
    Append(message, "'!");
    return message;
}

}  // namespace

void LoadKitSettings() {
    if (ParamCount() < 1) {
        StartupError(MakeText("ERROR: Config file name not specified on command line!"));
    }
    configOk = true;
    TextForget(held);
    Text path = ConfigPath();
    if (TextOpen(configFile, path) != dosOk) ConfigError("ERROR: Unable to open file '", path);
    int error = TextReadLine(configFile, doorConfig.bbsType);
    if (error == dosOk) error = TextReadLine(configFile, doorConfig.dropFilePath);
    if (error == dosOk) error = TextReadLine(configFile, doorConfig.bbsName);
    if (error == dosOk) error = TextReadLine(configFile, doorConfig.sysopName);
    if (error == dosOk) error = TextReadNumber(configFile, doorConfig.lockedBaud);
    int closed = CloseAfterReading(configFile, error);
    // After a failed read the message is the report, whatever the close gave.
    if (error != dosOk) ConfigError("Error in configuration file '", path);
    IoCheck(closed);
    if (configFile.whole) {
        std::memcpy(heldBytes, configFile.buffer, configFile.filled);
        held.length = configFile.filled;
        held.kept = true;
    }
    // One configuration serves every node: the host names each node's drop file.
    Text drop;
    if (DropDirectoryOption(drop)) doorConfig.dropFilePath = drop;
    configuredDropPath = doorConfig.dropFilePath;
}

Text DropPathAsConfigured(std::string_view name) {
    Text path = configuredDropPath;
    std::string_view view = path.View();
    bool dosStyle = view.find('\\') != view.npos && view.find('/') == view.npos;
    if (path.Empty()) {
        Append(path, '/');
    } else if (char last = path[path.length - 1]; last != '/' && last != '\\') {
        Append(path, dosStyle ? '\\' : '/');
    }
    Append(path, name);
    return path;
}

int OpenConfiguration(TextFile& text) {
    if (!held.kept) return TextOpen(text, ConfigPath());
    TextOpenCopy(text, held);
    return dosOk;
}

void ForgetConfiguration() {
    TextForget(held);
}

void LoadWallSettings() {
    IoCheck(OpenConfiguration(configFile));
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

void ConfigError(std::string_view before, const Text& quoted) {
    StartupError(ConfigErrorText(before, quoted));
}

void ConfigError(std::string_view before, const Text& quoted, const Text& note) {
    StartupErrorWithNote(ConfigErrorText(before, quoted), note);
}

bool LocalLogonRequested() {
    return UpperCase(MakeText(ParamStr(2))) == "/L";
}

int32_t InterruptLineArgument() {
    Text argument = MakeText(ParamStr(2));
    int32_t value = 0;
    if (!ParseNumberToken(argument.data, argument.length, value)) value = 0;
    return value;
}

void WarnIgnoredArguments() {
    int count = ParamCount();
    if (count >= 2 && !LocalLogonRequested()) {
        Text argument = MakeText(ParamStr(2));
        int32_t value = 0;
        if (!ParseNumberToken(argument.data, argument.length, value)) {
            Text warning = MakeText("vantrel: warning: the second argument '");
            Append(warning, argument);
            Append(warning,
                   "' is neither /L nor an interrupt line 0 to 15; the port's standard line is "
                   "used");
            ConsoleWarning(warning);
        }
    }
    if (count > 2) {
        Text warning = MakeText("vantrel: warning: ");
        Append(warning, NumberText(count - 2));
        Append(warning, count == 3 ? " argument after the second is ignored:"
                                   : " arguments after the second are ignored:");
        for (int i = 3; i <= count; ++i) {
            Append(warning, " '");
            Append(warning, ParamStr(i));
            Append(warning, '\'');
        }
        ConsoleWarning(warning);
    }
}

bool SettingIs(char setting, char letter) {
    return setting != 0 && UpperChar(setting) == letter;
}

char OneCharacter(const Text& line) {
    return line.Empty() ? 0 : line[0];
}
