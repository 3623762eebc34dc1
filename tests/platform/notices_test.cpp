// The machine's notices for the log: kept in fixed room, cut to a log line, cleared.
#include "platform/notices.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MachineNotices, KeptInOrderCutToALineAndBounded) {
    ClearMachineNotices();
    std::string longText(400, 'x');
    PostMachineNotice("first");
    PostMachineNotice(longText.c_str());
    for (std::size_t n = 2; n < machineNoticeLimit + 3; ++n) PostMachineNotice("more");
    ASSERT_EQ(MachineNoticeCount(), machineNoticeLimit);
    EXPECT_EQ(MachineNotice(0), "first");
    EXPECT_EQ(MachineNotice(1).length, textCapacity);
    ClearMachineNotices();
    EXPECT_EQ(MachineNoticeCount(), 0u);
}

}  // namespace
