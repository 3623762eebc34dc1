#include "platform/host/report.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/host/syslog.h"

namespace {

constexpr std::size_t heldLimit = 4096;

struct Reports {
    int output = STDERR_FILENO;
    const char* configuration = nullptr;
    int node = -1;
    bool held = false;
    char heldLines[heldLimit] = {};
    std::size_t heldLength = 0;
};
Reports reports;

void WriteOut(const char* bytes, std::size_t length) {
    while (length > 0) {
        ssize_t n = write(reports.output, bytes, length);
        if (n <= 0) return;
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
}

}  // namespace

void SetReportOutput(int fd) {
    reports.output = fd;
}

int ReportOutput() {
    return reports.output;
}

void SetReportConfiguration(const char* path) {
    reports.configuration = path;
}

void SetReportNode(int node) {
    reports.node = node;
}

void HoldReports(bool held) {
    reports.held = held;
    if (held || reports.heldLength == 0) return;
    if (reports.output >= 0) WriteOut(reports.heldLines, reports.heldLength);
    reports.heldLength = 0;
}

void Report(const char* line) {
    std::size_t length = std::strlen(line);
    if (reports.output >= 0) {
        if (!reports.held) {
            WriteOut(line, length);
            WriteOut("\n", 1);
        } else if (reports.heldLength + length + 1 <= heldLimit) {
            std::memcpy(reports.heldLines + reports.heldLength, line, length);
            reports.heldLength += length;
            reports.heldLines[reports.heldLength++] = '\n';
        }
    }
    ReportToSystemLog(line);
}

void ReportToSystemLog(const char* line) {
    // The system log tags each line with the program's name already.
    constexpr char ownName[] = "vantrel: ";
    if (std::strncmp(line, ownName, sizeof ownName - 1) == 0) line += sizeof ownName - 1;
    char text[1536];
    const char* configuration = reports.configuration != nullptr ? reports.configuration : "";
    if (reports.node >= 0) {
        std::snprintf(text, sizeof text, "%s (node %d, configuration %s)", line, reports.node,
                      configuration);
    } else if (configuration[0] != '\0') {
        std::snprintf(text, sizeof text, "%s (configuration %s)", line, configuration);
    } else {
        std::snprintf(text, sizeof text, "%s", line);
    }
    SystemLogLine(text);
}

void ReportToStandardError(const char* bytes, std::size_t length) {
    if (reports.output < 0) return;
    WriteOut(bytes, length);
    WriteOut("\n", 1);
}

void ResetReports() {
    reports = Reports{};
}
