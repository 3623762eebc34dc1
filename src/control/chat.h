// The sysop's chat with the caller: the split layout for an ANSI caller, the line layout
// otherwise, until the sysop presses ESC.
#pragma once

void Chat();
