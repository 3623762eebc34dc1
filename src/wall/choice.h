// The keys the wall's prompts take: keys are read until one of those a prompt accepts.
#pragma once

#include <cstdint>
#include <string_view>

constexpr uint8_t keyEnter = '\r';
// The answers of the yes/no questions; Enter gives the question's default letter.
constexpr std::string_view yesNoKeys = "YN\r";

// --- reading a choice ------------------------------------------------------------------------
// The next key whose upper case (UpperChar) is among `accepted`, as typed; the keys before
// it are ignored.
uint8_t TypedKeyAmong(std::string_view accepted);
// The same key upper-cased.
uint8_t KeyAmong(std::string_view accepted);
// A yes/no answer, "Y" or "N": Enter gives `defaultLetter`. Nothing is echoed.
char YesNoAnswer(char defaultLetter);
