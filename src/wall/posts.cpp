#include "wall/posts.h"

#include <cstring>

#include "display/log.h"
#include "display/output.h"
#include "door/caller.h"
#include "link/serial.h"
#include "platform/dos.h"
#include "platform/halt.h"
#include "wall/screentext.h"

WallRecord wallRecord;

namespace {

// Several nodes of a BBS run the door on one directory. Every change of VNTREL.DAT is a
// re-read and a rewrite made while holding an exclusive lock on VNTREL.LCK, so two nodes
// saving at the same moment both keep their post; and a rewrite goes to VNTREL.NEW, is
// flushed to disk and renamed over VNTREL.DAT, so a crash or a full disk leaves the old
// wall or the new one, never none, and a node reading meanwhile gets one whole record.
//
// A lock held for longer than any save takes is a node that hangs or a program that is not
// ours: the door gives up on it rather than hold its caller, and never saves for a caller
// who has gone or a door that was told to stop while it waited.
constexpr uint32_t lockWaitMs = 10000;   // then the file-error rule, "access denied"
constexpr uint32_t carrierLookMs = 100;  // the caller's line is looked at this often meanwhile

struct PostFile {
    DosFile data;            // VNTREL.DAT or VNTREL.NEW, open only within one operation
    DosFile lock;            // VNTREL.LCK, open and locked while a change is made
    bool replacing = false;  // VNTREL.NEW is ours: removed when the change fails
    SearchRec search;        // the presence test of VNTREL.DAT
    uint8_t bytes[wallRecordSize] = {};
    WallRecord stored;  // the file's record, re-read before a post is removed
    // `bytes` hold the wall as last read, while VNTREL.DAT is that version of it: a redraw
    // shows it without reading the file again. Kept only once the file's time has settled, so
    // a node's save within the same clock step is never taken for the version kept.
    bool kept = false;
    FileStamp keptStamp;
};

PostFile posts;

const Text& FileName() {
    static const Text name = MakeText(postFileName);
    return name;
}
const Text& ReplacementName() {
    static const Text name = MakeText(postFileReplacement);
    return name;
}
const Text& LockName() {
    static const Text name = MakeText(postLockFileName);
    return name;
}

// --- failures ---------------------------------------------------------------------------

// A change that ends before it is done: the files are closed, a half-written replacement
// is removed and the lock is given up before the program ends, so the old VNTREL.DAT stays
// as it was and other nodes can go on saving. These tidying calls are not checked: the
// program is already ending.
void GiveUp() {
    if (posts.data.handle >= 0) FileClose(posts.data);
    if (posts.replacing) FileDelete(ReplacementName());
    posts.replacing = false;
    if (posts.lock.handle >= 0) {
        FileUnlock(posts.lock);
        FileClose(posts.lock);
    }
}

// The file-error rule for a change in progress.
void Check(int error) {
    if (error == dosOk) return;
    GiveUp();
    IoCheck(error);
}

// --- the lock -------------------------------------------------------------------------------

void Lock() {
    // The lock file holds nothing; creating it again when it is there changes nothing.
    Check(FileCreate(posts.lock, LockName()));
    for (uint32_t waited = 0;; waited += carrierLookMs) {
        int error = FileLock(posts.lock, carrierLookMs);
        if (error != dosLockViolation) {
            Check(error);
            return;
        }
        // The caller hung up while the door waited: there is no one left to save for.
        if (RemoteCaller() && !CarrierDetected()) {
            GiveUp();
            Halt(0);
        }
        if (waited + carrierLookMs >= lockWaitMs) {
            Check(NoteFileFailure(FileAction::Locking, LockName(), dosAccessDenied));
        }
    }
}

void Unlock() {
    int unlocked = FileUnlock(posts.lock);
    int closed = FileClose(posts.lock);  // closing gives the lock up in any case
    IoCheck(unlocked != dosOk ? unlocked : closed);
}

// --- the file ---------------------------------------------------------------------------------

// A read-only VNTREL.DAT is not changed: the sysop has frozen the wall, and the door ends
// with "access denied" as DOS refused to delete such a file.
void RefuseReadOnly() {
    if ((posts.search.attr & faReadOnly) != 0) Check(dosAccessDenied);
}

void WritePostFile(const WallRecord& record) {
    posts.kept = false;
    EncodeWallRecord(record, posts.bytes);
    // Under the lock a VNTREL.NEW is no one's: a door killed in mid-save left it. It goes,
    // and the replacement is made new, so nothing of the old one (a link to another file, a
    // read-only mode) carries over into the wall.
    int stale = FileDelete(ReplacementName());
    if (stale != dosFileNotFound) Check(stale);
    Check(FileCreateNew(posts.data, ReplacementName(), wallRecordSize));
    posts.replacing = true;
    Check(FileWrite(posts.data, posts.bytes, wallRecordSize));
    Check(FileFlush(posts.data));
    Check(FileClose(posts.data));
    Check(FileRename(ReplacementName(), FileName()));
    posts.replacing = false;
    // The rename is only in the directory until the directory is on disk too: without it a
    // power loss could bring back the old wall, or leave none.
    Check(SyncDirectoryOf(FileName()));
}

// --- slots (0-based here) --------------------------------------------------------------------

void CopySlot(WallRecord& r, int to, int from) {
    r.headers[to] = r.headers[from];
    r.authors[to] = r.authors[from];
    r.dates[to] = r.dates[from];
    r.times[to] = r.times[from];
    for (int i = 0; i < linesPerPost; ++i) {
        r.lines[to * linesPerPost + i] = r.lines[from * linesPerPost + i];
    }
}

void EmptySlot(WallRecord& r, int slot) {
    r.headers[slot] = Text{};
    r.authors[slot] = Text{};
    r.dates[slot] = Text{};
    r.times[slot] = Text{};
    for (int i = 0; i < linesPerPost; ++i) r.lines[slot * linesPerPost + i] = Text{};
}

bool SamePost(const WallRecord& a, int slotA, const WallRecord& b, int slotB) {
    if (!(a.headers[slotA] == b.headers[slotB] && a.authors[slotA] == b.authors[slotB] &&
          a.dates[slotA] == b.dates[slotB] && a.times[slotA] == b.times[slotB])) {
        return false;
    }
    for (int i = 0; i < linesPerPost; ++i) {
        if (!(a.lines[slotA * linesPerPost + i] == b.lines[slotB * linesPerPost + i])) {
            return false;
        }
    }
    return true;
}

// --- the record's bytes -------------------------------------------------------------------------

void PutText(uint8_t* at, const Text& text, std::size_t maximum) {
    std::size_t n = text.length < maximum ? text.length : maximum;
    at[0] = static_cast<uint8_t>(n);
    std::memcpy(at + 1, text.data, n);
}

Text GetText(const uint8_t* at, std::size_t maximum) {
    std::size_t n = at[0] < maximum ? at[0] : maximum;
    Text text;
    text.length = static_cast<uint8_t>(n);
    std::memcpy(text.data, at + 1, n);
    return text;
}

// Field `index` of the run of fields that starts at `offset`, each of `maximum` characters.
std::size_t FieldAt(std::size_t offset, std::size_t maximum, int index) {
    return offset + static_cast<std::size_t>(index) * (maximum + 1);
}

}  // namespace

void EncodeWallRecord(const WallRecord& r, uint8_t* bytes) {
    std::memset(bytes, 0, wallRecordSize);
    for (int k = 0; k < wallSlots; ++k) {
        PutText(bytes + FieldAt(headersOffset, headerMaximum, k), r.headers[k], headerMaximum);
        PutText(bytes + FieldAt(authorsOffset, authorMaximum, k), r.authors[k], authorMaximum);
        PutText(bytes + FieldAt(datesOffset, dateMaximum, k), r.dates[k], dateMaximum);
        PutText(bytes + FieldAt(timesOffset, timeMaximum, k), r.times[k], timeMaximum);
    }
    for (int i = 0; i < wallSlots * linesPerPost; ++i) {
        PutText(bytes + FieldAt(linesOffset, lineMaximum, i), r.lines[i], lineMaximum);
    }
}

void DecodeWallRecord(const uint8_t* bytes, WallRecord& r) {
    for (int k = 0; k < wallSlots; ++k) {
        r.headers[k] = GetText(bytes + FieldAt(headersOffset, headerMaximum, k), headerMaximum);
        r.authors[k] = GetText(bytes + FieldAt(authorsOffset, authorMaximum, k), authorMaximum);
        r.dates[k] = GetText(bytes + FieldAt(datesOffset, dateMaximum, k), dateMaximum);
        r.times[k] = GetText(bytes + FieldAt(timesOffset, timeMaximum, k), timeMaximum);
    }
    for (int i = 0; i < wallSlots * linesPerPost; ++i) {
        r.lines[i] = GetText(bytes + FieldAt(linesOffset, lineMaximum, i), lineMaximum);
    }
}

bool IsPlainHeader(const Text& header) {
    return header.View().starts_with(plainHeaderMark);
}

Text ShownHeader(const Text& header) {
    Text shown;
    for (std::size_t i = headerMarkLength; i < header.length; ++i) Append(shown, header[i]);
    return shown;
}

bool PostFileExists() {
    return FindFirst(FileName(), faAnyFile, posts.search) == dosOk;
}

bool ReadPostFile(WallRecord& record) {
    if (!PostFileExists()) return false;
    FileStamp stamp;
    int stamped = dosAccessDenied;
    int error = FileOpenStamped(posts.data, FileName(), stamp, stamped);
    // Found by the search but gone before the open: another node erased the wall.
    if (error == dosFileNotFound) return false;
    Check(error);
    posts.kept = false;  // the bytes are about to be read into
    Check(FileRead(posts.data, posts.bytes, wallRecordSize));
    Check(FileClose(posts.data));
    posts.kept = stamped == dosOk && stamp.settled && stamp.size == wallRecordSize;
    if (posts.kept) posts.keptStamp = stamp;
    DecodeWallRecord(posts.bytes, record);
    return true;
}

bool ShownPostFile(WallRecord& record) {
    if (!PostFileExists()) return false;
    FileStamp now;
    if (posts.kept && StampOfPath(FileName(), now) == dosOk && SameVersion(now, posts.keptStamp)) {
        DecodeWallRecord(posts.bytes, record);
        return true;
    }
    return ReadPostFile(record);
}

void LoadPosts() {
    if (ShownPostFile(wallRecord)) return;
    for (int slot = 0; slot < wallSlots; ++slot) {
        GotoXY(headerColumn, HeaderRow(slot));
        ShowEntry(Section::EmptySlot);
    }
}

void AddPost(const Text& header, const Text& author, const Text& line1, const Text& line2,
             const Text& line3, const Text& line4) {
    ReadDate();
    ReadTime();
    Text date = ShortDate();
    Text time = ShortTime();
    WallRecord& r = wallRecord;
    Lock();
    // Read again under the lock, so what other nodes saved meanwhile survives.
    if (ReadPostFile(r)) {
        RefuseReadOnly();
        CopySlot(r, 0, 1);
        CopySlot(r, 1, 2);
    } else {
        EmptySlot(r, 0);
        EmptySlot(r, 1);
    }
    constexpr int newest = wallSlots - 1;
    r.headers[newest] = LeftPart(header, headerMaximum);
    r.authors[newest] = LeftPart(author, authorMaximum);
    r.dates[newest] = LeftPart(date, dateMaximum);
    r.times[newest] = LeftPart(time, timeMaximum);
    const Text* lines[linesPerPost] = {&line1, &line2, &line3, &line4};
    for (int i = 0; i < linesPerPost; ++i) {
        r.lines[newest * linesPerPost + i] = LeftPart(*lines[i], lineMaximum);
    }
    WritePostFile(r);
    Unlock();
}

bool RemoveSlot(int k) {
    if (k < 1 || k > wallSlots) return false;
    int chosen = k - 1;
    Lock();
    // The caller chose the post in slot k of the record it last read, and then paused
    // with the record unlocked. Meanwhile another node may have saved a post (which moved
    // the chosen one up a slot) or deleted one. So the file is read again under the lock
    // and the chosen post is removed wherever it now is: the other node's change survives
    // and no other post is deleted in its place. A post that is gone already (pushed out,
    // or the wall erased) leaves the file as it is.
    bool stored = ReadPostFile(posts.stored);
    int slot = -1;
    if (stored) {
        if (SamePost(posts.stored, chosen, wallRecord, chosen)) {
            slot = chosen;
        } else {
            for (int j = 0; j < wallSlots && slot < 0; ++j) {
                if (SamePost(posts.stored, j, wallRecord, chosen)) slot = j;
            }
        }
    }
    wallRecord = stored ? posts.stored : WallRecord{};
    if (slot >= 0) {
        RefuseReadOnly();
        // The older posts move one slot down towards the gap; slot 1 is left empty.
        for (int s = slot; s > 0; --s) CopySlot(wallRecord, s, s - 1);
        EmptySlot(wallRecord, 0);
        WritePostFile(wallRecord);
    }
    Unlock();
    return slot >= 0;
}

void ErasePosts() {
    Lock();
    // Under the lock, so that no node's save is renamed into place after the erasure; a
    // wall another node erased already is not erased twice.
    if (PostFileExists()) {
        RefuseReadOnly();
        Check(FileDelete(FileName()));
        Check(SyncDirectoryOf(FileName()));
    }
    Unlock();
    wallRecord = WallRecord{};
}

void LockPostFile() {
    Lock();
}

void UnlockPostFile() {
    Unlock();
}

void WritePostRecord(const WallRecord& record) {
    if (PostFileExists()) RefuseReadOnly();
    WritePostFile(record);
}

void ResetPosts() {
    if (posts.data.handle >= 0) FileClose(posts.data);
    if (posts.lock.handle >= 0) FileClose(posts.lock);
    posts.replacing = false;
    posts.stored = WallRecord{};
    posts.kept = false;
    wallRecord = WallRecord{};
}
