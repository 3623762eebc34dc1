// The door kit's start-up and exit: the command line, the caller's logon, the local
// screen's preparation, and the termination handler that runs on every way out.
#pragma once

#include <cstdint>

#include "platform/text.h"

// False until a configuration file is named; false again on a configuration error.
extern bool configOk;
// The segment of the local text screen: B800h, or B000h on a monochrome display.
extern uint16_t videoSegment;

// --- start-up and exit ---------------------------------------------------------------------
void DoorInit();
void DoorExit();

// Argument 2 as an interrupt line; a text that is not a number gives 0 (so "/L" gives 0).
int32_t InterruptLineArgument();

// --- start-up messages (local console only) -----------------------------------------------
// The square bullet, a blank and the text, then CR LF.
void StartupMessage(const Text& text);
// Two BEL bytes first; then the program ends with exit code 0.
[[noreturn]] void StartupError(const Text& text);

// Tests: the door kit's state as at program start.
void ResetDoorKit();
