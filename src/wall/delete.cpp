// The deletion menus: the sysop's (any post, or all of them) and the authors' (their own
// posts only), and DeletePost, which announces, logs and pauses around each deletion.
#include "wall/codes.h"
#include "display/log.h"
#include "display/output.h"
#include "door/caller.h"
#include "control/guard.h"
#include "platform/clock.h"
#include "platform/dos.h"
#include "platform/halt.h"
#include "wall/posts.h"
#include "wall/screentext.h"
#include "wall/wall.h"

namespace {

constexpr int deleteAllChoice = 4;
constexpr uint32_t deletePause = 2000;
constexpr uint8_t keyEnter = '\r';
constexpr std::size_t headerMarkLength = 3;  // "!F!" or "!E!"; the name follows

struct DeleteMenus {
    // "Y" or "N" per slot, set as the menu is drawn and read by DeletePost.
    char slotDeletable[wallSlots] = {'N', 'N', 'N'};
    // The record as the menu showed it: the post a number names is the one on the screen.
    WallRecord shown;
    SearchRec search;
    DosFile data;
    uint8_t bytes[wallRecordSize] = {};
};
DeleteMenus menus;

Text Digit(int k) {
    Text digit;
    Append(digit, static_cast<char>('0' + k));
    return digit;
}

bool IsSlotKey(uint8_t key) {
    return key >= '1' && key <= '3';
}

void EchoKey(uint8_t key) {
    Text echo;
    Append(echo, static_cast<char>(key));
    DisplayLine(echo);
}

// The header from its fourth character: a plain post shows the name, an emote post the
// name and the emote between sections "30" and "31".
void ShowSlotHeader(const Text& header) {
    Text rest;
    for (std::size_t i = headerMarkLength; i < header.length; ++i) Append(rest, header[i]);
    if (header.View().starts_with(plainHeaderMark)) {
        ShowEntry("29");
        DisplayLine(rest);
    } else {
        ShowEntry("30");
        DisplayText(rest);
        ShowEntry("31");
        PrintLine(Text{});
    }
}

void StartMenu(const char* title) {
    for (char& deletable : menus.slotDeletable) deletable = 'Y';
    ShowEntry(title);
    menus.shown = wallRecord;
}

// --- the post file ----------------------------------------------------------------------

const Text& FileName() {
    static const Text name = MakeText(postFileName);
    return name;
}

bool PostFileFound() {
    return FindFirst(FileName(), faAnyFile, menus.search) == dosOk;
}

void Check(int error) {
    if (error == dosOk) return;
    if (menus.data.handle >= 0) FileClose(menus.data);
    IoCheck(error);
}

// What other nodes changed since the menu was drawn; without a file no slot is deletable.
void Reload() {
    if (PostFileFound()) {
        int error = FileOpen(menus.data, FileName(), FileMode::Read, wallRecordSize);
        if (error == dosOk) {
            Check(FileRead(menus.data, menus.bytes, wallRecordSize));
            Check(FileClose(menus.data));
            DecodeWallRecord(menus.bytes, wallRecord);
            return;
        }
        // Found by the search but gone before the open: another node erased the wall.
        if (error != dosFileNotFound) Check(error);
    }
    for (Text& header : wallRecord.headers) header = Text{};
    for (char& deletable : menus.slotDeletable) deletable = 'N';
}

void DeleteOne(int k) {
    Text number = Digit(k);
    if (menus.slotDeletable[k - 1] == 'N') {
        ShowEntry("1");
        WriteLog(Concat("  Attempted to delete post #", number.View(), "."));
        return;
    }
    entryArgument = number;
    ShowEntry("2");
    WriteLog(Concat("  Deleted post #", number.View(), "."));
    Delay(deletePause);
    // The caller chose a post on the screen, but the reload above takes in a post another
    // node saved meanwhile, which moves every post up a slot: slot k would then name a
    // neighbour, possibly somebody else's post. RemoveSlot removes the post that its
    // record holds in slot k, wherever the file now has it, so it is given the record as
    // the menu showed it; a post gone meanwhile leaves the wall as it is.
    wallRecord = menus.shown;
    RemoveSlot(k);
    ShowEntry("4");
    Delay(deletePause);
}

void DeleteAll() {
    ShowEntry("35");
    uint8_t key;
    do {
        key = UpperChar(GetKey());
    } while (key != 'Y' && key != 'N' && key != keyEnter);
    Text echo;
    Append(echo, key == keyEnter ? 'N' : static_cast<char>(key));
    PrintLine(echo);
    if (key != 'Y') return;
    if (!PostFileFound()) {
        WriteLog(MakeText("  Attempted to delete all posts."));
        ShowEntry("36");
        return;
    }
    ShowEntry("34");
    Delay(deletePause);
    WriteLog(MakeText("  Deleted all posts."));
    ErasePosts();
    ShowEntry("4");
    Delay(deletePause);
}

}  // namespace

void SysopDeleteMenu() {
    uint8_t key;
    do {
        StartMenu("5");
        for (int k = 1; k <= wallSlots; ++k) {
            entryArgument = Digit(k);
            if (wallRecord.headers[k - 1].Empty()) {
                ShowEntry("6");
                menus.slotDeletable[k - 1] = 'N';
            } else {
                ShowEntry("7");
                ShowSlotHeader(wallRecord.headers[k - 1]);
            }
        }
        entryArgument = MakeText("A");
        ShowEntry("7");
        ShowEntry("33");
        ShowEntry("8");
        do {
            key = UpperChar(GetKey());
        } while (!IsSlotKey(key) && key != 'A' && key != 'Q');
        EchoKey(key);
        if (IsSlotKey(key)) DeletePost(key - '0');
        if (key == 'A') DeletePost(deleteAllChoice);
    } while (key != 'Q');
}

void OwnDeleteMenu() {
    uint8_t key;
    do {
        StartMenu("10");
        for (int k = 1; k <= wallSlots; ++k) {
            entryArgument = Digit(k);
            if (wallRecord.headers[k - 1].Empty()) {
                ShowEntry("6");
                menus.slotDeletable[k - 1] = 'N';
            } else if (wallRecord.authors[k - 1] == callerInfo.userName) {
                ShowEntry("7");
                ShowSlotHeader(wallRecord.headers[k - 1]);
            } else {
                ShowEntry("25");
                menus.slotDeletable[k - 1] = 'N';
            }
        }
        ShowEntry("8");
        do {
            key = GetKey();
        } while (!IsSlotKey(key) && UpperChar(key) != 'Q');
        EchoKey(key);  // as typed: a lower-case q stays lower-case
        if (IsSlotKey(key)) DeletePost(key - '0');
    } while (UpperChar(key) != 'Q');
}

void DeletePost(int choice) {
    Reload();
    if (choice >= 1 && choice <= wallSlots) DeleteOne(choice);
    if (choice == deleteAllChoice) DeleteAll();
}
