// The door's entry: the machine first, then the door kit, the display settings and the wall.
#include "door/config.h"
#include "platform/halt.h"
#include "platform/host/attach.h"
#include "platform/machine.h"
#include "platform/model/uart.h"
#include "wall/codes.h"
#include "wall/doorkit.h"
#include "wall/wall.h"

namespace {

void Door() {
    DoorInit();
    LoadDisplaySettings();
    WallMain();
}

// The sysop names the serial card's interrupt line on the door's command line; the
// emulated card is set up to match, as the real one was jumpered.
void JumperSerialCards() {
    int32_t irq = InterruptLineArgument();
    if (irq >= 1 && irq <= 15) {
        for (int com = 1; com <= comPorts; ++com) UartSetIrq(com, irq);
    }
}

}  // namespace

int main(int argc, char** argv) {
    MachineOptions options;
    int exitCode = 0;
    int first = ParseMachineOptions(argc, argv, options, exitCode);
    if (first < 0) return exitCode;
    if (options.attach != nullptr) return RunConsoleClient(options.attach, options.force);
    SetDoorArguments(argc - first, argv + first);
    MachineStart(options);
    JumperSerialCards();
    int code = RunProgram(Door);
    MachineStop();
    return code;
}
