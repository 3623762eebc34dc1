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
    // Under a host no one sees the console: the sysop finds the reason in the host's log.
    Text line;
    Append(line, squareBullet);
    Append(line, ' ');
    Append(line, plainText);
    ConsoleErrorLine(line);
    TellSystemLog(line);
    shownError = MakeText("\xFE ");
    Append(shownError, text);
    Halt(0);
}

const Text& StartupErrorShown() {
    return shownError;
}

void ForgetStartupError() {
    shownError = Text{};
}
