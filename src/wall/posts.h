// The post file VNTREL.DAT: the wall's three posts, their copy in memory, and its changes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/text.h"

constexpr int wallSlots = 3;     // slot 1 the oldest (top), slot 3 the newest (bottom)
constexpr int linesPerPost = 4;  // slot k's lines are lines[4(k-1)] to lines[4(k-1)+3]

// The record in memory: the texts of VNTREL.DAT, each within its field's maximum. Arrays
// are indexed from 0: slot k is index k-1. An empty header is an empty slot, and the
// empty slots are always the top ones.
struct WallRecord {
    // "!F!" and the name for a plain post; anything else not empty is an emote post
    // ("!E!", the name, a blank and the emote). What is shown starts at character 4.
    Text headers[wallSlots];
    Text authors[wallSlots];  // userName, or anonymousName for an anonymous post
    Text dates[wallSlots];    // 03/07/97
    Text times[wallSlots];    // 21:05
    Text lines[wallSlots * linesPerPost];
};

// The one copy, read directly by the wall display, the menus and the access check.
extern WallRecord wallRecord;

// --- the file's layout: field-major, every text a length byte and room for its maximum ---
constexpr char postFileName[] = "VNTREL.DAT";
constexpr std::size_t wallRecordSize = 1383;
constexpr std::size_t headerMaximum = 70;
constexpr std::size_t authorMaximum = 70;
constexpr std::size_t dateMaximum = 8;
constexpr std::size_t timeMaximum = 5;
constexpr std::size_t lineMaximum = 75;
constexpr std::size_t headersOffset = 0;
constexpr std::size_t authorsOffset = 213;
constexpr std::size_t datesOffset = 426;
constexpr std::size_t timesOffset = 453;
constexpr std::size_t linesOffset = 471;
constexpr char plainHeaderMark[] = "!F!";
constexpr char emoteHeaderMark[] = "!E!";
constexpr std::size_t headerMarkLength = 3;  // either mark; what is shown follows it

// A rewrite goes to this file beside VNTREL.DAT and is renamed over it once on disk.
constexpr char postFileReplacement[] = "VNTREL.NEW";
// Every change of VNTREL.DAT is made holding an exclusive lock on this file.
constexpr char postLockFileName[] = "VNTREL.LCK";

// --- the record's bytes ---------------------------------------------------------------
// The record as it is stored; the bytes after a text's length are zeros.
void EncodeWallRecord(const WallRecord& record, uint8_t* bytes);
// A stored record; a length byte beyond its field's maximum is taken as the maximum.
void DecodeWallRecord(const uint8_t* bytes, WallRecord& record);

// --- where the wall shows the posts ----------------------------------------------------------
// A post's header stands at column 7 of row 5, 11 or 17 (slot 1 to 3, index 0 to 2); its
// four lines follow on the rows below it, its date and time on the row after them.
constexpr uint16_t headerColumn = 7;
constexpr uint16_t HeaderRow(int slot) {
    return static_cast<uint16_t>(5 + 6 * slot);
}

// --- headers ---------------------------------------------------------------------------------
bool IsPlainHeader(const Text& header);
// What a header shows: from its fourth character, the name or the name and the emote.
Text ShownHeader(const Text& header);

// --- the operations -----------------------------------------------------------------------
// Whether VNTREL.DAT is there (a directory search of every attribute).
bool PostFileExists();
// The file's record into `record`; false, and `record` untouched, when there is no file.
bool ReadPostFile(WallRecord& record);
// The record from VNTREL.DAT (the copy of the last read while the file is that version of
// it, its time settled); without the file the record stays as it is and the empty-slot
// section is shown at the three header places.
void LoadPosts();
// The new post enters at slot 3, stamped with the clock; the post in slot 1 falls out.
void AddPost(const Text& header, const Text& author, const Text& line1, const Text& line2,
             const Text& line3, const Text& line4);
// Deletes the post that is in slot `k` (1 to 3) of the record in memory; the older posts
// close the gap from the top.
// True when it removed the post; false when the post was gone already (the wall is then
// left as it is), so that the log never tells a deletion that did not happen.
bool RemoveSlot(int k);
// Deletes every post: VNTREL.DAT is removed and the record emptied.
void ErasePosts();

// --- for the wall's network: changes made as a save makes them -------------------------------
// The exclusive lock on VNTREL.LCK, as a save takes it (waited for, a caller who hangs up
// meanwhile ending the door); every change of VNTREL.DAT and of the files kept beside it for
// the network is made holding it.
void LockPostFile();
void UnlockPostFile();
// `record` as VNTREL.DAT, replaced through VNTREL.NEW and a rename, with the lock held.
void WritePostRecord(const WallRecord& record);

// Tests: the record in memory empty and no file open, as at the start.
void ResetPosts();
