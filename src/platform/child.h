// A program the sysop runs on the door's terminal: fork and exec, the terminal's foreground
// handed over and taken back, the caller's line serviced while the program runs.
#pragma once

// Runs `path` with no arguments on the sysop's terminal, handed over as the door found it and
// given to the program's own process group, and waits for it while the caller's line goes on
// being serviced (its receive interrupt delivered; no key read, no stop acted on until the
// program has ended). The terminal is then taken back and drawn again from video memory.
// False when nothing could run: no terminal (in test mode the program runs without one, its
// input empty), or the program could not be started; nothing is reported either way.
bool MachineRunProgram(const char* path);
// Tests: the door gives the terminal's foreground to the program only once the program's child
// has taken it itself (or stopped, or ended; five seconds at most), so that the child's own call
// comes while its group is in the background, the order in which a SIGTTOU not held off would
// stop it before its exec. Until it is set again (the test sets it in a process of its own).
void ChildTakesForegroundFirst(bool first);
