// The caller's logon at start-up: the door kit's settings, then the local logon at the
// sysop's console or the configured BBS's drop file.
#pragma once

// Lines 1 to 5 of the configuration file, then the logon; ends the program with its
// start-up message when either fails.
void ReadConfig();
