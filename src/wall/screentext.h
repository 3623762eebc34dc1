// The sysop's screen texts VNTREL.STR: the wall's every screen, found by id and shown.
#pragma once

#include <cstddef>

#include "platform/text.h"

// The file, in the current directory.
constexpr char screenTextFileName[] = "VNTREL.STR";
// A line whose first character is this starts a section; the id follows it.
constexpr char sectionMark = '~';
// A body line ending in this is shown without a line end (the mark itself is dropped).
constexpr char noLineEndMark = '<';
// The first occurrence of these two characters in a body line becomes entryArgument.
constexpr char argumentMark[] = "|S";
// Bytes read from VNTREL.STR at a time.
constexpr std::size_t screenTextBufferSize = std::size_t{64} * 1024;

// Put in place of "|S" in the lines of the next sections shown; empty at the start, set by
// whoever shows a section that carries a slot number, a menu letter or an emote.
extern Text entryArgument;

// Shows the body of the section whose header is the first to begin with "~" and `id`, at
// the cursor, on both screens. VNTREL.STR is read afresh at every call, so the sysop's
// edits show at once; a missing file ends the program with the DOS error number, an id
// without a header shows nothing. Not re-entrant: nothing it calls shows a section.
void ShowEntry(const Text& id);
void ShowEntry(std::string_view id);
