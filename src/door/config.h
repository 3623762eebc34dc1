// The configuration file (lines 1 to 5 for the door kit, 6 to 16 for the wall and display)
// and the door's command line.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/text.h"
#include "platform/textfile.h"

constexpr std::size_t anonymousNameCapacity = 70;

struct DoorConfig {
    Text bbsType;            // line 1, needed only during start-up
    Text dropFilePath;       // line 2, ends in "\" once the drop file is looked for
    Text bbsName;            // line 3
    Text sysopName;          // line 4
    int32_t lockedBaud = 0;  // line 5; 0: program the drop file's speed
    // Line 6 is not used.
    int16_t minSecurity = 0;    // line 7
    int16_t sysopSecurity = 0;  // line 8
    char ownDeleteAllowed = 0;  // line 9; 0 when the line is empty
    char emotesEnabled = 0;     // line 10
    char anonymousAllowed = 0;  // line 11
    char bellCodeAllowed = 0;   // line 12
    char showPostDates = 0;     // line 13
    char fieldFillChar = 0;     // line 14
    char filterMaskChar = 0;    // line 15
    Text anonymousName;         // line 16, at most 70
};

extern DoorConfig doorConfig;
// False until a configuration file is named; false again on a configuration error.
extern bool configOk;

// --- reading the file ---------------------------------------------------------------------
// Lines 1 to 5, with --drop in place of line 2 when it is given. A missing file name, a file that
// cannot be opened and a failed read each end the program with their start-up message; a failed
// close after a good read is a fatal file error.
void LoadKitSettings();
// Lines 7 to 11, 13, 14 and 16 for the wall; every failure is a fatal file error.
void LoadWallSettings();
// Lines 12 and 15 are the display's (LoadDisplaySettings).

// Opens the configuration file for a pass over it: the bytes LoadKitSettings read when its
// one read took the whole file, else the file itself. 0 or the open's DOS error number.
int OpenConfiguration(TextFile& text);
// The next pass reads the file itself.
void ForgetConfiguration();

// The drop file `name` in the drop-file directory as the sysop gave it (line 2, or --drop in
// its place), for a message read outside the console.
Text DropPathAsConfigured(std::string_view name);

// The configuration error `before`, the text and "'!": configOk goes false and the program
// ends with the start-up error.
[[noreturn]] void ConfigError(std::string_view before, const Text& quoted);
// The same, with `note` on the line after it.
[[noreturn]] void ConfigError(std::string_view before, const Text& quoted, const Text& note);

// --- the command line -----------------------------------------------------------------------
// Argument 2 is "/L" in any case: a local logon at the sysop's console.
bool LocalLogonRequested();
// Argument 2 as an interrupt line; a text that is not a number gives 0 (so "/L" gives 0).
int32_t InterruptLineArgument();
// What the door takes from its command line without a word: a second argument that is neither
// "/L" nor a number (the port's standard line is used) and every argument after the second,
// each told in a warning for whoever started the door. The door does as before.
void WarnIgnoredArguments();

// --- one-character settings -------------------------------------------------------------------
// A one-character setting "Y" or "N" in either case; an empty setting is neither.
bool SettingIs(char setting, char letter);
// The first byte of a line, or 0 when it is empty.
char OneCharacter(const Text& line);
