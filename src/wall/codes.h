// Display codes: the grave-accent code language of the wall's texts, and the word filter.
#pragma once

#include <cstdint>

#include "platform/text.h"

constexpr int filterWordCount = 30;
// Field text is shown through the codes again; this deep at most, deeper field codes are
// shown as typed.
constexpr int fieldNestingLimit = 8;
// And this many field expansions at most for one text shown, all levels together: depth alone
// lets a field whose text holds k field codes grow as k to the 8th (a name of ten `UN codes
// would take minutes). No text can hold more field codes than this at its own level.
constexpr int fieldExpansionLimit = 255;

// Shows the text: display codes act, listed words are masked; the characters between two
// codes go out through one Print.
void DisplayText(const Text& text);
// DisplayText, then PrintLine of an empty text.
void DisplayLine(const Text& text);
// DisplayText for text a caller wrote (post lines and headers): the clear-screen code `*
// and the pause code `PA are shown as typed; every other code acts as in DisplayText.
void DisplayCallerText(const Text& text);
void DisplayCallerLine(const Text& text);
// Only the bytes a caller can type into a post (20h to FEh, but not 7Fh), in order: what
// a header and an author may hold whatever the host put in the caller's name.
Text TypableOnly(const Text& text);
// Without its trailing blanks (20h only).
Text TrimRight(const Text& text);

// While held, the texts shown are one section's lines, or the whole wall: whether
// VNTREL.LAN is there is looked up once for all of them (and again after a pause), not once
// for each. Holds nest; each true is ended by a false.
void HoldFilterFileLookup(bool held);

// Start-up: the word list VNTREL.LAN (when present), and configuration lines 12 and 15.
void LoadFilterWords();
void LoadDisplaySettings();

// Tests: the remembered colours at 0, the word list empty, the settings empty.
void ResetDisplayCodes();
