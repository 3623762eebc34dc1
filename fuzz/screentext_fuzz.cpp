// Screen texts fed any bytes: the search and the body always end, whatever the file, the
// id and the argument. The input is NUL-separated parts: the id, the argument, and then
// VNTREL.STR's contents (which may hold NUL bytes of their own).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/halt.h"
#include "scratch.h"

namespace {

Text id;
Text argument;

void Show() {
    ShowEntryById(id, argument);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    EnterScratchDirectory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    id = MakeText(NextPart(rest));
    argument = MakeText(NextPart(rest));
    ClearScratchFiles();
    if (!WriteScratchFile(screenTextFileName, rest)) return 0;

    FreshDoor();
    KeysThatRunOut();
    int code = RunProgram(Show);
    // The file is there, so nothing but the guard may end the call.
    if (code != 0) std::abort();
    return 0;
}
