// The colour sequences the caller gets, built from the PC's attribute.
#include "display/sgr.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// AnsiColorSequence is run over a table of PC attributes: a reset comes first, then 5 for blink, 1
// for bright, and the two colours. The PC and ANSI number colours differently: 0x1E is bright 6 on
// 1, which becomes 33 on 44.
TEST(AnsiColorSequence, EveryAttributeForm) {
    struct Case {
        uint16_t attribute;
        const char* sequence;
    };
    const Case cases[] = {
        {0x07, "\x1B[0;37;40m"}, {0x1E, "\x1B[0;1;33;44m"}, {0x8C, "\x1B[0;5;1;31;40m"},
        {0x00, "\x1B[0;30;40m"}, {0x70, "\x1B[0;30;47m"},   {0x0F, "\x1B[0;1;37;40m"},
        {0x41, "\x1B[0;34;41m"}, {0x25, "\x1B[0;35;42m"},   {0x36, "\x1B[0;33;46m"},
        {0x52, "\x1B[0;32;45m"}, {0x63, "\x1B[0;36;43m"},   {0xFF, "\x1B[0;5;1;37;47m"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::string(AnsiColorSequence(c.attribute).View()), c.sequence)
            << "attribute " << c.attribute;
    }
}

}  // namespace
