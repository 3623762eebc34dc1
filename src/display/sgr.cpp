#include "display/sgr.h"

#include "platform/colours.h"

Text AnsiColorSequence(uint16_t attribute) {
    Text t = MakeText("\x1B[0");
    if ((attribute & attributeBlink) != 0) Append(t, ";5");
    if ((attribute & attributeBright) != 0) Append(t, ";1");
    Append(t, ";3");
    Append(t, static_cast<char>('0' + ansiColourOf[attribute & 7]));
    Append(t, ";4");
    Append(t, static_cast<char>('0' + ansiColourOf[(attribute >> 4) & 7]));
    Append(t, 'm');
    return t;
}
