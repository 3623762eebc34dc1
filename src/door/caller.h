// The caller and the link: one record, filled at start-up, read by every subsystem.
#pragma once

#include <cstdint>

#include "platform/text.h"

struct StartTime {
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
};

struct CallerInfo {
    Text userName;
    Text firstName;
    Text doorTitle;
    Text location;
    Text phone;
    bool ansi = true;
    int16_t securityLevel = 0;
    int32_t baudRate = 0;  // 0: a local caller, nothing goes to the serial port
    int16_t minutesLeft = 60;
    Text alias;
    // The name the drop file gives, kept when --name=alias makes the alias `userName`: the
    // lock-out list still turns the caller away by it. Empty for a local logon.
    Text realName;
    bool errorCorrected = false;
    int16_t node = 1;
    int16_t comPort = 0;  // 1 to 4: COM1 to COM4; 0: local
    int16_t irq = 0;      // 0: the port's standard line
    StartTime startTime;
};

// The one instance, for the whole run.
extern CallerInfo callerInfo;

// A caller on the line: everything shown goes to the serial port too.
inline bool RemoteCaller() {
    return callerInfo.baudRate != 0;
}
