// The local ANSI emulator fed any bytes: the cursor stays inside the window.
#include <cstdint>
#include <cstdlib>

#include "display/ansi.h"
#include "platform/console.h"
#include "platform/machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MachineTestMode();
    ResetEmulator();
    ConsoleWindow(1, 1, 80, 23);
    for (size_t i = 0; i < size; ++i) EmulateChar(data[i]);
    if (ConsoleWhereX() < 1 || ConsoleWhereX() > 80 || ConsoleWhereY() < 1 ||
        ConsoleWhereY() > 23) {
        std::abort();
    }
    return 0;
}
