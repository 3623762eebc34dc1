// The readers of the eight drop-file formats. Each fills CallerInfo from the file in the
// configured drop-file directory, or ends the program with its message.
#pragma once

#include "platform/text.h"

// True when the path is not empty and the file can be opened for reading and closed again;
// nothing is read. A directory is no file. The door only reads a drop file, so one the BBS
// left read-only, or owned by another user and readable, counts as there.
bool FileExists(const Text& path);

// Blanks (20h) off both ends; every other byte, NUL and tab included, stays.
void TrimBlanks(Text& text);

void ReadDoorSys();      // GAP: DOOR.SYS
void ReadDorinfo1Def();  // RBBS: DORINFO1.DEF
void ReadCallinfoBbs();  // WC: CALLINFO.BBS
void ReadSfdoorsDat();   // SF: SFDOORS.DAT
void ReadPcboardSys();   // PCB: PCBOARD.SYS and USERS
void ReadChainTxt();     // WWIV: CHAIN.TXT
void ReadTribbsSys();    // TRIBBS: TRIBBS.SYS
// DOOR32: DOOR32.SYS. A live caller's handle (comm type 1 or 2, a descriptor of 0 or more)
// becomes COM1's line unless the sysop gave COM1 a line on the command line.
void ReadDoor32Sys();
// Whether the drop file read last gave COM1 its line itself (DOOR32.SYS's handle).
bool DropFileWiredTheLine();
