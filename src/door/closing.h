// The close after reading: a file the door has read is closed in every case, and a failed
// reading is reported before a failed close.
#pragma once

#include "platform/dos.h"
#include "platform/textfile.h"

// Closes the file; returns `readError` when the reading failed, else the close's error
// (0 when both went well).
int CloseAfterReading(DosFile& file, int readError);
int CloseAfterReading(TextFile& file, int readError);
