// What the door has to tell whoever started it: a failure at start, a call it could not take,
// an abnormal end. Each line goes to standard error (unless that carries the caller) and to
// the system log, with the node and the configuration it concerns.
#pragma once

#include <cstddef>

// Where the lines go: standard error, or -1 when it carries the caller's line. The machine
// says so as it starts; the reset gives standard error.
void SetReportOutput(int fd);
int ReportOutput();
// The configuration's path and the node, named in the system log's lines; -1 before the
// drop file tells the node.
void SetReportConfiguration(const char* path);
void SetReportNode(int node);
// While the sysop's terminal shows the console, a line on standard error (the same terminal)
// would be painted over by the next frame: lines are held, and written once it is put back.
void HoldReports(bool held);
// To standard error (now, or once released) and to the system log.
void Report(const char* line);
// To the system log only: the line reached standard error another way.
void ReportToSystemLog(const char* line);
// To standard error only, at once and with a line end, never held: the console's own lines
// while no terminal shows it (so nothing covers them).
void ReportToStandardError(const char* bytes, std::size_t length);
// Tests: nothing held, no node, no configuration, standard error as the output.
void ResetReports();
