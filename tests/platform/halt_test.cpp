// Ending after a failed file operation: the exit code is the DOS error number, and the
// report written after the exit procedure names it in words.
#include "platform/halt.h"

#include <string>

#include "platform/dos.h"
#include "support/fixture.h"

namespace {

class Halting : public DoorTest {};

int failure = 0;

TEST_F(Halting, TheReportNamesTheDosError) {
    struct Case {
        int dos;
        const char* report;
    };
    const Case cases[] = {
        {dosFileNotFound, "Error 2 (file not found): the door cannot go on."},
        {dosPathNotFound, "Error 3 (path not found): the door cannot go on."},
        {dosTooManyFiles, "Error 4 (too many open files): the door cannot go on."},
        {dosAccessDenied, "Error 5 (access denied): the door cannot go on."},
        {dosInvalidHandle, "Error 6 (invalid file handle): the door cannot go on."},
        {dosNotEnoughMemory, "Error 8 (not enough memory): the door cannot go on."},
        {dosNotSameDevice, "Error 17 (I/O error): the door cannot go on."},
        {dosNoMoreFiles, "Error 18 (no more files): the door cannot go on."},
        {ioDiskRead, "Error 100 (disk read error): the door cannot go on."},
        {ioDiskWrite, "Error 101 (disk write error): the door cannot go on."},
        {ioFileNotOpen, "Error 103 (file not open): the door cannot go on."},
        {ioInvalidNumber, "Error 106 (invalid numeric format): the door cannot go on."},
        {ioHardwareFailure, "Error 162 (hardware failure): the door cannot go on."},
    };
    for (const Case& c : cases) {
        ResetMachine();
        failure = c.dos;
        static int handlerRuns;
        handlerRuns = 0;
        int code = Run([] {
            SetExitHandler([] { ++handlerRuns; });
            IoCheck(failure);
        });
        EXPECT_EQ(code, c.dos);
        EXPECT_EQ(handlerRuns, 1) << c.dos;
        EXPECT_EQ(std::string(LastIoReport()), c.report);
        EXPECT_EQ(ScreenText(1, 1, static_cast<int>(std::string(c.report).size())), c.report)
            << "on the console";
    }
}

// A file turned away for being no regular file is named in the report, a long name whole (the
// report scrolls the whole screen). The next program starts with no name kept.
TEST_F(Halting, TheReportNamesAFileThatIsNoRegularFile) {
    std::filesystem::create_directory(directory / "VNTREL.DAT");
    const std::string longName(100, 'L');
    std::filesystem::create_directory(directory / longName);
    struct Case {
        std::string name;
        std::string report;
    };
    const Case cases[] = {
        {"VNTREL.DAT",
         "Error 5 (access denied) opening VNTREL.DAT, which is not a regular "
         "file: the door cannot go on."},
        {longName, "Error 5 (access denied) opening " + longName +
                       ", which is not a regular file: the door cannot go on."},
    };
    static std::string opened;
    for (const Case& c : cases) {
        ResetMachine();
        opened = c.name;
        int code = Run([] {
            DosFile f;
            IoCheck(FileOpen(f, MakeText(opened), FileMode::Read));
        });
        EXPECT_EQ(code, dosAccessDenied) << c.name;
        EXPECT_EQ(std::string(LastIoReport()), c.report);
    }
    EXPECT_EQ(Run([] { IoCheck(dosAccessDenied); }), dosAccessDenied);
    EXPECT_EQ(std::string(LastIoReport()), "Error 5 (access denied): the door cannot go on.");
}

}  // namespace
