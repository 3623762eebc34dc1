// The drop to the command processor with a COMSPEC script: what both sides see before and
// after, drive and directory put back, the caller's bytes kept for the next prompt, and the
// ending when the directory went away meanwhile.
#include "control/shell.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "control/guard.h"
#include "control/screen.h"
#include "display/output.h"
#include "door/caller.h"
#include "door/startup.h"
#include "link/serial.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/model/clock.h"
#include "platform/model/keyboard.h"
#include "platform/pc.h"
#include "platform/signals.h"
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

// The shell takes the call's time with it: back at the prompt the guard finds none left and
// ends the call, over the screen as it was before the drop.
TEST_F(Shell, AShellThatOutlastsTheCallersTimeEndsTheCallAtTheNextPrompt) {
    SetKeyboardEnded(false);  // the wait is ended by the time limit, not by the script
    UseVirtualClock(LocalMicros(1997, 3, 7, 20, 0, 59));
    callerInfo.startTime = StartTime{20, 0, 0};
    callerInfo.minutesLeft = 1;
    ConnectCaller();
    // The virtual clock runs on while the shell does: two seconds carry it into minute one.
    Comspec("sleep 2");
    Print(MakeText("Before the drop"));
    CallerReceived();
    PushKey(0, scanAltD);
    EXPECT_EQ(Run([] {
                  GetKey();
                  ADD_FAILURE() << "a key was returned after the shell";
              }),
              0);
    std::string sent = CallerReceived();
    std::size_t repainted = sent.find("Before the drop");
    std::size_t ended = sent.find("Sorry, your time has expired!");
    ASSERT_NE(repainted, std::string::npos) << Visible(sent);
    ASSERT_NE(ended, std::string::npos) << Visible(sent);
    EXPECT_LT(repainted, ended) << Visible(sent);
}

// A stop signal that comes while the shell runs drops the caller's line at once; the shell is
// left to finish and the door ends after it, as a stop ends it anywhere else.
TEST_F(Shell, AStopSignalDuringTheShellEndsTheDoorAfterIt) {
    struct sigaction before[4];
    const int stops[4] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
    for (int i = 0; i < 4; ++i) sigaction(stops[i], nullptr, &before[i]);
    CatchSignals();
    ConnectCaller();
    // The door runs the script itself: its parent is the door.
    Comspec("kill -TERM $PPID\nsleep 1\necho finished > after.txt");
    Print(MakeText("Before the drop"));
    int code = Run([] {
        DosShell();
        GetKey();
        ADD_FAILURE() << "the door went on to the next prompt";
    });
    for (int i = 0; i < 4; ++i) sigaction(stops[i], &before[i], nullptr);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(StopSignal(), SIGTERM);
    EXPECT_EQ(ReadFile("after.txt"), "finished\n") << "the shell ran to its end";
    EXPECT_FALSE(CarrierDetected()) << "the caller's line was dropped";
}

}  // namespace
