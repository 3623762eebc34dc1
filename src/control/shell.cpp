#include "control/shell.h"

void DosShell() {}
