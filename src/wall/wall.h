// The post wall: the door's main line, the wall display, and the access check with its menus.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/text.h"

// Set when the caller leaves or is turned away; the wall loop ends after the pass.
extern bool leaveRequested;

// --- program flow ------------------------------------------------------------------------------
// Everything after the door kit's start-up: the title, the entry line, the settings, the
// ANSI test, the wall loop, the exit line and the goodbye screen.
void WallMain();
void RunWall();
void RequireAnsi();
void ShowGoodbye();
// From the exit procedure: a start-up error or a fatal file error goes to the log too, after
// the visit's entry line when there was one (with the exit line then), unless the log is what
// failed.
void LogFailure();
// Tests: the program flow's state and the posts as at program start.
void ResetWall();

// --- the wall ----------------------------------------------------------------------------------
void ShowWall();

// --- access and menus ------------------------------------------------------------------------
// What the access check knows of the caller.
struct AccessFacts {
    int16_t securityLevel = 0;
    int16_t minSecurity = 0;
    int16_t sysopSecurity = 0;
    // Named in VNTREL.TWT; the list is read only when the level is enough.
    bool lockedOut = false;
    char ownDeleteAllowed = 0;   // the setting as read
    bool authorOfAPost = false;  // the caller's user name is a post's author on the wall
};

// Where the access check leads.
enum class AccessMenu : uint8_t {
    BelowMinimum,   // turned away, nothing logged
    LockedOut,      // turned away and logged
    Sysop,          // the menu with D, which leads to the sysop's deletion menu
    Author,         // the menu with D, which leads to the authors' deletion menu
    WithoutDelete,  // the menu without D
};

// The whole decision of the access check: who is turned away, and which menu the others see.
AccessMenu ChooseMenu(const AccessFacts& facts);
// Turns the caller away, or shows the menu ChooseMenu names and carries out its choice.
void CheckAccess();
void NotAllowed();
// The menu with D: `sysop` chooses which deletion menu D leads to.
void MainMenu(bool sysop);
void MainMenuNoDelete();
// Tests: the lock-out list closed.
void ResetAccessCheck();

// --- writing a post: what the composer hands the save dialog ---------------------------------
constexpr int postLineCount = 4;
constexpr std::size_t postLineWidth = 75;

struct PostDraft {
    // What the caller typed, line 1 at index 0; a line after an early end stays empty.
    Text typedLines[postLineCount];
    // The first line came back empty: FinishPost then does nothing.
    bool postCancelled = false;
};

// --- what the menus lead to (writing and deleting posts) -------------------------------------
// The entry screen and the four fields, typed by the caller.
PostDraft EnterPost();
// The save dialog for what EnterPost returned: stored, or discarded.
void FinishPost(const PostDraft& draft);
void SysopDeleteMenu();
void OwnDeleteMenu();

// --- writing a post: the composer ----------------------------------------------------------
// One field of the post at the cursor, starting with `initialText`; Enter ends it.
Text EditLine(std::size_t maxLength, const Text& initialText);
// EditLine with word wrap: the line ends by itself past column 77, at the last blank typed;
// in EnterPost the partial word after that blank starts the next field.
Text EditWrappedLine(std::size_t maxLength, const Text& initialText);

// Tests: the composer as at program start (no fill row, nothing carried).
void ResetComposer();

// --- saving a post: the save dialog and the emotes ----------------------------------------
// The last line read from VNTREL.EMO, kept for the whole run.
extern Text emoteLine;
// Draws an emote from VNTREL.EMO into emoteLine; false when the file offers none.
bool PickEmote();
// The next draw over 0 to n - 1 of the generator that starts at 0 with every run.
uint32_t DrawNumber(uint32_t n);

// Tests: the save dialog's generator and emote as at program start.
void ResetSaveDialog();

// --- deleting posts -------------------------------------------------------------------------
// 1 to 3: that slot of the menu last drawn; 4: every post.
void DeletePost(int choice);

// Tests: the deletion menus as at program start.
void ResetDeleteMenus();
