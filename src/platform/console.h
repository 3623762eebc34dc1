// The local text console as the door calls it: the console model's operations, and the
// start-up report for the sysop.
#pragma once

#include "platform/model/console.h"

// A line for the sysop (start-up reports): written with attribute 07h and a line end,
// and also on standard error when no terminal shows the console.
void ConsoleReport(const char* line);
