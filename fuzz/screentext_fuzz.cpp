// Screen texts fed any bytes: the search and the body always end, whatever the file, the
// id and the argument. The input is NUL-separated parts: the id, entryArgument, and then
// VNTREL.STR's contents (which may hold NUL bytes of their own).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "wall/codes.h"
#include "door/caller.h"
#include "wall/doorkit.h"
#include "platform/console.h"
#include "platform/halt.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "scratch.h"
#include "wall/screentext.h"

namespace {

Text id;

void Show() {
    ShowEntry(id);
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
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    id = MakeText(NextPart(rest));
    entryArgument = MakeText(NextPart(rest));
    FILE* f = std::fopen(screenTextFileName, "wb");
    std::fwrite(rest.data(), 1, rest.size(), f);
    std::fclose(f);

    MachineTestMode();
    ResetDoorKit();
    ResetDisplayCodes();
    ConsoleWindow(1, 1, 80, 23);
    // Code PA takes the next key; once these are gone, no time is left and the wait ends
    // the call at once instead of idling for minutes.
    PushKeys("abcd");
    callerInfo.minutesLeft = 0;
    int code = RunProgram(Show);
    // The file is there, so nothing but the guard may end the call.
    if (code != 0) std::abort();
    return 0;
}
