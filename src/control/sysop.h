// The sysop's function keys at the local console.
#pragma once

// Reads one waiting local key: an ordinary key is returned as its character; an extended
// key is one of the sysop's functions, carried out here, and 0 is returned.
char SysopKey();
