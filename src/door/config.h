// The configuration file: lines 1 to 5 for the door kit, 6 to 16 for the wall and display.
#pragma once

#include <cstdint>

#include "platform/text.h"

constexpr std::size_t anonymousNameCapacity = 70;

struct DoorConfig {
    Text bbsType;            // line 1, needed only during start-up
    Text dropFilePath;       // line 2, ends in "\" once read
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

// Reads lines 1 to 5 and logs the caller on: the local logon or the configured drop file.
void ReadConfig();
// Reads lines 7 to 11, 13, 14 and 16 for the wall.
void LoadWallSettings();
// Lines 12 and 15 are the display's (LoadDisplaySettings).

// Argument 2 is "/L" in any case: a local logon at the sysop's console.
bool LocalLogonRequested();
// A one-character setting "Y" or "N" in either case; an empty setting is neither.
bool SettingIs(char setting, char letter);
// The first byte of a line, or 0 when it is empty.
char OneCharacter(const Text& line);
