// The built door started as BBS hosts start it: its caller on the pty that is its controlling
// terminal, or started from a process that runs on a terminal without being in its
// foreground; the start-up errors a host's log gets; one configuration for every node
// (--drop, --dir); Ctrl-C at the sysop's console.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "pty_session.h"

namespace {

using e2e::Now;
using e2e::ReadUntil;
using e2e::Type;

const std::string prompt = "ontinue to the BBS";
const std::string goodbye = "Thanks for reading the wall";

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

// The demo's DOOR.SYS with `minutes` left: a caller on COM1.
std::string DoorSys(int minutes) {
    std::vector<std::string> lines = Lines(DemoFile("DOOR.SYS"));
    lines[17] = std::to_string(minutes * 60);
    lines[18] = std::to_string(minutes);
    return Joined(lines);
}

// The demo's configuration with line 2 replaced.
std::string Config(const std::string& dropDirectory) {
    std::vector<std::string> lines = Lines(DemoFile("vantrel.cfg"));
    lines[1] = dropDirectory;
    return Joined(lines);
}

// A door directory: door.cfg naming `dropDirectory`, the demo's texts, DOOR.SYS beside them.
void WriteDoorDirectory(const TempDirectory& dir, const std::string& dropDirectory = ".",
                        int minutes = 120) {
    dir.Write("door.cfg", Config(dropDirectory));
    dir.Write("DOOR.SYS", DoorSys(minutes));
    for (const char* name : {"VNTREL.STR", "VNTREL.EMO", "VNTREL.LAN", "VNTREL.TWT"}) {
        dir.Write(name, DemoFile(name));
    }
}

std::string Printable(const std::string& bytes) {
    std::string s;
    char hex[8];
    for (char byte : bytes) {
        auto c = static_cast<unsigned char>(byte);
        if (c >= 0x20 && c < 0x7F) {
            s += byte;
        } else {
            std::snprintf(hex, sizeof hex, "<%02X>", c);
            s += hex;
        }
    }
    return s;
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// Where the door's descriptors are, as a host arranges them.
enum class Wiring : uint8_t {
    // A pty host: fds 0, 1 and 2 are the pty, the door's controlling terminal, and the door
    // leads its session (forkpty, node-pty).
    CallerOnItsTerminal,
    // A daemon that runs on a terminal starts the door: the pty is the controlling terminal,
    // but the door is in a process group of its own, not the terminal's foreground; the
    // caller is on a socket as standard I/O, standard error a pipe.
    BehindADaemonOnATerminal,
    // No terminal at all: the caller on a socket as standard I/O, standard error a pipe.
    NoTerminal,
    // A daemon started from a shell starts the door in its own foreground group: the pty is
    // the door's controlling terminal and the door is in front on it, yet the caller is on a
    // socket, as standard I/O and as descriptor 3; standard error a pipe.
    InFrontOnADaemonsTerminal,
};

// The built door, started as `wiring` says, in `directory`.
struct HostedDoor {
    int master = -1, slave = -1;  // the pty
    int caller = -1;              // the host's end of the caller's socket
    int error = -1;               // the read end of the door's standard error
    pid_t pid = -1;
    int status = -1;
    bool exited = false;
    std::string onTerminal;  // every byte the door wrote on the pty
    std::string said;        // its standard error

    ~HostedDoor() {
        if (pid > 0 && !exited) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (int fd : {master, slave, caller, error}) {
            if (fd >= 0) close(fd);
        }
    }

    // `typedBefore` is typed on the pty before the door starts (its echo is not kept).
    void Start(Wiring wiring, const std::vector<std::string>& arguments,
               const std::filesystem::path& directory, const std::string& typedBefore = "") {
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
        if (!typedBefore.empty()) {
            Type(master, typedBefore);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            char echo[256];
            fcntl(master, F_SETFL, O_NONBLOCK);
            while (read(master, echo, sizeof echo) > 0) {
            }
        }
        int socketPair[2], errorPipe[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, socketPair), 0);
        ASSERT_EQ(pipe2(errorPipe, O_CLOEXEC), 0);
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setsid();
            if (wiring != Wiring::NoTerminal) ioctl(slave, TIOCSCTTY, 0);
            if (wiring == Wiring::CallerOnItsTerminal) {
                for (int fd : {0, 1, 2}) dup2(slave, fd);
                Exec(arguments, directory);
            }
            dup2(socketPair[1], 0);
            dup2(socketPair[1], 1);
            dup2(errorPipe[1], 2);
            if (wiring == Wiring::NoTerminal) Exec(arguments, directory);
            if (wiring == Wiring::InFrontOnADaemonsTerminal) {
                dup2(socketPair[1], 3);
                Exec(arguments, directory);
            }
            // The daemon stays in the terminal's foreground; the door gets a group of its own.
            pid_t door = fork();
            if (door == 0) {
                setpgid(0, 0);
                Exec(arguments, directory);
            }
            int doorStatus = 0;
            waitpid(door, &doorStatus, 0);
            _exit(WIFEXITED(doorStatus) ? WEXITSTATUS(doorStatus) : 128 + WTERMSIG(doorStatus));
        }
        close(socketPair[1]);
        close(errorPipe[1]);
        caller = socketPair[0];
        error = errorPipe[0];
        fcntl(error, F_SETFL, O_NONBLOCK);
        fcntl(master, F_SETFL, O_NONBLOCK);
    }

    [[noreturn]] static void Exec(const std::vector<std::string>& arguments,
                                  const std::filesystem::path& directory) {
        if (chdir(directory.c_str()) != 0) _exit(126);
        setenv("TERM", "xterm-256color", 1);
        std::vector<std::string> copies = arguments;
        std::string binary = VANTREL_BINARY;
        std::vector<char*> argv{binary.data()};
        for (std::string& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }

    void Drain() {
        char buffer[4096];
        ssize_t n;
        while ((n = read(master, buffer, sizeof buffer)) > 0) {
            onTerminal.append(buffer, static_cast<std::size_t>(n));
        }
        while ((n = read(error, buffer, sizeof buffer)) > 0) {
            said.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // What the caller's side of a pty host reads: the pty, until `text` has come.
    bool TerminalShows(const std::string& text, double seconds = 10) {
        double end = Now() + seconds;
        while (onTerminal.find(text) == std::string::npos && Now() < end) {
            Drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return onTerminal.find(text) != std::string::npos;
    }

    bool Running() {
        if (!exited && waitpid(pid, &status, WNOHANG) == pid) exited = true;
        return !exited;
    }

    // The exit code, or -1 when it has not ended after `seconds`.
    int WaitExit(double seconds = 15) {
        double end = Now() + seconds;
        while (Running() && Now() < end) {
            Drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Drain();
        if (!exited) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

// UTF-8 lead bytes of box drawing, blocks and the square bullet (U+2500 to U+25FF): how the
// sysop's console draws code page 437 on a terminal. The wall reaches a caller as CP437 bytes.
bool HasConsoleGlyphs(const std::string& bytes) {
    for (const char* lead : {"\xE2\x94", "\xE2\x95", "\xE2\x96", "\xE2\x97"}) {
        if (bytes.find(lead) != std::string::npos) return true;
    }
    return false;
}

// --- the caller on the door's own terminal ------------------------------------------------------

TEST(HostedDoor, CallerOnItsControllingTerminalSeesNoConsoleAndTypesNoSysopKeys) {
    TempDirectory dir;
    WriteDoorDirectory(dir, ".", 5);  // F6 taken as a sysop key would end the call at once
    HostedDoor door;
    door.Start(Wiring::CallerOnItsTerminal, {"--line=stdio", "door.cfg"}, dir.path);
    ASSERT_TRUE(door.TerminalShows(prompt)) << Printable(door.onTerminal);
    // The sysop's keys, as the caller's terminal sends them: F7, Home (two ways), F6, F9.
    for (const char* key : {"\x1B[18~", "\x1B[H", "\x1B[1~", "\x1B[17~", "\x1B[20~"}) {
        Type(door.master, key);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    door.Drain();
    EXPECT_TRUE(door.Running()) << "a caller's key was taken for the sysop's F9 or F6";
    Type(door.master, "C");
    EXPECT_TRUE(door.TerminalShows(goodbye)) << Printable(door.onTerminal);
    EXPECT_EQ(door.WaitExit(), 0);
    const std::string& seen = door.onTerminal;
    EXPECT_FALSE(HasConsoleGlyphs(seen)) << "the sysop's console drawn for the caller";
    EXPECT_EQ(seen.find("Time Left"), std::string::npos) << "the status rows reached the caller";
    EXPECT_EQ(seen.find("Give 5 Minutes"), std::string::npos) << "the help page reached the caller";
    EXPECT_EQ(Count(seen, prompt), 1u) << "a second wall: " << Printable(seen);
}

// --- a terminal the door is not in the foreground of ---------------------------------------------

TEST(HostedDoor, TerminalOfADaemonIsNeverTakenOver) {
    struct Case {
        const char* console;
        int exitCode;
        const char* said;  // a part of standard error
    };
    const Case cases[] = {
        {"--console=auto", 0, ""},
        {"--console=tty", 2, "not in the terminal's foreground"},
    };
    for (const Case& c : cases) {
        TempDirectory dir;
        WriteDoorDirectory(dir);
        HostedDoor door;
        door.Start(Wiring::BehindADaemonOnATerminal, {c.console, "--line=stdio", "door.cfg"},
                   dir.path);
        if (c.exitCode == 0) {
            std::string got;
            ASSERT_TRUE(ReadUntil(door.caller, got, prompt)) << c.console << door.said;
            Type(door.caller, "C");
            EXPECT_TRUE(ReadUntil(door.caller, got, goodbye)) << c.console;
        }
        EXPECT_EQ(door.WaitExit(), c.exitCode) << c.console << ": " << door.said;
        EXPECT_EQ(door.onTerminal, "") << c.console << ": " << Printable(door.onTerminal);
        EXPECT_NE(door.said.find(c.said), std::string::npos) << c.console << ": " << door.said;
    }
}

// --- a daemon's terminal the door is in front on -------------------------------------------------

// Under a daemon started from a shell, the door is in the foreground of the daemon's terminal.
// A door given its caller by the host leaves that terminal alone under --console=auto (what was
// typed there, "clear" and Enter, is no sysop's C); --console=tty opens the console there all the
// same, its keyboard starting empty.
TEST(HostedDoor, CallerHandedOverKeepsTheConsoleOffTheHostsTerminal) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool consoleShown;
    };
    const Case cases[] = {
        {"auto, stdio", {"--line=stdio", "door.cfg"}, false},
        {"auto, fd:3", {"--console=auto", "--line=fd:3", "door.cfg"}, false},
        {"auto, connect-back's kin: the DOOR32.SYS handle", {"door32.cfg"}, false},
        {"tty, fd:3", {"--console=tty", "--line=fd:3", "door.cfg"}, true},
    };
    for (const Case& c : cases) {
        TempDirectory dir;
        WriteDoorDirectory(dir);
        std::string door32 = Config(".");
        door32.replace(0, door32.find('\r'), "DOOR32");
        dir.Write("door32.cfg", door32);
        dir.Write("DOOR32.SYS",
                  "2\r\n3\r\n38400\r\nHarbour Lights BBS\r\n17\r\nGil Tanner\r\n"
                  "Gil\r\n50\r\n120\r\n1\r\n1\r\n");
        HostedDoor door;
        door.Start(Wiring::InFrontOnADaemonsTerminal, c.arguments, dir.path, "clear\r");
        std::string got;
        ASSERT_TRUE(ReadUntil(door.caller, got, prompt)) << c.name << ": " << door.said;
        // A key the prompt passes over makes the terminal signal: a console reads what waits.
        Type(door.master, " ");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        door.Drain();
        EXPECT_TRUE(door.Running()) << c.name << ": a key typed before the door began was taken";
        Type(door.caller, "C");
        EXPECT_TRUE(ReadUntil(door.caller, got, goodbye)) << c.name;
        EXPECT_EQ(door.WaitExit(), 0) << c.name << ": " << door.said;
        if (c.consoleShown) {
            EXPECT_NE(door.onTerminal.find("Time Left"), std::string::npos)
                << c.name << ": " << Printable(door.onTerminal);
        } else {
            // Only the terminal's own echo of the space: left cooked, as the door found it.
            EXPECT_EQ(door.onTerminal, " ") << c.name << ": " << Printable(door.onTerminal);
        }
    }
}

// --- start-up errors for a host's log ----------------------------------------------------------

TEST(HostedDoor, StartUpErrorsAreOnePlainLineOnStandardError) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* dropDirectory;  // line 2
        std::string line;           // standard error, whole
    };
    const Case cases[] = {
        {"missing drop file",
         {"door.cfg"},
         "/nonexistent/Node7",
         "* ERROR: /nonexistent/Node7/DOOR.SYS not found!\n"},
        {"missing drop file, --drop",
         {"--drop=/srv/Bbs/temp/3", "door.cfg"},
         ".",
         "* ERROR: /srv/Bbs/temp/3/DOOR.SYS not found!\n"},
        {"missing configuration",
         {"missing.cfg"},
         ".",
         "* ERROR: Unable to open file 'missing.cfg'!\n"},
    };
    for (const Case& c : cases) {
        TempDirectory dir;
        WriteDoorDirectory(dir, c.dropDirectory);
        std::vector<std::string> arguments{"--console=none", "--line=stdio"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        HostedDoor door;
        door.Start(Wiring::NoTerminal, arguments, dir.path);
        EXPECT_EQ(door.WaitExit(), 0) << c.name;
        EXPECT_EQ(door.said, c.line) << c.name << ": " << Printable(door.said);
    }
}

TEST(HostedDoor, StandardErrorThatCarriesTheCallerGetsNothing) {
    TempDirectory dir;
    WriteDoorDirectory(dir, "/nonexistent/node7");
    HostedDoor door;
    door.Start(Wiring::CallerOnItsTerminal, {"--line=stdio", "door.cfg"}, dir.path);
    EXPECT_EQ(door.WaitExit(), 0);
    EXPECT_EQ(door.onTerminal.find("node7"), std::string::npos) << Printable(door.onTerminal);
}

// --- one configuration for every node -----------------------------------------------------------

TEST(HostedDoor, DropAndDirServeEveryNodeFromOneConfiguration) {
    struct Case {
        const char* name;
        std::string drop;  // under the temporary directory
    };
    const Case cases[] = {
        {"the drop file's path", "node1/DOOR.SYS"},
        {"the directory", "node1"},
        {"the directory with a slash", "node1/"},
    };
    for (const Case& c : cases) {
        TempDirectory dir;
        WriteDoorDirectory(dir, "/nonexistent");  // line 2 is not where the drop file is
        std::filesystem::create_directory(dir.path / "node1");
        std::filesystem::rename(dir.path / "DOOR.SYS", dir.path / "node1" / "DOOR.SYS");
        std::string drop = "--drop=" + (dir.path / c.drop).string();
        HostedDoor door;
        // Started in the root directory: --dir takes it to the door's own.
        door.Start(
            Wiring::NoTerminal,
            {"--console=none", "--line=stdio", drop, "--dir=" + dir.path.string(), "door.cfg"},
            "/");
        std::string got;
        EXPECT_TRUE(ReadUntil(door.caller, got, prompt)) << c.name << ": " << door.said;
        Type(door.caller, "C");
        EXPECT_TRUE(ReadUntil(door.caller, got, goodbye)) << c.name;
        EXPECT_EQ(door.WaitExit(), 0) << c.name << ": " << door.said;
    }
}

TEST(HostedDoor, DirThatCannotBeEnteredEndsWithExitCode2) {
    TempDirectory dir;
    HostedDoor door;
    door.Start(Wiring::NoTerminal, {"--console=none", "--dir=/nonexistent/doors", "door.cfg"},
               dir.path);
    EXPECT_EQ(door.WaitExit(), 2);
    EXPECT_NE(door.said.find("--dir=/nonexistent/doors: cannot enter it"), std::string::npos)
        << door.said;
}

// --- Ctrl-C at the sysop's console ------------------------------------------------------------

TEST(SysopConsole, CtrlCEndsTheNamePromptThroughTheExitProcedure) {
    TempDirectory dir;
    WriteDoorDirectory(dir);
    PtySession door;
    door.Start({"door.cfg", "/L"}, dir.path);
    ASSERT_TRUE(door.WaitFor("Please enter your name:")) << door.Screen();
    door.Send("Ma\x03");
    EXPECT_EQ(door.WaitExit(5), 0) << door.Screen();
    EXPECT_EQ(door.Modes().c_lflag, door.ModesBefore().c_lflag);
}

TEST(SysopConsole, CtrlCEndsTheWaitForACallerAsASignalDoes) {
    TempDirectory dir;
    WriteDoorDirectory(dir);
    PtySession door;
    door.Start({"--line=listen:127.0.0.1:0", "door.cfg"}, dir.path);
    ASSERT_TRUE(door.WaitFor("Waiting for a caller on 127.0.0.1:")) << door.Screen();
    door.Send("\x03");
    EXPECT_EQ(door.WaitExit(5), 2) << door.Screen();
    // The waiting message and the reason both stay, and the shell goes on below them.
    EXPECT_EQ(door.Row(1).rfind("Waiting for a caller on 127.0.0.1:", 0), 0u) << door.Screen();
    EXPECT_NE(door.Screen().find("stopped while waiting for a caller"), std::string::npos)
        << door.Screen();
    EXPECT_EQ(door.CursorColumn(), 1);
    EXPECT_GT(door.CursorRow(), 2);
    EXPECT_EQ(door.Modes().c_lflag, door.ModesBefore().c_lflag);
}

}  // namespace
