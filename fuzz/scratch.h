// Every fuzz target that reads or writes files works on files served from memory, so that an
// input costs what its parser costs and not a round of disk writes; a scratch directory of its
// own, made when the process starts and removed when it ends, stands behind them, so nothing
// an input names ever touches the tree. The wall's targets start each input from a door as it
// starts.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "display/ansi.h"
#include "display/status.h"
#include "door/caller.h"
#include "link/serial.h"
#include "platform/console.h"
#include "platform/halt.h"
#include "platform/host/syscalls.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "support/memoryfiles.h"
#include "wall/codes.h"
#include "wall/doorkit.h"
#include "wall/posts.h"
#include "wall/screentext.h"
#include "wall/wall.h"

inline void EnterScratchDirectory() {
    static char directory[] = "/tmp/vantrel-fuzz-XXXXXX";
    if (mkdtemp(directory) == nullptr || chdir(directory) != 0) std::abort();
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    });
    UseMemoryFiles();
}

// Each input starts from an empty tree: what the last one wrote (the log, the posts) is gone.
inline void ClearScratchFiles() {
    ClearMemoryFiles();
}

// A file of the scratch tree holding exactly `bytes`; false when they are more than a file
// in memory holds, and the input is then passed over.
inline bool WriteScratchFile(const char* name, std::string_view bytes) {
    if (bytes.size() > memoryFileCapacity) return false;
    if (!PutMemoryFile(name, bytes.data(), bytes.size())) std::abort();
    return true;
}

// The bytes of a file of the scratch tree; nullptr when there is none.
inline const uint8_t* ScratchFile(const char* name, std::size_t& size) {
    return MemoryFile(name, size);
}

// The next part of an input up to a NUL byte (or the end); `rest` moves past it.
inline std::string_view NextPart(std::string_view& rest) {
    std::size_t end = rest.find('\0');
    std::string_view part = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    return part;
}

// The machine in test mode and every module of the door and the wall as at start, the
// window on rows 1 to 23 as the door kit leaves it.
// Every module as at program start, as the tests' fixture makes it: nothing one input left
// (bytes in the receive ring above all) may reach the next, or every run after the first
// would replay the same leftovers and the fuzzer would see no new paths.
inline void FreshDoor() {
    MachineTestMode();
    SetExitHandler(nullptr);
    ResetDoorKit();
    ResetEmulator();
    ResetStatusLine();
    ResetSerialDriver();
    ResetDisplayCodes();
    ResetScreenText();
    ResetWall();
    ResetAccessCheck();
    ResetComposer();
    ResetSaveDialog();
    ResetDeleteMenus();
    ConsoleWindow(1, 1, 80, 23);
}

// Code PA takes the next key; once these are gone, no time is left and the wait ends the
// call at once instead of idling for minutes.
inline void KeysThatRunOut() {
    PushKeys("abcd");
    callerInfo.minutesLeft = 0;
}
