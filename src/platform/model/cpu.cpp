#include "platform/model/cpu.h"

#include "platform/model/pic.h"

namespace {

struct Cpu {
    bool interruptsEnabled = true;  // IF
    bool inHandler = false;
    InterruptHandler vectors[256] = {};
};
Cpu cpu;

// The BIOS's handler for a hardware interrupt nobody hooked: it only ends the interrupt at
// the controllers involved, so the line does not stay in service and block the lower ones.
void DefaultHandler(int vector) {
    if (vector >= slaveVectorBase && vector < slaveVectorBase + 8) {
        PicEndOfInterrupt(slavePicCommand);
    }
    PicEndOfInterrupt(masterPicCommand);
}

// As the processor takes an interrupt: the flags are pushed and IF cleared, and IRET pops
// them, also when the handler leaves by Halt.
void Deliver(int vector) {
    InterruptHandler handler = cpu.vectors[vector];
    if (handler == nullptr) {
        DefaultHandler(vector);
        return;
    }
    bool pushedFlag = cpu.interruptsEnabled;
    cpu.interruptsEnabled = false;
    cpu.inHandler = true;
    try {
        handler();
    } catch (...) {
        cpu.inHandler = false;
        cpu.interruptsEnabled = pushedFlag;
        throw;
    }
    cpu.inHandler = false;
    cpu.interruptsEnabled = pushedFlag;
}

}  // namespace

void DisableInterrupts() {
    cpu.interruptsEnabled = false;
}

// STI: what the controllers latched while interrupts were off arrives here.
void EnableInterrupts() {
    cpu.interruptsEnabled = true;
    DispatchInterrupts();
}

bool InterruptsEnabled() {
    return cpu.interruptsEnabled;
}

InterruptHandler GetVector(uint8_t vector) {
    return cpu.vectors[vector];
}

void SetVector(uint8_t vector, InterruptHandler handler) {
    cpu.vectors[vector] = handler;
}

void DispatchInterrupts() {
    // A handler's own port accesses and STI come back here: it is never entered twice, and
    // what arrives meanwhile waits until it returns.
    if (!PicHasRequests()) return;
    while (cpu.interruptsEnabled && !cpu.inHandler) {
        int vector = AcknowledgeInterrupt();
        if (vector < 0) return;
        Deliver(vector);
    }
}

bool InHandler() {
    return cpu.inHandler;
}

void CpuReset() {
    cpu = Cpu{};
}
