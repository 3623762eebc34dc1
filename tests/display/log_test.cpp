// The activity log and the time-stamp forms.
#include "display/log.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/halt.h"
#include "platform/host/syscalls.h"
#include "platform/notices.h"
#include "support/fixture.h"

namespace {

class Log : public DoorTest {};

TEST_F(Log, CreatesThenAppends) {
    WriteLog(MakeText("first"));
    EXPECT_EQ(ReadFile("VNTREL.LOG"), "first\r\n");
    WriteLog(Text{});
    WriteLog(MakeText("third"));
    EXPECT_EQ(ReadFile("VNTREL.LOG"), "first\r\n\r\nthird\r\n");
}

TEST_F(Log, AppendsToTheFileInWhateverCaseItIsNamed) {
    WriteFile("vntrel.log", "old\r\n");
    WriteLog(MakeText("new"));
    EXPECT_EQ(ReadFile("vntrel.log"), "old\r\nnew\r\n");
    EXPECT_FALSE(Exists("VNTREL.LOG"));
}

TEST_F(Log, ReadOnlyLogIsAppendedWhenWritable) {
    // Found by the search whatever its attributes; only the open decides.
    WriteFile("VNTREL.LOG", "a\r\n");
    chmod((directory / "VNTREL.LOG").c_str(), 0444);
    int code = Run([] { WriteLog(MakeText("b")); });
    if (geteuid() == 0) {
        EXPECT_EQ(code, 0);
    } else {
        EXPECT_EQ(code, 5);
    }
}

TEST_F(Log, FailuresEndTheProgramWithTheDosError) {
    struct Case {
        SysCall call;
        int error;
        int exitCode;
    };
    const Case cases[] = {
        {SysCall::Open, EACCES, 5},
        {SysCall::Write, ENOSPC, 101},
        {SysCall::Close, EIO, 162},
    };
    for (const Case& c : cases) {
        ClearSysCallFaults();
        FailSysCall(c.call, 1, c.error);
        static int handlerRuns;
        handlerRuns = 0;
        int code = Run([] {
            SetExitHandler([] { ++handlerRuns; });
            WriteLog(MakeText("line"));
        });
        EXPECT_EQ(code, c.exitCode);
        EXPECT_EQ(handlerRuns, 1);
        EXPECT_NE(std::string(LastIoReport()).find(std::to_string(c.exitCode)), std::string::npos);
    }
}

TEST_F(Log, DirectoryNamedLikeTheLogIsAccessDenied) {
    std::filesystem::create_directory(directory / "VNTREL.LOG");
    EXPECT_EQ(Run([] { WriteLog(MakeText("x")); }), 5);
}

// A block is one write: a disk that fills after it cannot split it.
TEST_F(Log, ABlockIsOneWrite) {
    FailSysCall(SysCall::Write, 2, ENOSPC);
    int code = Run([] {
        const Text block[] = {MakeText("one"), Text{}, MakeText("three")};
        WriteLogLines(block, 3);
        WriteLog(MakeText("four"));
    });
    EXPECT_EQ(code, 101);
    EXPECT_EQ(ReadFile("VNTREL.LOG"), "one\r\n\r\nthree\r\n");
}

// Eight nodes writing blocks at the same moment: every block stays whole and in order.
TEST_F(Log, BlocksOfNodesWritingAtOnceDoNotInterleave) {
    constexpr int nodes = 8;
    constexpr int blocks = 50;
    WriteFile("VNTREL.LOG", "");
    std::vector<pid_t> children;
    for (int node = 0; node < nodes; ++node) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int b = 0; b < blocks; ++b) {
                Text lines[logBlockLines];
                for (std::size_t i = 0; i < logBlockLines; ++i) {
                    lines[i] =
                        MakeText("node " + std::to_string(node) + " block " + std::to_string(b) +
                                 " line " + std::to_string(i) + std::string(200, '.'));
                }
                WriteLogLines(lines, logBlockLines);
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<std::string> log = LogLines();
    ASSERT_EQ(log.size(), static_cast<std::size_t>(nodes * blocks) * logBlockLines);
    for (std::size_t at = 0; at < log.size(); at += logBlockLines) {
        std::string head = log[at].substr(0, log[at].find(" line "));
        for (std::size_t i = 0; i < logBlockLines; ++i) {
            EXPECT_EQ(log[at + i].rfind(head + " line " + std::to_string(i) + ".", 0), 0u)
                << "line " << at + i << ": " << log[at + i].substr(0, 40);
        }
    }
}

TEST(TwoDigits, PadsOnlySingleDigits) {
    const std::pair<uint16_t, const char*> cases[] = {{0, "00"},       {9, "09"},    {10, "10"},
                                                      {59, "59"},      {100, "100"}, {1997, "1997"},
                                                      {65535, "65535"}};
    for (auto [n, text] : cases) EXPECT_EQ(std::string(TwoDigits(n).View()), text) << n;
}

TEST_F(Log, MachineNoticesFollowTheNextLinesOnce) {
    // Posted before the log's first line (the visit's entry), written after it in the same
    // block, with a visit's indent, and only once; past the room they are dropped.
    PostMachineNotice("--monitor=/run/vt/: gone; the call goes on without a monitor");
    for (std::size_t n = 1; n < machineNoticeLimit + 2; ++n) PostMachineNotice("more");
    const Text lines[] = {MakeText("Joe entered"), MakeText("  second")};
    WriteLogLines(lines, 2);
    WriteLog(MakeText("later"));
    std::vector<std::string> expected = {
        "Joe entered", "  second",
        "  --monitor=/run/vt/: gone; the call goes on without a monitor"};
    for (std::size_t n = 1; n < machineNoticeLimit; ++n) expected.push_back("  more");
    expected.push_back("later");
    EXPECT_EQ(LogLines(), expected);
}

TEST_F(Log, TimeStampForms) {
    UseVirtualClock(LocalMicros(1997, 3, 7, 9, 5, 3));
    ReadDate();
    ReadTime();
    EXPECT_EQ(timeStamp.dayOfWeek, 5);  // a Friday
    EXPECT_EQ(std::string(TimeWithSeconds().View()), "09:05:03");
    EXPECT_EQ(std::string(DateWithSlashes().View()), "03/07/1997");
    EXPECT_EQ(std::string(DateWithDashes().View()), "03-07-1997");
    EXPECT_EQ(std::string(ShortDate().View()), "03/07/97");
    EXPECT_EQ(std::string(ShortTime().View()), "09:05");
    UseVirtualClock(LocalMicros(2005, 12, 31, 23, 59, 59));
    ReadDate();
    EXPECT_EQ(std::string(ShortDate().View()), "12/31/05");
    UseVirtualClock(LocalMicros(1999, 1, 1, 0, 0, 0));
    ReadDate();
    ReadTime();
    EXPECT_EQ(std::string(ShortDate().View()), "01/01/99");
    EXPECT_EQ(std::string(TimeWithSeconds().View()), "00:00:00");
}

}  // namespace
