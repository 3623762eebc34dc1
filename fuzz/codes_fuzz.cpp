// Display codes and the word filter fed any bytes: every text ends, the cursor stays inside
// the window. The input is a flags byte, then NUL-separated parts: VNTREL.LAN's contents,
// the text shown, the caller's alias and name (so field codes can lead back into fields).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "wall/codes.h"
#include "door/caller.h"
#include "door/config.h"
#include "wall/doorkit.h"
#include "platform/console.h"
#include "platform/halt.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "scratch.h"

namespace {

Text shown;

void Show() {
    LoadFilterWords();
    DisplayText(shown);
    DisplayLine(shown);
}

// The next part up to a NUL byte (or the end); `rest` moves past it.
std::string_view NextPart(std::string_view& rest) {
    std::size_t end = rest.find('\0');
    std::string_view part = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    return part;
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

    MachineTestMode();
    ResetDoorKit();
    ResetDisplayCodes();
    ConsoleWindow(1, 1, 80, 23);
    if ((flags & 1) != 0) {
        FILE* f = std::fopen("VNTREL.LAN", "wb");
        std::fwrite(words.data(), 1, words.size(), f);
        std::fclose(f);
    } else {
        std::remove("VNTREL.LAN");
    }
    callerInfo.ansi = (flags & 2) != 0;
    doorConfig.bellCodeAllowed = (flags & 4) != 0 ? 'Y' : 0;
    doorConfig.filterMaskChar = (flags & 8) != 0 ? '*' : 0;
    shown = MakeText(NextPart(rest));
    callerInfo.alias = MakeText(NextPart(rest));
    callerInfo.userName = MakeText(NextPart(rest));
    callerInfo.firstName = callerInfo.userName;
    callerInfo.location = callerInfo.alias;

    // Code PA takes the next key; once these are gone, no time is left and the wait ends
    // the call at once instead of idling for minutes.
    PushKeys("abcd");
    callerInfo.minutesLeft = 0;
    RunProgram(Show);

    if (ConsoleWhereX() < 1 || ConsoleWhereX() > 80 || ConsoleWhereY() < 1 ||
        ConsoleWhereY() > 23) {
        std::abort();
    }
    return 0;
}
