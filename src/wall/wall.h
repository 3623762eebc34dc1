// The post wall: the door's main line, the wall display, and the access check with its menus.
#pragma once

// Set when the caller leaves or is turned away; the wall loop ends after the pass.
extern bool leaveRequested;

// --- program flow ------------------------------------------------------------------------------
// Everything after the door kit's start-up: the title, the entry line, the settings, the
// ANSI test, the wall loop, the exit line and the goodbye screen.
void WallMain();
void RunWall();
void RequireAnsi();
void ShowGoodbye();

// --- the wall ----------------------------------------------------------------------------------
void ShowWall();

// --- access and menus ------------------------------------------------------------------------
void CheckAccess();
void NotAllowed();
void MainMenu();
void MainMenuNoDelete();

// --- what the menus lead to (writing and deleting posts) -------------------------------------
void EnterPost();
void FinishPost();
void SysopDeleteMenu();
void OwnDeleteMenu();

// Tests: the wall's state as at program start.
void ResetWall();
