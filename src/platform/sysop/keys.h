// The sysop's keys: the bytes the terminal sends decoded into BIOS keys, through the
// terminal's own key strings and the forms terminals commonly send. Pure: the decoder's state
// is one small record, the key table an input.
#pragma once

#include <cstddef>
#include <cstdint>

// A BIOS key: the character, or 0 and the scan code of an extended key.
struct DecodedKey {
    char character = 0;
    uint8_t scan = 0;
};

// The longest key string a table holds, and how many strings it holds.
constexpr std::size_t keyStringLimit = 16;
constexpr std::size_t keyTableCapacity = 20;

// One key string the terminal sends, and the extended key it stands for.
struct KeyString {
    uint8_t bytes[keyStringLimit] = {};
    uint8_t length = 0;
    uint8_t scan = 0;
};

// The terminal's own key strings (from terminfo). With an empty table the decoder knows only
// its built-in forms: CSI, SS3 and the Linux console's keys, Alt with a letter (ESC and the
// letter), a lone ESC after a pause.
struct KeyTable {
    KeyString entries[keyTableCapacity] = {};
    std::size_t count = 0;
};

// The bytes of a sequence not yet finished.
constexpr std::size_t keyPendingLimit = 32;

struct KeyDecoder {
    uint8_t pending[keyPendingLimit] = {};
    uint8_t pendingLength = 0;
    // The terminal also sends Alt with a letter as the letter with bit 7 set (Alt+D as E4h), as
    // xterm does by default under a locale that is not UTF-8. Such a byte that begins a whole
    // UTF-8 character is still that character (the terminal may be UTF-8 all the same); one
    // that could begin one and comes alone is Alt after the pause. Off, a byte from 80h on
    // always begins a UTF-8 character.
    bool eightBitAlt = false;
};

// --- the key table ---------------------------------------------------------------------------

// Adds the key string `bytes` (ends at NUL) for the extended key `scan`. Returns false, and
// leaves the table as it was, when the table is full or the string is not one the decoder
// can use: only an escape sequence of 2 to keyStringLimit bytes is taken.
bool AddKeyString(KeyTable& table, const char* bytes, uint8_t scan);

// Whether the locale the environment names is UTF-8, as setlocale reads it: the first of
// LC_ALL, LC_CTYPE and LANG that is set and not empty names it, and its character set (after
// the '.', up to an '@') is UTF-8 in any spelling ("UTF-8", "utf8"). None set: the C locale,
// which is not.
bool LocaleIsUtf8(const char* lcAll, const char* lcCtype, const char* lang);

// --- decoding --------------------------------------------------------------------------------

// Feeds bytes; decoded keys go to `out` (at most `capacity`), the count is returned.
// An incomplete sequence stays pending in the decoder. The table's strings come before the
// built-in forms.
std::size_t DecodeKeys(KeyDecoder& decoder, const KeyTable& table, const uint8_t* bytes,
                       std::size_t length, DecodedKey* out, std::size_t capacity);
// The pause after a pending ESC ran out: what is pending is taken as typed.
std::size_t FlushPendingKeys(KeyDecoder& decoder, DecodedKey* out, std::size_t capacity);
