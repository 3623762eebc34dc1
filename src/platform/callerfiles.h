// Where the caller's lines are on the host, so that the sysop's console and the start-up
// errors never land on a terminal, or a standard error, that carries a caller.
#pragma once

#include <cstdint>

#include "platform/host/lineoptions.h"

// What a descriptor or a device path is on, so that two can be told to be the same: a
// terminal or other device by its device number, anything else (a socket, a pipe) by its file.
struct FileIdentity {
    bool known = false;
    bool device = false;
    uint64_t number = 0;  // the device's number; else the file system's
    uint64_t inode = 0;
};

// Where the named lines are: standard input and output for stdio, the descriptor of fd:N, a
// device path. A line the door makes itself (listen:, connect:) is on nothing the door
// inherited.
struct CallerFiles {
    int fd[2 * lineSlots] = {};  // -1 for a device path
    FileIdentity identity[2 * lineSlots];
    int count = 0;
};

// The named lines' files (--line=, --comN=), as they are now: after --dir, for a device path
// named relative to it.
CallerFiles NamedCallerFiles();
bool StandardErrorCarriesCaller(const CallerFiles& files);
// Why the sysop's console may not take the controlling terminal; nullptr when it may.
const char* ConsoleRefusal(const CallerFiles& files);
// Whether `fd` is the terminal the sysop's console is on (the controlling terminal).
bool IsConsoleTerminal(int fd);
