// The sysop's drop to the command processor, and the way back to the call.
#pragma once

// The whole drop to DOS and return: the screen saved, the caller told, the command processor
// run on the sysop's terminal, drive and directory and both screens put back.
void DosShell();
