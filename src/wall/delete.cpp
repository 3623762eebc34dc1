// The deletion menus: the sysop's (any post, or all of them) and the authors' (their own
// posts only), and DeletePost, which announces, logs and pauses around each deletion.
#include "control/guard.h"
#include "display/log.h"
#include "display/output.h"
#include "door/caller.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "wall/choice.h"
#include "wall/codes.h"
#include "wall/posts.h"
#include "wall/screentext.h"
#include "wall/wall.h"

namespace {

constexpr int deleteAllChoice = 4;
constexpr uint32_t deletePause = 2000;
constexpr std::string_view sysopKeys = "123AQ";
constexpr std::string_view ownKeys = "123Q";

struct DeleteMenus {
    // "Y" or "N" per slot, set as the menu is drawn and read by DeletePost.
    char slotDeletable[wallSlots] = {'N', 'N', 'N'};
    // The record as the menu showed it: the post a number names is the one on the screen.
    WallRecord shown;
};
DeleteMenus menus;

bool IsSlotKey(uint8_t key) {
    return key >= '1' && key <= '3';
}

void EchoKey(uint8_t key) {
    Text echo;
    Append(echo, static_cast<char>(key));
    DisplayLine(echo);
}

// A plain post shows the name, an emote post the name and the emote between its two
// sections. The item's slot number stays the argument of these sections. The header is
// a caller's text.
void ShowSlotHeader(const Text& header) {
    if (IsPlainHeader(header)) {
        ShowEntry(Section::PlainHeader);
        DisplayCallerLine(ShownHeader(header));
    } else {
        ShowEntry(Section::EmoteHeader);
        DisplayCallerText(ShownHeader(header));
        ShowEntry(Section::EmoteHeaderEnd);
        PrintLine(Text{});
    }
}

void StartMenu(Section heading) {
    for (char& deletable : menus.slotDeletable) deletable = 'Y';
    ShowEntry(heading);
    menus.shown = wallRecord;
}

// What other nodes changed since the menu was drawn; without a file no slot is deletable.
void Reload() {
    if (ReadPostFile(wallRecord)) return;
    for (Text& header : wallRecord.headers) header = Text{};
    for (char& deletable : menus.slotDeletable) deletable = 'N';
}

void DeleteOne(int k) {
    Text number = NumberText(k);
    if (menus.slotDeletable[k - 1] == 'N') {
        ShowEntry(Section::NotDeletable);
        WriteLog(Concat("  Attempted to delete post #", number.View(), "."));
        return;
    }
    // Once announced, the deletion is carried out and logged before a stop may end the door,
    // and the line is written only once the file has been changed: the log never names a
    // deletion that did not happen. Stops are held from before the announcement, whose first
    // bytes may reach the caller while the rest is still being sent.
    HoldStops(true);
    ShowEntry(Section::DeletingPost, number);
    Delay(deletePause);
    // The caller chose a post on the screen, but the reload above takes in a post another
    // node saved meanwhile, which moves every post up a slot: slot k would then name a
    // neighbour, possibly somebody else's post. RemoveSlot removes the post that its
    // record holds in slot k, wherever the file now has it, so it is given the record as
    // the menu showed it; a post gone meanwhile leaves the wall as it is.
    wallRecord = menus.shown;
    // Another node may have deleted the post meanwhile: then this caller deleted nothing.
    if (RemoveSlot(k)) WriteLog(Concat("  Deleted post #", number.View(), "."));
    HoldStops(false);
    ShowEntry(Section::WallWritten);
    Delay(deletePause);
}

void DeleteAll() {
    ShowEntry(Section::DeleteAllQuestion);
    char answer = YesNoAnswer('N');
    Text echo;
    Append(echo, answer);
    PrintLine(echo);
    if (answer != 'Y') return;
    if (!PostFileExists()) {
        WriteLog(MakeText("  Attempted to delete all posts."));
        ShowEntry(Section::NothingToDelete);
        return;
    }
    HoldStops(true);  // as for one post: erased and logged, or neither
    ShowEntry(Section::DeletingAll);
    Delay(deletePause);
    ErasePosts();
    WriteLog(MakeText("  Deleted all posts."));
    HoldStops(false);
    ShowEntry(Section::WallWritten);
    Delay(deletePause);
}

}  // namespace

void SysopDeleteMenu() {
    uint8_t key;
    do {
        StartMenu(Section::SysopDeleteHeading);
        for (int k = 1; k <= wallSlots; ++k) {
            if (wallRecord.headers[k - 1].Empty()) {
                ShowEntry(Section::EmptyItem, NumberText(k));
                menus.slotDeletable[k - 1] = 'N';
            } else {
                ShowEntry(Section::DeletableItem, NumberText(k));
                ShowSlotHeader(wallRecord.headers[k - 1]);
            }
        }
        const Text all = MakeText("A");
        ShowEntry(Section::DeletableItem, all);
        ShowEntry(Section::DeleteAllItem, all);
        ShowEntry(Section::DeleteChoice);
        key = KeyAmong(sysopKeys);
        EchoKey(key);
        if (IsSlotKey(key)) DeletePost(key - '0');
        if (key == 'A') DeletePost(deleteAllChoice);
    } while (key != 'Q');
}

void OwnDeleteMenu() {
    uint8_t key;
    do {
        StartMenu(Section::OwnDeleteHeading);
        for (int k = 1; k <= wallSlots; ++k) {
            if (wallRecord.headers[k - 1].Empty()) {
                ShowEntry(Section::EmptyItem, NumberText(k));
                menus.slotDeletable[k - 1] = 'N';
            } else if (wallRecord.authors[k - 1] == callerInfo.userName) {
                ShowEntry(Section::DeletableItem, NumberText(k));
                ShowSlotHeader(wallRecord.headers[k - 1]);
            } else {
                ShowEntry(Section::OthersItem, NumberText(k));
                menus.slotDeletable[k - 1] = 'N';
            }
        }
        ShowEntry(Section::DeleteChoice);
        key = TypedKeyAmong(ownKeys);
        EchoKey(key);  // as typed: a lower-case q stays lower-case
        if (IsSlotKey(key)) DeletePost(key - '0');
    } while (UpperChar(key) != 'Q');
}

void DeletePost(int choice) {
    Reload();
    if (choice >= 1 && choice <= wallSlots) DeleteOne(choice);
    if (choice == deleteAllChoice) DeleteAll();
}

void ResetDeleteMenus() {
    menus = DeleteMenus{};
}
