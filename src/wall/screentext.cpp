#include "wall/screentext.h"

#include <cstring>

#include "platform/dos.h"
#include "platform/halt.h"
#include "platform/textfile.h"
#include "wall/codes.h"

namespace {

constexpr std::size_t sectionCount = static_cast<std::size_t>(Section::EntryScreen) + 1;

// Where a section's body starts in the copy, learnt at the section's first look-up in it.
struct SectionPlace {
    uint64_t reads = 0;  // the copy's count of reads it was learnt at; 0 for never
    std::size_t body = 0;
    bool found = false;  // false: no header begins with the section's id
};

// The line editors show a section before every key and a wall pass shows some twenty, so
// VNTREL.STR is kept in memory while it is unchanged (a larger one is taken in reads of the
// buffer's size), each section is looked for once in the copy, and a line is copied only
// when it is shown.
struct ScreenText {
    TextFile text;
    char buffer[screenTextBufferSize] = {};
    TextFileCopy copy{buffer, sizeof buffer, 0, FileStamp{}, false, 0};
    SectionPlace places[sectionCount];
    Text line;      // the body line being shown
    Text argument;  // the one given last, for the sections that carry none of their own
};

ScreenText screen;

const Text& FileName() {
    static const Text name = MakeText(screenTextFileName);
    return name;
}

Text SectionId(Section section) {
    switch (section) {
        case Section::WallScreen:
            return MakeText("DISPLAYSCREEN");
        case Section::EntryScreen:
            return MakeText("ENTERSCREEN");
        default:
            return NumberText(static_cast<int32_t>(section));
    }
}

void CloseIfOpen() {
    if (screen.text.file.handle >= 0) TextClose(screen.text);
}

// The file-error rule, with the file closed first so no descriptor is left behind.
void Check(int error) {
    if (error == dosOk) return;
    CloseIfOpen();
    IoCheck(error);
}

// No line follows: the file has ended (at its physical end or at a 1Ah).
bool AtEnd() {
    bool atEnd = false;
    Check(TextAtEnd(screen.text, atEnd));
    return atEnd;
}

bool FindLine(const Text& header) {
    bool found = false;
    Check(TextFindLine(screen.text, header.View(), found));
    return found;
}

// The line's first 255 characters; the rest is passed over.
void ReadLine(Text& line) {
    Check(TextReadLine(screen.text, line));
}

void SkipLine() {
    Check(TextSkipLine(screen.text));
}

// An id holding a line end could only match across two lines; it names no header.
bool CanBeHeader(const Text& id) {
    return std::memchr(id.data, '\r', id.length) == nullptr &&
           std::memchr(id.data, '\n', id.length) == nullptr;
}

// A body line: without a line end when it ends in "<", its first "|S" replaced by the
// argument (whose display codes then act like the line's own). The line is the one just
// read, changed in place.
void ShowLine(Text& line, const Text& argument) {
    bool lineEnd = true;
    if (line.length > 0 && line[line.length - 1u] == noLineEndMark) {
        --line.length;
        lineEnd = false;
    }
    std::size_t mark = line.View().find(argumentMark);
    if (mark != std::string_view::npos) {
        Text replaced = LeftPart(line, mark);
        Append(replaced, argument);
        Append(replaced, line.View().substr(mark + 2));
        line = replaced;
    }
    if (lineEnd) {
        DisplayLine(line);
    } else {
        DisplayText(line);
    }
}

void Open() {
    // A call that was ended inside DisplayText (the guard, F9) left the file open.
    CloseIfOpen();
    Check(TextOpenKept(screen.text, screen.copy, FileName()));
}

// Passes over the lines up to and including the first header that begins with "~" and
// `id`; false when there is none.
bool FindHeader(const Text& id) {
    bool found = false;
    if (CanBeHeader(id)) {
        if (1u + id.length <= textCapacity) {
            Text header;
            Append(header, sectionMark);
            Append(header, id);
            found = FindLine(header);
        } else {
            // A line is read up to its 255th character: no header can hold the id.
            while (!AtEnd()) SkipLine();
        }
    }
    return found;
}

// The body of the header found, when one was, and the file closed.
void ShowBody(bool found, const Text& argument) {
    // A header on the file's last line has no body.
    if (found && !AtEnd()) {
        HoldFilterFileLookup(true);
        // The first body line is shown even when it begins with "~", and even when it is
        // the file's last line.
        ReadLine(screen.line);
        ShowLine(screen.line, argument);
        while (!AtEnd()) {
            ReadLine(screen.line);
            if (screen.line.length > 0 && screen.line[0] == sectionMark) break;
            // The file's last line ends the section unseen: a file ends with a line of its
            // own after the last body.
            if (AtEnd()) break;
            ShowLine(screen.line, argument);
        }
        HoldFilterFileLookup(false);
    }
    Check(TextClose(screen.text));
}

// A section's header is looked for once in each copy of the file; after that its body is
// gone to straight away.
void ShowSection(Section section, const Text& argument) {
    Open();
    SectionPlace& place = screen.places[static_cast<std::size_t>(section)];
    bool remembered = TextFromCopy(screen.text);
    if (remembered && place.reads == screen.copy.reads) {
        if (place.found) TextGoTo(screen.text, place.body);
        ShowBody(place.found, argument);
        return;
    }
    bool found = FindHeader(SectionId(section));
    if (remembered) place = SectionPlace{screen.copy.reads, TextPlace(screen.text), found};
    ShowBody(found, argument);
}

}  // namespace

void ShowEntryById(const Text& id, const Text& argument) {
    Open();
    ShowBody(FindHeader(id), argument);
}

void ShowEntry(Section section, const Text& argument) {
    screen.argument = argument;
    ShowSection(section, screen.argument);
}

void ShowEntry(Section section) {
    ShowSection(section, screen.argument);
}

void ResetScreenText() {
    CloseIfOpen();
    TextForget(screen.copy);
    for (SectionPlace& place : screen.places) place = SectionPlace{};
    screen.argument = Text{};
}
