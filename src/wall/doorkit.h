// The door's start-up and exit: the caller's logon, the port and the local screen made
// ready, and the termination handler that runs on every way out.
#pragma once

#include <cstdint>

#include "door/startup.h"  // videoSegment, which DoorInit sets

// --- start-up and exit ---------------------------------------------------------------------
void DoorInit();
void DoorExit();

// Tests: the door kit's state (configuration, caller, screen segment) as at program start.
void ResetDoorKit();
