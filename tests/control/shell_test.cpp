// The drop to the command processor with a COMSPEC script: what both sides see before and
// after, drive and directory put back, the caller's bytes kept for the next prompt, and the
// ending when the directory went away meanwhile.
#include "control/shell.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "control/screen.h"
#include "display/output.h"
#include "door/caller.h"
#include "door/startup.h"
#include "link/serial.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "support/fixture.h"

namespace {

class Shell : public DoorTest {
  protected:
    void SetUp() override {
        DoorTest::SetUp();
        const char* old = std::getenv("COMSPEC");
        hadComspec = old != nullptr;
        if (hadComspec) oldComspec = old;
    }
    void TearDown() override {
        if (hadComspec) {
            setenv("COMSPEC", oldComspec.c_str(), 1);
        } else {
            unsetenv("COMSPEC");
        }
        DoorTest::TearDown();
    }
    // A command processor: a shell script, run as the sysop's COMSPEC.
    void Comspec(const std::string& body) {
        std::string path = (directory / "command.sh").string();
        WriteFile("command.sh", "#!/bin/sh\n" + body + "\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        setenv("COMSPEC", path.c_str(), 1);
    }
    bool hadComspec = false;
    std::string oldComspec;
};

TEST_F(Shell, TheScriptRunsAndEverythingComesBack) {
    for (bool mono : {false, true}) {
        SCOPED_TRACE(mono ? "monochrome" : "colour");
        ResetMachine();
        MachineTestMode(mono);
        videoSegment = mono ? monoVideoSegment : colourVideoSegment;
        ConnectCaller();
        std::filesystem::create_directory(directory / "sub");
        Comspec("cd sub && echo done > made.txt");
        SetColor(11, 1);
        Print(MakeText("Before the drop"));
        GotoXY(5, 4);
        std::string rowBefore = ScreenRow(1);
        Text where = CurrentDirectory();
        CallerReceived();
        CallerTypes("yes");

        EXPECT_EQ(Run(DosShell), 0);

        EXPECT_EQ(ReadFile("sub/made.txt"), "done\n");
        EXPECT_EQ(CurrentDirectory(), where);
        EXPECT_EQ(CurrentDrive(), 2);
        EXPECT_EQ(ScreenRow(1), rowBefore);
        EXPECT_EQ(ConsoleWhereX(), 5);
        EXPECT_EQ(ConsoleWhereY(), 4);
        EXPECT_EQ(ForegroundColor(), 11);
        EXPECT_EQ(BackgroundColor(), 1);
        std::string sent = CallerReceived();
        EXPECT_NE(sent.find("Your sysop has dropped to DOS....."), std::string::npos)
            << Visible(sent);
        EXPECT_NE(sent.find("Before the drop"), std::string::npos) << Visible(sent);
        EXPECT_EQ(sent.find("Type EXIT"), std::string::npos) << "the sysop's line is local";
        // What the caller typed during the shell waits in the ring for the next prompt.
        std::string typed;
        for (int i = 0; i < 3 && ByteWaiting(); ++i) typed += static_cast<char>(ReceiveByte());
        EXPECT_EQ(typed, "yes");
        std::filesystem::remove_all(directory / "sub");
    }
}

TEST_F(Shell, AProcessorThatCannotStartIsPassedOver) {
    ConnectCaller();
    setenv("COMSPEC", (directory / "missing").string().c_str(), 1);
    Print(MakeText("Still here"));
    Text where = CurrentDirectory();
    EXPECT_EQ(Run(DosShell), 0);
    EXPECT_EQ(CurrentDirectory(), where);
    EXPECT_EQ(ScreenRow(1).substr(0, 10), "Still here");
}

TEST_F(Shell, ADirectoryRemovedMeanwhileEndsTheDoorWithItsError) {
    std::filesystem::create_directory(directory / "gone");
    Comspec("rmdir \"" + (directory / "gone").string() + "\"");
    ASSERT_EQ(ChangeDirectory(MakeText((directory / "gone").string())), 0);
    int code = Run(DosShell);
    ChangeDirectory(MakeText(directory.string()));
    EXPECT_EQ(code, DosErrorFromErrno(ENOENT));
}

}  // namespace
