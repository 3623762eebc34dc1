// The sysop's screen texts VNTREL.STR: the wall's every screen, found by its section's id
// and shown.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/text.h"

// The file, in the current directory.
constexpr char screenTextFileName[] = "VNTREL.STR";
// A line whose first character is this starts a section; the id follows it.
constexpr char sectionMark = '~';
// A body line ending in this is shown without a line end (the mark itself is dropped).
constexpr char noLineEndMark = '<';
// The first occurrence of these two characters in a body line becomes the argument.
constexpr char argumentMark[] = "|S";
// VNTREL.STR is kept in memory up to this size, twice the 64 KB a DOS editor could make of
// it; a larger one is read this many bytes at a time.
constexpr std::size_t screenTextBufferSize = std::size_t{128} * 1024;

// The sections the wall shows. A numbered section's enumerator holds its number (no
// screen uses section 3); the argument, where one is named, replaces "|S".
enum class Section : uint8_t {
    NotDeletable = 1,        // the chosen slot may not be deleted
    DeletingPost = 2,        // a post is being deleted; argument: its slot, "1" to "3"
    WallWritten = 4,         // the post file has been written
    SysopDeleteHeading = 5,  // the heading of the sysop's deletion menu
    EmptyItem = 6,           // a deletion menu's line for an empty slot; argument: the slot
    DeletableItem = 7,       // ... for a post that may go (the slot), or for delete-all ("A")
    DeleteChoice = 8,        // the deletion menus' prompt
    NotAllowed = 9,          // the caller is turned away
    OwnDeleteHeading = 10,   // the heading of the authors' deletion menu
    MenuWithoutDelete = 11,  // the main menu: E, C or Enter
    LeaveChosen = 12,        // the caller leaves the wall
    EnterChosen = 13,        // the caller writes a post
    DeleteChosen = 14,       // the caller deletes posts
    MenuWithDelete = 15,     // the main menu: E, D, C or Enter
    PostText = 16,           // before the four lines of each post on the wall
    Goodbye = 17,            // the end of the goodbye screen
    InputColour = 18,        // the line editors' colour, before every key
    SaveQuestion = 19,       // save the post?
    EmoteQuestion = 20,      // add an emote?
    EmoteDraw = 21,          // the start of each emote attempt
    EmoteOffer = 22,         // argument: the emote drawn
    KeepEmoteQuestion = 23,  // keep it? argument: the emote drawn
    Saving = 24,             // the post is being saved
    OthersItem = 25,         // the authors' menu line for somebody else's post; the slot
    AnonymousQuestion = 26,  // post anonymously?
    EmoteAttemptsUsed = 27,  // after the fifth emote attempt
    EmptySlot = 28,          // the header place of an empty slot
    PlainHeader = 29,        // before the name of a plain post
    EmoteHeader = 30,        // before the name and emote of an emote post
    EmoteHeaderEnd = 31,     // after them
    NoAnsi = 32,             // the caller's terminal has no ANSI
    DeleteAllItem = 33,      // the delete-all item's text, after DeletableItem; "A"
    DeletingAll = 34,        // every post is being deleted
    DeleteAllQuestion = 35,  // delete every post?
    NothingToDelete = 36,    // delete-all chosen without a post file
    DateLabel = 37,          // before a post's date
    TimeLabel = 38,          // before a post's time
    StampLabel = 39,         // the start of a post's stamp row
    FillColour = 40,         // the colour of a field's empty places
    WallScreen,              // "DISPLAYSCREEN": the wall's background, at every pass
    EntryScreen,             // "ENTERSCREEN": the screen a new post is written on
};

// --- showing a section -----------------------------------------------------------------------
// Shows the section's body at the cursor, on both screens, `argument` in place of the first
// "|S" of each line. VNTREL.STR is looked at afresh at every call (read again when it is
// another file, or its size or times changed), so the sysop's edits show at once; a missing file
// ends the program with the DOS error number, a section without a header shows nothing. Not
// re-entrant: nothing it calls shows a section.
void ShowEntry(Section section, const Text& argument);
// A section that carries no argument of its own repeats the one given last (empty until
// one is given), as the door always has: a sysop's text may carry the slot number or the
// emote on into the lines that follow.
void ShowEntry(Section section);

// The lookup itself, by any id: the body of the first header that begins with "~" and
// `id` (what follows the id is not compared). Leaves the argument given last as it was.
void ShowEntryById(const Text& id, const Text& argument);

// Tests: no argument given, the file closed and read again at the next call.
void ResetScreenText();
