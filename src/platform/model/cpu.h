// The processor's side of interrupts: the interrupt flag, the vector table, and the
// dispatch that runs a handler between two instructions, as a real IRQ arrives.
#pragma once

#include <cstdint>

using InterruptHandler = void (*)();

// CLI and STI. A request that arrives while interrupts are disabled waits for STI.
void DisableInterrupts();
void EnableInterrupts();
bool InterruptsEnabled();

// The vector table: 256 entries; an empty one (nullptr) is the BIOS's default handler,
// which only ends the interrupt.
InterruptHandler GetVector(uint8_t vector);
void SetVector(uint8_t vector, InterruptHandler handler);

// Delivers what the interrupt controllers have pending, one handler after another, when
// interrupts are enabled and no handler is running. Called at every interrupt point.
void DispatchInterrupts();
// True while a handler runs (the pump never enters a second one).
bool InHandler();

// Back to the state at power-on: interrupts enabled, every vector empty.
void CpuReset();
