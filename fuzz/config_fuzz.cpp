// The configuration file as the door reads it at start-up: any bytes end in a message or
// an exit code, never a crash or a hang.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "door/config.h"
#include "platform/halt.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "scratch.h"
#include "wall/doorkit.h"

namespace {
char configName[] = "door.cfg";
char local[] = "/L";
char* arguments[] = {configName, local};

void Start() {
    DoorInit();
    LoadWallSettings();
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    EnterScratchDirectory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ClearScratchFiles();
    if (!WriteScratchFile(configName, std::string_view(reinterpret_cast<const char*>(data), size)))
        return 0;
    MachineTestMode();
    ResetDoorKit();
    // Odd-sized inputs log on locally, even ones go to the drop-file readers.
    SetDoorArguments(size % 2 == 1 ? 2 : 1, arguments);
    PushKeys("Fuzzy Caller\r");
    RunProgram(Start);
    return 0;
}
