// What the machine has to tell the door's log: a start-up step that could not be taken and
// was gone without (a refused --monitor), kept as plain text until the log writes its next
// line. Fixed room, no heap; notices past the room are dropped.
#pragma once

#include <cstddef>

#include "platform/text.h"

constexpr std::size_t machineNoticeLimit = 4;

// Keeps `text` (cut to fit a log line) for the log's next write.
void PostMachineNotice(const char* text);
// How many notices wait, and one of them, oldest first.
std::size_t MachineNoticeCount();
const Text& MachineNotice(std::size_t index);
// The log has written them (or a test starts afresh).
void ClearMachineNotices();
