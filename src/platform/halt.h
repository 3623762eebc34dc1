// Ending the program: Halt, the termination handler, and the run that ties them together.
#pragma once

#include "platform/haltrequest.h"
#include "platform/text.h"

// Ends the program after a failed file operation: the report names the DOS error number,
// which is also the exit code.
[[noreturn]] void HaltOnIoError(int dosError);

// The file-error rule in one place: a non-zero DOS error number ends the program.
inline void IoCheck(int dosError) {
    if (dosError != 0) HaltOnIoError(dosError);
}

// The termination handler. Registering replaces the chain: one handler, run exactly once,
// with nothing after it.
using ExitHandler = void (*)();
void SetExitHandler(ExitHandler handler);

// Runs `body`; however it ends (returning, Halt, a fatal file error) the handler runs once
// and the exit code is returned. A Halt inside the handler ends the handler with that code.
int RunProgram(void (*body)());

// The report of the last fatal file error ("" when there was none).
const char* LastIoReport();

// A start-up error or an abnormal end, for the system log as well (a door that no one watches
// has no other place to say it): with the node and the configuration's path.
void TellSystemLog(const Text& line);
