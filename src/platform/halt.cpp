#include "platform/halt.h"

#include <cstdio>

#include "platform/console.h"

namespace {

struct HaltState {
    ExitHandler handler = nullptr;
    int ioError = 0;
    char report[96] = {};
};
HaltState halt;

const char* DosErrorName(int dosError) {
    switch (dosError) {
        case 2:
            return "file not found";
        case 3:
            return "path not found";
        case 4:
            return "too many open files";
        case 5:
            return "access denied";
        case 6:
            return "invalid file handle";
        case 8:
            return "not enough memory";
        case 18:
            return "no more files";
        case 100:
            return "disk read error";
        case 101:
            return "disk write error";
        case 103:
            return "file not open";
        case 106:
            return "invalid numeric format";
        case 162:
            return "hardware failure";
        default:
            return "I/O error";
    }
}

void RunHandler(int& code) {
    ExitHandler handler = halt.handler;
    halt.handler = nullptr;  // whatever happens inside, it never runs twice
    if (handler == nullptr) return;
    try {
        handler();
    } catch (const HaltRequest& inner) {
        code = inner.code;
    }
}

}  // namespace

void Halt(int code) {
    throw HaltRequest{code};
}

void HaltOnIoError(int dosError) {
    halt.ioError = dosError;
    std::snprintf(halt.report, sizeof halt.report, "Error %d (%s): the door cannot go on.",
                  dosError, DosErrorName(dosError));
    throw HaltRequest{dosError};
}

void SetExitHandler(ExitHandler handler) {
    halt.handler = handler;
}

const char* LastIoReport() {
    return halt.report;
}

int RunProgram(void (*body)()) {
    int code = 0;
    halt.ioError = 0;
    halt.report[0] = '\0';
    try {
        body();
    } catch (const HaltRequest& request) {
        code = request.code;
    }
    int ioError = halt.ioError;
    RunHandler(code);
    if (ioError != 0) {
        // Written after the handler, as DOS reported a run-time error once the exit
        // procedures had tidied the screen.
        ConsoleReport(halt.report);
    }
    return code;
}
