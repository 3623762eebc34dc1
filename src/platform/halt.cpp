#include "platform/halt.h"

#include <cstddef>
#include <cstdio>

#include "platform/dos.h"
#include "platform/host/cp437.h"
#include "platform/host/report.h"
#include "platform/model/console.h"

namespace {

struct HaltState {
    ExitHandler handler = nullptr;
    int ioError = 0;
    char report[640] = {};
};
HaltState halt;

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
    // Which file and what was done to it, when the failure was noted as it happened.
    Text what = FileFailureText(dosError);
    if (what.Empty()) {
        std::snprintf(halt.report, sizeof halt.report, "Error %d (%s): the door cannot go on.",
                      dosError, DosErrorName(dosError));
    } else {
        std::snprintf(halt.report, sizeof halt.report, "Error %d (%s) %.*s: the door cannot go on.",
                      dosError, DosErrorName(dosError), static_cast<int>(what.length), what.data);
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
    ForgetFileFailure();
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
        // DOS wrote it through its own output, not the door's window: the whole screen
        // scrolls, so a report longer than a row stays in sight whole.
        ConsoleWindow(1, 1, screenColumns, screenRows);
        ConsoleReport(halt.report);
        ReportToSystemLog(halt.report);
    }
    return code;
}

void TellSystemLog(const Text& line) {
    // As standard error has it (ReadableLine), its code page 437 letters as UTF-8.
    Text readable = ReadableLine(line);
    char text[3 * textCapacity + 1];
    std::size_t n = 0;
    for (std::size_t i = 0; i < readable.length; ++i) {
        n += Cp437ToUtf8(static_cast<uint8_t>(readable[i]), reinterpret_cast<uint8_t*>(text + n));
    }
    text[n] = '\0';
    ReportToSystemLog(text);
}
