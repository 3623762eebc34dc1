// Every fuzz target works in a scratch directory of its own, made when the process starts
// and removed when it ends, so inputs written as files never touch the tree; and the wall's
// targets start each input from a door as it starts.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "door/caller.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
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
}

// A file of the scratch directory holding exactly `bytes`.
inline void WriteScratchFile(const char* name, std::string_view bytes) {
    FILE* f = std::fopen(name, "wb");
    if (f == nullptr) std::abort();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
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
inline void FreshDoor() {
    MachineTestMode();
    ResetDoorKit();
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
