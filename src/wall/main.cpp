// The door's entry: the machine first, then the door kit; the wall follows them.
#include "door/doorkit.h"
#include "platform/halt.h"
#include "platform/machine.h"

namespace {

void Door() {
    DoorInit();
}

}  // namespace

int main(int argc, char** argv) {
    MachineOptions options;
    int exitCode = 0;
    int first = ParseMachineOptions(argc, argv, options, exitCode);
    if (first < 0) return exitCode;
    SetDoorArguments(argc - first, argv + first);
    MachineStart(options);
    int code = RunProgram(Door);
    MachineStop();
    return code;
}
