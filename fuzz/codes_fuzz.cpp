// Display codes and the word filter fed any bytes: every text ends, the cursor stays inside
// the window. The input is a flags byte, then NUL-separated parts: VNTREL.LAN's contents,
// the text shown, the caller's alias and name (so field codes can lead back into fields).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "door/config.h"
#include "platform/halt.h"
#include "scratch.h"

namespace {

Text shown;
bool callerWrote = false;  // shown as a post's text, where clear and pause are no codes

void Show() {
    LoadFilterWords();
    if (callerWrote) {
        DisplayCallerText(shown);
        DisplayCallerLine(shown);
    } else {
        DisplayText(shown);
        DisplayLine(shown);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    EnterScratchDirectory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    uint8_t flags = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string_view words = NextPart(rest);

    FreshDoor();
    ClearScratchFiles();
    if ((flags & 1) != 0 && !WriteScratchFile("VNTREL.LAN", words)) return 0;
    callerInfo.ansi = (flags & 2) != 0;
    doorConfig.bellCodeAllowed = (flags & 4) != 0 ? 'Y' : 0;
    doorConfig.filterMaskChar = (flags & 8) != 0 ? '*' : 0;
    callerWrote = (flags & 16) != 0;
    shown = MakeText(NextPart(rest));
    callerInfo.alias = MakeText(NextPart(rest));
    callerInfo.userName = MakeText(NextPart(rest));
    callerInfo.firstName = callerInfo.userName;
    callerInfo.location = callerInfo.alias;
    KeysThatRunOut();
    RunProgram(Show);

    if (ConsoleWhereX() < 1 || ConsoleWhereX() > 80 || ConsoleWhereY() < 1 ||
        ConsoleWhereY() > 23) {
        std::abort();
    }
    return 0;
}
