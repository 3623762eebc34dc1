#include "display/sgr.h"

#include <array>

#include "platform/colours.h"

namespace {

constexpr Text Sequence(uint16_t attribute) {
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

// Every colour change of every line sends one: each attribute's is made once, as the
// program is built.
constexpr std::array<Text, 256> sequences = [] {
    std::array<Text, 256> all{};
    for (std::size_t attribute = 0; attribute < all.size(); ++attribute) {
        all[attribute] = Sequence(static_cast<uint16_t>(attribute));
    }
    return all;
}();

}  // namespace

const Text& AnsiColorSequence(uint16_t attribute) {
    // Only the attribute's low byte has colours.
    return sequences[attribute & 0xFF];
}
