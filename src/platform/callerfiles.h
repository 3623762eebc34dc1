// Where the caller's lines are on the host, so that the sysop's console and the start-up
// errors never land on a terminal, or a standard error, that carries a caller.
#pragma once

#include <cstdint>

#include "platform/line/lineoptions.h"
#include "platform/options.h"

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

// Whether a host hands the door its caller on one of the named lines (standard I/O, an
// inherited descriptor, a connection back to the host), rather than the door owning the call
// (a local logon, a TCP caller it listens for, a device): a host that hands the caller over
// runs the door as its child, often on a terminal of its own that is no sysop's console.
bool HostHandsCaller();

// What the sysop's console does at start.
enum class ConsoleChoice : uint8_t {
    Open,      // on the controlling terminal
    Headless,  // no screen and no keyboard
    Refuse,    // --console=tty that cannot be: the door ends with exit code 2
};
// The console for `mode`: `auto` opens one only when the door owns its caller and the terminal
// may take it (`terminalRefused` false), `tty` whenever the terminal may, `none` never.
ConsoleChoice ChooseConsole(ConsoleMode mode, bool hostHandsCaller, bool terminalRefused);
