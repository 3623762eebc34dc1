#include "platform/console.h"

#include <unistd.h>

#include <cstring>

void ConsoleReport(const char* line) {
    uint8_t saved = consoleAttribute;
    consoleAttribute = 0x07;
    ConsoleWriteText(MakeText(line));
    ConsoleWrite('\r');
    ConsoleWrite('\n');
    consoleAttribute = saved;
    if (!ConsoleShown()) {
        // No one sees the console: the sysop finds the report in the door's error output.
        std::size_t n = std::strlen(line);
        if (write(STDERR_FILENO, line, n) < 0 || write(STDERR_FILENO, "\n", 1) < 0) return;
    }
}
