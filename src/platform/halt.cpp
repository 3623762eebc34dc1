#include "platform/halt.h"

#include <cstddef>
#include <cstdio>

#include "platform/dos.h"
#include "platform/model/console.h"

namespace {

struct HaltState {
    ExitHandler handler = nullptr;
    int ioError = 0;
    char report[160] = {};
};
HaltState halt;

// Of a refused file's name, the report shows at most this much: one line for the console.
constexpr std::size_t refusedNameShown = 64;

// The report's words for each DOS error number the door can end with.
struct ErrorName {
    int number = 0;
    const char* name = "";
};
constexpr ErrorName errorNames[] = {
    {dosFileNotFound, "file not found"},         {dosPathNotFound, "path not found"},
    {dosTooManyFiles, "too many open files"},    {dosAccessDenied, "access denied"},
    {dosInvalidHandle, "invalid file handle"},   {dosNotEnoughMemory, "not enough memory"},
    {dosNoMoreFiles, "no more files"},           {ioDiskRead, "disk read error"},
    {ioDiskWrite, "disk write error"},           {ioFileNotOpen, "file not open"},
    {ioInvalidNumber, "invalid numeric format"}, {ioHardwareFailure, "hardware failure"},
};

const char* DosErrorName(int dosError) {
    for (const ErrorName& e : errorNames) {
        if (e.number == dosError) return e.name;
    }
    return "I/O error";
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

void HaltOnIoError(int dosError) {
    halt.ioError = dosError;
    const Text& refused = RefusedFileName();
    if (dosError == dosAccessDenied && !refused.Empty()) {
        std::size_t shown = refused.length < refusedNameShown ? refused.length : refusedNameShown;
        // A FIFO, a device or a directory where the door's file should be: the sysop is told
        // which name it is.
        std::snprintf(halt.report, sizeof halt.report,
                      "Error %d (%s): %.*s is not a regular file; the door cannot go on.", dosError,
                      DosErrorName(dosError), static_cast<int>(shown), refused.data);
    } else {
        std::snprintf(halt.report, sizeof halt.report, "Error %d (%s): the door cannot go on.",
                      dosError, DosErrorName(dosError));
    }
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
    ForgetRefusedFile();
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
