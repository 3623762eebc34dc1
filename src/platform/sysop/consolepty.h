// The command processor for an attached console: run on a pty of its own, whose master the
// door relays to the console's connection, since the connection is no terminal a shell can
// have. Used only by the machine, around its fork of the program.
#pragma once

// Opens a pty the size of the attached console; the slave's descriptor for the program (its
// controlling terminal, standard input, output and error), or -1.
int ConsolePtyOpen();
// The descriptors the wait for the program watches: the master while it can give output, the
// console while it is attached. Their count.
int ConsolePtyPollFds(int* fds, int capacity);
// Relays what is there, neither way waiting: the program's output to the console (or nowhere
// once it has gone), the console's keys and size to the pty.
void ConsolePtyService();
// After the program: what it left in the pty sent on, and the pty closed.
void ConsolePtyClose();
// The console went away while the program ran (the program was left to run to its end).
bool ConsolePtyConsoleGone();
