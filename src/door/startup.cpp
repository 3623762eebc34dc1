#include "door/startup.h"

#include "platform/console.h"
#include "platform/halt.h"
#include "platform/pc.h"

uint16_t videoSegment = colourVideoSegment;

namespace {

Text shownError;

// Written as DOS writes text on the console: CR, LF, BS and BEL act and every other byte is
// shown. No caller sees these lines, so none of the caller's ANSI is interpreted in them.
void WriteMessage(const Text& text, bool withBells, bool lineEnd) {
    Text line;
    if (withBells) Append(line, "\a\a");
    Append(line, squareBullet);
    Append(line, ' ');
    Append(line, text);
    if (lineEnd) Append(line, "\r\n");
    ConsoleWriteText(line);
}

// Under a host no one sees the console: the sysop finds the reason in the host's log, and in
// the system log.
void ErrorOutputLine(const Text& text) {
    Text line;
    Append(line, squareBullet);
    Append(line, ' ');
    Append(line, text);
    ConsoleErrorLine(line);
    TellSystemLog(line);
}

// The error as the console showed it, for the exit procedure's log line.
void Remember(const Text& text) {
    shownError = MakeText("\xFE ");
    Append(shownError, text);
}

}  // namespace

void StartupMessage(const Text& text) {
    WriteMessage(text, false, true);
}

void StartupPrompt(const Text& text) {
    WriteMessage(text, false, false);
}

void StartupError(const Text& text) {
    StartupError(text, text);
}

void StartupError(const Text& text, const Text& plainText) {
    WriteMessage(text, true, true);
    ErrorOutputLine(plainText);
    Remember(text);
    Halt(0);
}

void StartupErrorWithNote(const Text& text, const Text& note) {
    WriteMessage(text, true, true);
    WriteMessage(note, false, true);
    ErrorOutputLine(text);
    ErrorOutputLine(note);
    Remember(text);
    Halt(0);
}

const Text& StartupErrorShown() {
    return shownError;
}

void ForgetStartupError() {
    shownError = Text{};
}
