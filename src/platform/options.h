// The machine options: the part of the command line before the door's arguments, read once
// before the machine starts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/line/lineoptions.h"
#include "platform/text.h"

enum class ConsoleMode : uint8_t { Auto, Tty, None };

struct MachineOptions {
    ConsoleMode console = ConsoleMode::Auto;
    bool mono = false;
    bool stdioLine = false;           // a COM port's line is standard I/O
    unsigned wiredPorts = 0;          // bit n-1: COMn was named by --line or --comN
    const char* directory = nullptr;  // --dir: entered before the door starts
    const char* dropPath = nullptr;   // --drop: in place of configuration line 2
    const char* monitor = nullptr;    // --monitor: the sysop's console socket, or its directory/
    const char* attach = nullptr;     // --attach: be the console client of the door there
    bool force = false;               // --force: with --attach, take the console over
};

// The longest --drop directory: with the backslash the door appends and a drop file's
// 8.3 name it still fits the door's 255-byte text.
constexpr std::size_t dropPathLimit = textCapacity - 1 - 12;

// Parses the machine options at the front of argv ("--console=", "--mono", "--line=",
// "--com1=" to "--com4=", "--drop=", "--dir=", "--monitor=", "--name=", "--attach", "--force",
// "--help" or "-h", "--version"; "--" ends them) and wires the lines. Any other argument that
// begins with '-' before the door's first is refused, not taken for the configuration's name;
// after `--attach PATH` only --force may follow. Returns the index of the door's first
// argument, or -1 after printing help, version or an error (`exitCode` then says how to end:
// 2 for an error).
int ParseMachineOptions(int argc, char** argv, MachineOptions& options, int& exitCode);

// The lines the options named, in the order they came (a line named for several ports once):
// the machine keeps the sysop's console and its error output off every one of them.
int NamedLineCount();
const LineSpec& NamedLine(int index);

// --name=alias: the door knows the caller by the drop file's alias or handle where the format
// has one; --name=real (the default): by the caller's name.
bool CallerKnownByAlias();

// --drop as the door takes it: false without the option; else the drop-file directory, the
// path itself or, when it names an existing file that is no directory, the directory that
// holds the file (a host may pass either). Read after --dir has been entered.
bool DropDirectoryOption(Text& directory);
