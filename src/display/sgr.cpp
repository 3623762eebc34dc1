#include "display/sgr.h"

#include "platform/colours.h"

Text AnsiColorSequence(uint16_t attribute) {
    // Written byte by byte: every colour change of every line builds one.
    Text t;
    auto put = [&t](char c) { t.data[t.length++] = c; };
    put('\x1B');
    put('[');
    put('0');
    if ((attribute & attributeBlink) != 0) {
        put(';');
        put('5');
    }
    if ((attribute & attributeBright) != 0) {
        put(';');
        put('1');
    }
    put(';');
    put('3');
    put(static_cast<char>('0' + ansiColourOf[attribute & 7]));
    put(';');
    put('4');
    put(static_cast<char>('0' + ansiColourOf[(attribute >> 4) & 7]));
    put('m');
    return t;
}
