// The machine as a whole: options, start and stop, the sysop's terminal, test mode, and
// the interrupt points where it services the outside world.
#pragma once

#include <cstdint>

enum class ConsoleMode : uint8_t { Auto, Tty, None };

struct MachineOptions {
    ConsoleMode console = ConsoleMode::Auto;
    bool mono = false;
    bool stdioLine = false;  // a COM port's line is standard I/O
    unsigned wiredPorts = 0;  // bit n-1: COMn was named by --line or --comN
};

// Parses the machine options at the front of argv ("--console=", "--mono", "--line=",
// "--com1=" to "--com4=", "--help", "--version"; "--" ends them) and wires the lines. Returns the index of the door's first argument, or -1
// after printing help, version or an error (`exitCode` then says how to end).
int ParseMachineOptions(int argc, char** argv, MachineOptions& options, int& exitCode);

// The door's command line: argument 1 onwards, as DOS's ParamStr gave it.
void SetDoorArguments(int count, char** arguments);
int ParamCount();
const char* ParamStr(int index);  // 1-based; "" past the end

// Starts the console on the sysop's terminal (or headless) and installs the handlers that
// put the terminal back on every way out. Allocates what it needs here, never later.
void MachineStart(const MachineOptions& options);
// Draws the last frame, leaves it visible with the cursor below it, restores the terminal.
void MachineStop();

// Tests: virtual clock, headless console, scripted keyboard, no signal handlers.
void MachineTestMode(bool mono = false);

// An interrupt point: input from the terminal is decoded into keys, signals are noticed.
// `waiting` says the door found nothing to do: the screen is drawn and, when that
// happens twice in a row, the machine sleeps until input or the next clock tick.
void InterruptPoint(bool waiting);
// Draws what changed on the sysop's terminal now.
void FlushConsole();
// Something happened that a polling door would wait for (a port written, a key, a byte):
// the machine does not sleep at the next interrupt points.
void NoteActivity();
uint64_t MachineActivity();
