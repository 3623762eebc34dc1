#include "wall/screentext.h"

#include <cstring>

#include "wall/codes.h"
#include "platform/dos.h"
#include "platform/halt.h"
#include "platform/textfile.h"

Text entryArgument;

namespace {

constexpr std::size_t unknownPlace = static_cast<std::size_t>(-1);

// VNTREL.STR as it is being read. The line editors show a section before every key, so
// the file is taken in large reads and scanned with memchr rather than byte by byte; a
// line is copied only when it is shown.
struct ScreenText {
    DosFile file;
    char buffer[screenTextBufferSize] = {};
    std::size_t position = 0;  // the next byte to take
    std::size_t filled = 0;    // bytes in the buffer; never a 1Ah nor anything after one
    bool drained = false;      // nothing more to read: the physical end, or a 1Ah was seen
    // The first CR and the first LF at or after `position` (`filled` when there is none),
    // or unknownPlace until looked for. Each is looked for again only once passed, so a
    // file of lone LFs or lone CRs is scanned once, like one of CR LF.
    std::size_t nextCr = unknownPlace;
    std::size_t nextLf = unknownPlace;
    Text line;  // the body line being shown
};

ScreenText screen;

const Text& FileName() {
    static const Text name = MakeText(screenTextFileName);
    return name;
}

// The file-error rule, with the file closed first so no descriptor is left behind.
void Check(int error) {
    if (error == dosOk) return;
    if (screen.file.handle >= 0) FileClose(screen.file);
    IoCheck(error);
}

// Keeps the bytes not yet taken at the front and reads as many more as fit.
void Fill() {
    std::size_t kept = screen.filled - screen.position;
    std::memmove(screen.buffer, screen.buffer + screen.position, kept);
    screen.position = 0;
    screen.filled = kept;
    screen.nextCr = screen.nextLf = unknownPlace;
    std::size_t room = sizeof screen.buffer - kept;
    std::size_t got = 0;
    Check(FileReadSome(screen.file, screen.buffer + kept, room, got));
    if (got < room) screen.drained = true;  // FileReadSome stops short only at the end
    // 1Ah ends the file: what follows it is never looked at.
    const void* end = std::memchr(screen.buffer + kept, endOfFileByte, got);
    if (end != nullptr) {
        got = static_cast<std::size_t>(static_cast<const char*>(end) - (screen.buffer + kept));
        screen.drained = true;
    }
    screen.filled = kept + got;
}

// At least `count` bytes to take, unless the file ends first.
void Ensure(std::size_t count) {
    while (screen.filled - screen.position < count && !screen.drained) Fill();
}

// No line follows: the file has ended (at its physical end or at a 1Ah).
bool AtEnd() {
    Ensure(1);
    return screen.position == screen.filled;
}

std::size_t Next(char c, std::size_t& cached) {
    if (cached == unknownPlace || cached < screen.position) {
        const void* at =
            std::memchr(screen.buffer + screen.position, c, screen.filled - screen.position);
        cached = at == nullptr
                     ? screen.filled
                     : static_cast<std::size_t>(static_cast<const char*>(at) - screen.buffer);
    }
    return cached;
}

// Where the current line ends in the buffer: its CR or LF, or `filled`.
std::size_t LineEnd() {
    std::size_t cr = Next('\r', screen.nextCr);
    std::size_t lf = Next('\n', screen.nextLf);
    return cr < lf ? cr : lf;
}

// Passes over the rest of the line and its end: CR, CR LF or a lone LF.
void FinishLine() {
    for (;;) {
        std::size_t end = LineEnd();
        if (end < screen.filled) {
            screen.position = end + 1;
            if (screen.buffer[end] == '\r') {
                Ensure(1);
                if (screen.position < screen.filled && screen.buffer[screen.position] == '\n') {
                    ++screen.position;
                }
            }
            return;
        }
        screen.position = screen.filled;
        if (screen.drained) return;
        Fill();
    }
}

// The line's first 255 characters; the rest is passed over.
void ReadLine(Text& line) {
    Ensure(textCapacity);
    std::size_t end = LineEnd();
    if (end - screen.position > textCapacity) end = screen.position + textCapacity;
    line.length = static_cast<uint8_t>(end - screen.position);
    std::memcpy(line.data, screen.buffer + screen.position, line.length);
    screen.position = end;
    FinishLine();
}

// Does the current line begin with "~" and the id? What follows the id is not compared.
bool IsHeaderOf(const Text& id) {
    std::size_t need = 1u + id.length;
    if (need > textCapacity) return false;  // the line would be cut before the id ends
    Ensure(need);
    if (screen.filled - screen.position < need) return false;
    const char* at = screen.buffer + screen.position;
    return at[0] == sectionMark && std::memcmp(at + 1, id.data, id.length) == 0;
}

// An id holding a line end could only match across two lines; it names no header.
bool CanBeHeader(const Text& id) {
    return std::memchr(id.data, '\r', id.length) == nullptr &&
           std::memchr(id.data, '\n', id.length) == nullptr;
}

// A body line: without a line end when it ends in "<", its first "|S" replaced by the
// argument (whose display codes then act like the line's own).
void ShowLine(const Text& line) {
    Text shown = line;
    bool lineEnd = true;
    if (shown.length > 0 && shown[shown.length - 1u] == noLineEndMark) {
        --shown.length;
        lineEnd = false;
    }
    std::size_t mark = shown.View().find(argumentMark);
    if (mark != std::string_view::npos) {
        Text replaced = LeftPart(shown, mark);
        Append(replaced, entryArgument);
        Append(replaced, shown.View().substr(mark + 2));
        shown = replaced;
    }
    if (lineEnd) {
        DisplayLine(shown);
    } else {
        DisplayText(shown);
    }
}

void Open() {
    // A call that was ended inside DisplayText (the guard, F9) left the file open.
    if (screen.file.handle >= 0) FileClose(screen.file);
    screen.position = screen.filled = 0;
    screen.drained = false;
    screen.nextCr = screen.nextLf = unknownPlace;
    Check(FileOpen(screen.file, FileName(), FileMode::Read));
}

}  // namespace

void ShowEntry(const Text& id) {
    Open();
    bool found = false;
    if (CanBeHeader(id)) {
        while (!found && !AtEnd()) {
            found = IsHeaderOf(id);
            FinishLine();
        }
    }
    // A header on the file's last line has no body.
    if (found && !AtEnd()) {
        // The first body line is shown even when it begins with "~", and even when it is
        // the file's last line.
        ReadLine(screen.line);
        ShowLine(screen.line);
        while (!AtEnd()) {
            ReadLine(screen.line);
            if (screen.line.length > 0 && screen.line[0] == sectionMark) break;
            // The file's last line ends the section unseen: a file ends with a line of its
            // own after the last body.
            if (AtEnd()) break;
            ShowLine(screen.line);
        }
    }
    Check(FileClose(screen.file));
}

void ShowEntry(std::string_view id) {
    ShowEntry(MakeText(id));
}
