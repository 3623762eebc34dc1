// The door's entry: the machine first, then the door kit, the display settings and the wall.
#include <cstdio>
#include <cstring>

#include "door/config.h"
#include "net/toss.h"
#include "platform/halt.h"
#include "platform/machine.h"
#include "platform/model/uart.h"
#include "platform/sysop/attach.h"
#include "wall/codes.h"
#include "wall/doorkit.h"
#include "wall/wall.h"

namespace {

void Door() {
    DoorInit();
    LoadDisplaySettings();
    StartNetwork();
    WallMain();
}

// `vantrel [machine options] --toss CONFIG`: the wall packets received, tossed and forwarded,
// headless, with no caller.
constexpr int argumentLimit = 64;
char* tossArguments[argumentLimit + 1];

// The arguments without "--toss" (before a "--"), when it is there.
bool TakeTossOption(int& argc, char** argv) {
    if (argc > argumentLimit) return false;
    int at = 1;
    while (at < argc && std::strcmp(argv[at], "--toss") != 0 && std::strcmp(argv[at], "--") != 0) {
        ++at;
    }
    if (at >= argc || std::strcmp(argv[at], "--toss") != 0) return false;
    int n = 0;
    for (int i = 0; i < argc; ++i) {
        if (i != at) tossArguments[n++] = argv[i];
    }
    tossArguments[n] = nullptr;
    argc = n;
    return true;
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
    bool toss = TakeTossOption(argc, argv);
    if (toss) argv = tossArguments;
    int first = ParseMachineOptions(argc, argv, options, exitCode);
    if (first < 0) return exitCode;
    if (toss) {
        if (first >= argc) {
            std::fputs(
                "vantrel --toss: the door's configuration file is needed: vantrel --toss CONFIG\n",
                stderr);
            return 2;
        }
        options.console = ConsoleMode::None;
        SetDoorArguments(argc - first, argv + first);
        MachineStart(options);
        int code = RunProgram(TossCommand);
        MachineStop();
        return code;
    }
    if (options.attach != nullptr) return RunConsoleClient(options.attach, options.force);
    SetDoorArguments(argc - first, argv + first);
    MachineStart(options);
    JumperSerialCards();
    int code = RunProgram(Door);
    MachineStop();
    return code;
}
