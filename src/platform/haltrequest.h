// How the program ends from anywhere below the door's top: Halt unwinds to RunProgram.
#pragma once

// What Halt throws; only RunProgram (and test harnesses through it) catches it for good. The
// wall's main line looks at it on its way through, to close the visit in the log.
struct HaltRequest {
    int code = 0;
};

// Ends the program with `code`. The registered termination handler runs first, once.
[[noreturn]] inline void Halt(int code) {
    throw HaltRequest{code};
}
