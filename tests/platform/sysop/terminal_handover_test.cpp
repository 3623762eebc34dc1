// A program the sysop runs on the door's terminal (the drop to the command processor): the
// terminal goes to it as the door found it and comes back raw and drawn again. The terminal
// is a pseudo terminal opened here, never the test runner's; the program is a script that
// talks to it and waits for a line typed on it.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/child.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/sysop/terminal.h"
#include "support/fixture.h"
#include "support/pty_terminal.h"

namespace {

constexpr tcflag_t rawOff = ICANON | ECHO | ISIG;

class HandOver : public TerminalOnPty {
  protected:
    void SetUp() override {
        TerminalOnPty::SetUp();
        setenv("TERM", "xterm-256color", 1);
        ASSERT_NE(before.c_lflag & ICANON, 0u) << "a fresh pty is cooked";
    }

    // The program: says READY on the terminal, reads one line from it into got.txt, says DONE.
    std::string Script() {
        std::string pty = ttyname(slave);
        std::string path = (directory / "program.sh").string();
        WriteFile("program.sh", "#!/bin/sh\nexec <" + pty + " >" + pty +
                                    " 2>&1\nprintf 'READY\\n'\nread line\nprintf '%s' \"$line\" >" +
                                    (directory / "got.txt").string() + "\nprintf 'DONE\\n'\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }
};

// Every process of session `session`, killed: what a run that hung leaves behind.
void KillSession(pid_t session) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
        // After the command's closing parenthesis: state, ppid, pgrp, session.
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string state;
        pid_t parent = 0;
        pid_t group = 0;
        pid_t sid = 0;
        fields >> state >> parent >> group >> sid;
        if (sid == session) kill(std::atoi(entry.path().filename().c_str()), SIGKILL);
    }
}

// The parameters of the last SGR sequence in `bytes` ("?" when there is none).
std::string LastSgr(const std::string& bytes) {
    std::string last = "?";
    for (std::size_t at = bytes.find("\x1b["); at != std::string::npos;
         at = bytes.find("\x1b[", at + 1)) {
        std::size_t end = bytes.find_first_not_of("0123456789;", at + 2);
        if (end != std::string::npos && bytes[end] == 'm')
            last = bytes.substr(at + 2, end - at - 2);
    }
    return last;
}

TEST_F(HandOver, TheProgramGetsTheTerminalAsFoundAndTheDoorTakesItBackRaw) {
    ASSERT_TRUE(TerminalOpen(slave));
    termios raw{};
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    ASSERT_EQ(raw.c_lflag & rawOff, 0u);
    consoleAttribute = 0x1E;  // yellow on blue, left set when the program starts
    ConsoleWriteText(MakeText("The door's screen"));
    BiosSetCursorShape(defaultColourCursor | cursorHiddenBit);
    FlushConsole();
    ASSERT_TRUE(Shows("The door's screen")) << Visible(received);
    std::string program = Script();

    // The terminal's side while the program runs: the modes it has once the program speaks,
    // and a line typed on it. On any failure the pty's master closes, so the script's read
    // ends and the run cannot hang.
    termios during{};
    bool ready = false;
    bool done = false;
    std::size_t readyAt = 0;
    std::thread terminalSide([&] {
        ready = Shows("READY\r\n");
        readyAt = received.find("READY\r\n");
        if (ready) tcgetattr(slave, &during);
        ssize_t typed = write(master, "typed words\n", 12);
        done = typed == 12 && Shows("DONE\r\n", readyAt == std::string::npos ? 0 : readyAt);
        if (!done) {
            close(master);
            master = -1;
        }
    });
    bool ran = MachineRunProgram(program.c_str());
    terminalSide.join();

    EXPECT_TRUE(ran);
    ASSERT_TRUE(ready) << Visible(received);
    ASSERT_TRUE(done) << Visible(received);
    // Cooked again with the modes the door found: the terminal echoed the line and gave the
    // program the whole of it.
    EXPECT_EQ(during.c_lflag, before.c_lflag);
    EXPECT_EQ(during.c_iflag, before.c_iflag);
    EXPECT_EQ(during.c_oflag, before.c_oflag);
    EXPECT_EQ(ReadFile("got.txt"), "typed words");
    EXPECT_NE(received.find("typed words\r\n", readyAt), std::string::npos) << Visible(received);
    // Before the program: the cursor shown and the attributes reset after the last frame.
    std::string handOver = received.substr(0, readyAt);
    std::size_t shown = handOver.rfind("\x1b[?25h");
    EXPECT_NE(shown, std::string::npos) << Visible(handOver);
    std::size_t hidden = handOver.rfind("\x1b[?25l");
    EXPECT_TRUE(hidden == std::string::npos || hidden < shown) << Visible(handOver);
    EXPECT_TRUE(LastSgr(handOver) == "" || LastSgr(handOver) == "0") << Visible(handOver);
    // The keys went to the program, none to the door.
    EXPECT_FALSE(KeyPressed());

    // Taken back: raw, cleared, and the door's screen drawn whole at the next frame.
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    EXPECT_EQ(raw.c_lflag & rawOff, 0u);
    std::size_t doneAt = received.find("DONE\r\n");
    ASSERT_TRUE(Shows("\x1b[2J", doneAt)) << Visible(received.substr(doneAt));
    std::size_t clearedAt = received.find("\x1b[2J", doneAt);
    FlushConsole();
    EXPECT_TRUE(Shows("The door's screen", clearedAt)) << Visible(received.substr(doneAt));

    // The door draws on the terminal's own screen: no alternate screen to leave, ever.
    for (const char* alternate : {"\x1b[?1049h", "\x1b[?1047h", "\x1b[?47h"}) {
        EXPECT_EQ(received.find(alternate), std::string::npos) << Visible(alternate);
    }
}

TEST_F(HandOver, AProgramThatCannotStartLeavesTheTerminalRawAndDrawn) {
    ASSERT_TRUE(TerminalOpen(slave));
    ConsoleWriteText(MakeText("Still here"));
    FlushConsole();
    ASSERT_TRUE(Shows("Still here"));
    std::size_t from = received.size();

    EXPECT_FALSE(MachineRunProgram((directory / "no-such-program").c_str()));

    termios raw{};
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    EXPECT_EQ(raw.c_lflag & rawOff, 0u);
    FlushConsole();
    EXPECT_TRUE(Shows("Still here", from)) << Visible(received.substr(from));
}

// The race of the two calls that give the program the terminal's foreground, lost by the door:
// the program's child makes its own call first, while its group is still in the background. A
// child that left SIGTTOU to its default would be stopped there for good, and the door would
// wait on it for ever. The door runs in a process of its own, the leader of a session whose
// controlling terminal is the pty, as a door on the sysop's terminal is.
TEST_F(HandOver, TheProgramsChildTakingTheForegroundFirstIsNotStopped) {
    std::string mark = (directory / "ran.txt").string();
    WriteFile("program.sh", "#!/bin/sh\necho ran >" + mark + "\n");
    std::string program = (directory / "program.sh").string();
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    pid_t door = fork();
    ASSERT_GE(door, 0);
    if (door == 0) {
        close(master);
        if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0 || !TerminalOpen(slave)) _exit(3);
        ChildTakesForegroundFirst(true);
        bool ran = MachineRunProgram(program.c_str());
        _exit(ran ? 0 : 1);
    }
    int status = 0;
    bool ended = false;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ended && std::chrono::steady_clock::now() < end) {
        ended = waitpid(door, &status, WNOHANG) == door;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
        KillSession(door);
        waitpid(door, &status, 0);
    }
    ASSERT_TRUE(ended) << "the door still waited for its program after 20 s";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not run; 3: no terminal";
    EXPECT_EQ(ReadFile("ran.txt"), "ran\n");
}

}  // namespace
