/*
 * Reads keys until one matches the accepted set by its upper-case form, so letters in the set must
 * be capitals.
 */
#include "wall/choice.h"

#include "control/guard.h"
#include "platform/text.h"

uint8_t TypedKeyAmong(std::string_view accepted) {
    for (;;) {
        uint8_t key = GetKey();
        if (accepted.find(static_cast<char>(UpperChar(key))) != std::string_view::npos) return key;
    }
}

uint8_t KeyAmong(std::string_view accepted) {
    return UpperChar(TypedKeyAmong(accepted));
}

char YesNoAnswer(char defaultLetter) {
    uint8_t key = KeyAmong(yesNoKeys);
    // Enter gives the default exactly as passed, without upper-casing.
    return key == keyEnter ? defaultLetter : static_cast<char>(key);
}
