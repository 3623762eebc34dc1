// The start-up messages: written on the local console only, before the caller's line is
// open, as the square bullet, a blank and the text.
#pragma once

#include <cstdint>

#include "platform/text.h"

// The segment of the local text screen: B800h, or B000h when the display was monochrome at
// start. The door kit's start-up sets it; the screen copies read it.
extern uint16_t videoSegment;

constexpr char squareBullet = '\xFE';

// The message, then CR LF.
void StartupMessage(const Text& text);
// The message without a line end: what is typed next follows it on the row.
void StartupPrompt(const Text& text);
// Two BEL bytes, the message and CR LF; then the program ends with exit code 0. When no
// terminal shows the console, the message goes to standard error too, as one readable line.
[[noreturn]] void StartupError(const Text& text);
// The same, where standard error is to read `plainText`: the message with a path as the
// sysop configured it, where the console shows it upper-cased.
[[noreturn]] void StartupError(const Text& text, const Text& plainText);
// The error `text`, then `note` as a message on the next line (what the sysop can do about
// it), both on standard error too when no terminal shows the console; then the ending.
[[noreturn]] void StartupErrorWithNote(const Text& text, const Text& note);

// The start-up error this run showed, as the console showed it (without the bells); empty while
// there was none.
const Text& StartupErrorShown();
void ForgetStartupError();
