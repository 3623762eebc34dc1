// The sysop's console for a call the door takes as a pty host gives it (the caller on its
// controlling terminal, --console=none): a client attached over --monitor's socket, from a
// tmux pane as a sysop would, and on a pty of the test's own. What the console can do, who
// may attach, and the socket gone however the door ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "pty_session.h"

namespace {

using e2e::Now;

// Runs the built door on a pty that plays the caller's line, and watches both ends of the call by
// polling for text against a deadline. A test usually fills a DoorDirectory, starts a HostedDoor
// in it and waits first for the wall's prompt on the caller's side, then for the socket's name to
// appear, since a console can attach only after that. Consoles then run in a TmuxPane or a
// PtySession, and the caller's C ends the call. HostedDoor gathers the caller's bytes only while
// one of its own methods is draining the pty, so its waits drain as they poll.
const std::string prompt = "ontinue to the BBS";
const std::string goodbye = "Back to Harbour Lights BBS";

void Pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Uses lstat, so only the name itself counts: a socket left by a killed door exists here although
// nobody listens on it.
bool Exists(const std::filesystem::path& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// A door directory for node 1, and a directory of the sysop's own for the sockets.
struct DoorDirectory {
    // The configuration is stored as door.cfg because HostedDoor::Start passes that name and runs
    // the door in this directory.
    DoorDirectory() {
        dir.Write("door.cfg", DemoFile("vantrel.cfg"));
        dir.Write("DOOR.SYS", DemoFile("DOOR.SYS"));
        for (const char* name : {"VNTREL.STR", "VNTREL.EMO", "VNTREL.LAN", "VNTREL.TWT"}) {
            dir.Write(name, DemoFile(name));
        }
        std::filesystem::create_directory(sockets());
        // The mode is set outright, whatever the umask: the door refuses a socket directory that
        // its group or others can write in.
        chmod(sockets().c_str(), 0700);
    }
    std::filesystem::path sockets() const { return dir.path / "consoles"; }
    // The name the door picks for node 1 when --monitor is given the directory with a trailing
    // slash. Tests that pass this full path instead meet the socket in the same place.
    std::filesystem::path socket() const { return sockets() / "node1.sock"; }
    TempDirectory dir;
};

// The door as a pty host starts it: fds 0 and 1 on the pty that is its controlling terminal,
// standard error the pty too (as forkpty gives it) or a pipe for the test to read.
struct HostedDoor {
    // -1 means not open. A test that hangs up closes this itself and must set it back to -1.
    int master = -1;
    int error = -1;
    pid_t pid = -1;
    int status = -1;
    // Set once WaitExit has reaped the door. From then on the pid may belong to another process,
    // so it must not be signalled or waited for again.
    bool exited = false;
    std::string caller;  // every byte the door sent the caller
    std::string said;    // its standard error, when a pipe

    // A test that stops at a failed assertion leaves its door running; it is killed and reaped
    // here.
    ~HostedDoor() {
        if (pid > 0 && !exited) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (int fd : {master, error}) {
            if (fd >= 0) close(fd);
        }
    }

    // Call once per object. `monitor` is a socket's path, or a directory ending in a slash. A
    // failed ASSERT returns from Start alone, not from the test that called it.
    void Start(const std::string& monitor, const std::filesystem::path& directory,
               bool errorPipe = false, const std::string& comspec = "/bin/sh") {
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        int slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
        int pipeEnds[2] = {-1, -1};
        if (errorPipe) {
            // Close-on-exec removes both original ends when the door is executed; the copy that
            // dup2 puts on fd 2 does not inherit the flag and stays.
            ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
        }
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(master);  // else the door holds its own line open and never hangs up
            // Only a session leader without a controlling terminal can take one, so setsid must
            // come before TIOCSCTTY. With the pty as controlling terminal, closing the master is a
            // real hang-up for the door.
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, 0);
            dup2(slave, 1);
            dup2(errorPipe ? pipeEnds[1] : slave, 2);
            // 126 tells a failed chdir from a failed exec, which gives 127. _exit leaves without
            // running the test program's own exit handlers or flushing its buffers a second time.
            if (chdir(directory.c_str()) != 0) _exit(126);
            // The door takes the sysop's shell from COMSPEC, which lets a test put a script of its
            // own in that place.
            setenv("COMSPEC", comspec.c_str(), 1);
            std::vector<std::string> arguments = {VANTREL_BINARY, "--line=stdio", "--console=none",
                                                  "--monitor=" + monitor, "door.cfg"};
            // The pointers lead into the strings of `arguments`, so that vector must be complete
            // before the first is taken and unchanged until execv.
            std::vector<char*> argv;
            for (std::string& a : arguments) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(slave);
        if (errorPipe) {
            // With the parent's write end closed, the pipe reaches its end when the door's copy
            // goes.
            close(pipeEnds[1]);
            error = pipeEnds[0];
            fcntl(error, F_SETFL, O_NONBLOCK);
        }
        // Drain reads until nothing is left, and would hang there on a blocking descriptor.
        fcntl(master, F_SETFL, O_NONBLOCK);
    }

    // Takes what is waiting and returns at once. No data yet, end of file and the error a pty
    // master gives after its other side has closed all end the loops alike.
    void Drain() {
        char buffer[4096];
        ssize_t n;
        while (master >= 0 && (n = read(master, buffer, sizeof buffer)) > 0) {
            caller.append(buffer, static_cast<std::size_t>(n));
        }
        while (error >= 0 && (n = read(error, buffer, sizeof buffer)) > 0) {
            said.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // Searches all the caller has been sent since the start, so text that came earlier matches at
    // once. To wait for a second prompt, search from a later offset, as the shell test does.
    bool CallerSees(const std::string& text, double seconds = 10) {
        double end = Now() + seconds;
        while (caller.find(text) == std::string::npos && Now() < end) {
            Drain();
            Pause(10);
        }
        return caller.find(text) != std::string::npos;
    }

    // Writes to the master, which the door reads as the caller's keys. A short write counts as a
    // failure.
    void Type(const std::string& keys) const {
        ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // The exit code, or -1 when it has not ended after `seconds`.
    int WaitExit(double seconds = 15) {
        double end = Now() + seconds;
        while (!exited && Now() < end) {
            // The loop keeps draining while it waits: a door blocked on a full pty could not
            // finish its last output and would never exit.
            if (waitpid(pid, &status, WNOHANG) == pid) exited = true;
            Drain();
            Pause(10);
        }
        // Picks up what the door wrote between the last drain and its end.
        Drain();
        if (!exited) return -1;
        // A death by signal becomes 128 plus its number, so SIGTERM (15) gives 143 and cannot pass
        // for an exit code of 0 or 2. The status is kept, so a later call gives the same answer.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Waits for the socket the door makes once it has read its drop file.
    static bool Listening(const std::filesystem::path& socket, double seconds = 10) {
        // Looks at the file system only and drains no door, so the tests wait for the caller's
        // prompt first.
        double end = Now() + seconds;
        while (!Exists(socket) && Now() < end) Pause(10);
        return Exists(socket);
    }
};

bool HaveTmux() {
    return std::system("tmux -V >/dev/null 2>&1") == 0;
}

// A tmux server of the test's own with one 80x25 pane running `command`; the pane stays after
// the command ends, so its last words can be read.
struct TmuxPane {
    explicit TmuxPane(const std::string& command) {
        // The process id keeps test programs running side by side on separate servers. Two panes
        // alive in one process would share a server.
        server = "vantrel-e2e-" + std::to_string(getpid());
        // The empty configuration keeps the user's own key bindings and status settings out.
        // `command` stands inside double quotes for the shell, so it must contain none.
        Run("-f /dev/null new-session -d -x 80 -y 25 \"" + command + "; sleep 600\"");
    }
    ~TmuxPane() { Run("kill-server"); }
    int Run(const std::string& arguments) const {
        // Without TMUX in the environment, the tests also work when they are themselves run inside
        // a tmux session.
        std::string line = "env -u TMUX tmux -L " + server + " " + arguments + " >/dev/null 2>&1";
        return std::system(line.c_str());
    }
    std::string Capture() const {
        // capture-pane -p prints the pane's visible text without colours or cursor movements, so
        // plain words can be searched for.
        std::string line = "env -u TMUX tmux -L " + server + " capture-pane -p -t 0 2>/dev/null";
        std::string out;
        FILE* pipe = popen(line.c_str(), "r");
        if (pipe == nullptr) return out;
        char buffer[4096];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        pclose(pipe);
        return out;
    }
    // Each round takes a new picture of the pane, so this asks what is on the screen now.
    // CallerSees, in contrast, also finds text that has since been drawn over.
    bool Shows(const std::string& text, double seconds = 10) const {
        double end = Now() + seconds;
        while (Now() < end) {
            if (Capture().find(text) != std::string::npos) return true;
            Pause(50);
        }
        return false;
    }
    bool Gone(const std::string& text, double seconds = 10) const {
        double end = Now() + seconds;
        while (Now() < end) {
            if (Capture().find(text) == std::string::npos) return true;
            Pause(50);
        }
        return false;
    }
    // The string passes through the shell: a bare word such as F7 is a tmux key name, and text
    // with spaces needs its own single quotes to arrive as one argument.
    void Keys(const std::string& keys) const { Run("send-keys -t 0 " + keys); }
    std::string server;
};

TEST(MonitorConsole, TmuxPaneIsTheConsoleForTheWholeCall) {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    DoorDirectory door;
    HostedDoor hosted;
    // The trailing slash asks the door to name the socket itself, from the node number in its drop
    // file.
    hosted.Start(door.sockets().string() + "/", door.dir.path);
    ASSERT_TRUE(hosted.CallerSees(prompt));
    ASSERT_TRUE(HostedDoor::Listening(door.socket()));
    struct stat info {};
    ASSERT_EQ(lstat(door.socket().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    TmuxPane pane(std::string(VANTREL_BINARY) + " --attach " + door.sockets().string() + "/");
    ASSERT_TRUE(pane.Shows("The Wall of Three Posts")) << pane.Capture();
    EXPECT_TRUE(pane.Shows("Time Left :120")) << pane.Capture();

    pane.Keys("F7");
    // F7 gives five minutes: 120 becomes 125. The same 125 is looked for again once the shell has
    // closed.
    EXPECT_TRUE(pane.Shows("Time Left :125")) << pane.Capture();

    pane.Keys("Home");
    EXPECT_TRUE(pane.Shows("[F7] Give 5 Minutes")) << pane.Capture();
    // The same key opens and closes the help, hence one check that its text comes and one that it
    // goes.
    pane.Keys("Home");
    EXPECT_TRUE(pane.Gone("[F7] Give 5 Minutes")) << pane.Capture();

    pane.Keys("F10");
    ASSERT_TRUE(pane.Shows("Chat Mode")) << pane.Capture();
    Pause(300);
    pane.Keys("'from the sysop'");
    EXPECT_TRUE(hosted.CallerSees("from the sysop"));
    hosted.Type("from the caller");
    EXPECT_TRUE(pane.Shows("from the caller")) << pane.Capture();
    pane.Keys("Escape");
    EXPECT_TRUE(pane.Shows(prompt)) << pane.Capture();

    // tmux sends Alt-D as an escape followed by d, the same two bytes the next test types itself.
    pane.Keys("M-d");
    Pause(500);
    // The single quotes carry the sum unexpanded to the sysop's shell. The typed line shows only
    // shell-$((6*7)), so shell-42 on the screen proves that the command ran and was not merely
    // echoed.
    pane.Keys("'echo shell-$((6*7)); tty' Enter");
    EXPECT_TRUE(pane.Shows("shell-42")) << pane.Capture();
    // tty names a device only when its standard input is a terminal, so the shell has a pty and
    // not a pipe.
    EXPECT_TRUE(pane.Shows("/dev/pts/")) << pane.Capture();
    pane.Keys("'exit' Enter");
    EXPECT_TRUE(pane.Gone("shell-42")) << pane.Capture();
    EXPECT_TRUE(pane.Shows("Time Left :125")) << pane.Capture();

    // A smaller pane: the client says so, and the door draws what fits and says that.
    pane.Run("resize-window -t 0 -x 60 -y 20");
    EXPECT_TRUE(pane.Shows("needs a larger terminal: 60x20")) << pane.Capture();

    pane.Keys("C-]");
    EXPECT_TRUE(pane.Shows("detached; the door goes on")) << pane.Capture();
    // The call goes on headless, and ends as it would have.
    hosted.Type("C");
    // The caller can still finish the call normally, with the farewell and exit code 0, after the
    // console has gone.
    EXPECT_TRUE(hosted.CallerSees(goodbye));
    EXPECT_EQ(hosted.WaitExit(), 0);
    EXPECT_FALSE(Exists(door.socket()));
}

TEST(MonitorConsole, ShellOutlivesAConsoleThatDetachesDuringIt) {
    DoorDirectory door;
    // A command processor that takes its time and leaves a mark when it is done.
    door.dir.Write("slow-shell", "#!/bin/sh\nsleep 1\necho done > shell-ran\n");
    chmod((door.dir.path / "slow-shell").c_str(), 0755);
    HostedDoor hosted;
    hosted.Start(door.socket().string(), door.dir.path, false,
                 (door.dir.path / "slow-shell").string());
    ASSERT_TRUE(hosted.CallerSees(prompt));
    ASSERT_TRUE(HostedDoor::Listening(door.socket()));
    PtySession console;
    console.Start({"--attach", door.socket().string()}, door.dir.path);
    ASSERT_TRUE(console.WaitFor("Time Left")) << console.Screen();
    // Two literals, because a hex escape takes every hex digit that follows: in one literal the d
    // would become part of the escape.
    console.Send(
        "\x1b"
        "d");
    ASSERT_TRUE(hosted.CallerSees("dropped to DOS"));
    // Sent while the script is still in its one-second sleep, so the console leaves with the shell
    // running.
    console.Send("\x1d");  // Ctrl-]
    EXPECT_TRUE(console.WaitFor("detached")) << console.Screen();
    EXPECT_EQ(console.WaitExit(), 0);

    // The shell ran to its end, and the call goes on after it.
    std::size_t dropped = hosted.caller.find("dropped to DOS");
    double end = Now() + 10;
    // The first prompt is already in `caller`; only one found after the shell's notice shows that
    // the wall was drawn again.
    while (hosted.caller.find(prompt, dropped) == std::string::npos && Now() < end) {
        hosted.Drain();
        Pause(10);
    }
    EXPECT_NE(hosted.caller.find(prompt, dropped), std::string::npos) << "the wall came back";
    // The script writes the mark after its sleep, so the file would be missing if the detach had
    // killed the shell.
    EXPECT_EQ(door.dir.Read("shell-ran"), "done\n");
    hosted.Type("C");
    EXPECT_EQ(hosted.WaitExit(), 0);
    EXPECT_FALSE(Exists(door.socket()));
}

// Ctrl-] in the middle of an F10 chat: the chat ends as the sysop's ESC ends it (the caller's
// own ESC is typed into a chat, so nothing else could end it), the caller is back at the wall
// with the keys working, and the door goes on headless to its normal end.
TEST(MonitorConsole, ConsoleThatDetachesDuringAChatEndsTheChat) {
    DoorDirectory door;
    HostedDoor hosted;
    hosted.Start(door.socket().string(), door.dir.path);
    ASSERT_TRUE(hosted.CallerSees(prompt));
    ASSERT_TRUE(HostedDoor::Listening(door.socket()));
    PtySession console;
    console.Start({"--attach", door.socket().string()}, door.dir.path);
    ASSERT_TRUE(console.WaitFor("Time Left")) << console.Screen();
    console.Send("\x1b[21~");  // F10
    ASSERT_TRUE(hosted.CallerSees("Chat Mode"));
    ASSERT_TRUE(console.WaitFor("Chat Mode")) << console.Screen();
    hosted.Type("from the caller");
    ASSERT_TRUE(console.WaitFor("from the caller")) << console.Screen();
    std::size_t chat = hosted.caller.size();

    console.Send("\x1d");  // Ctrl-]
    EXPECT_TRUE(console.WaitFor("detached")) << console.Screen();
    EXPECT_EQ(console.WaitExit(), 0);
    // The wall drawn again, with no key from anyone: the chat has ended.
    double end = Now() + 10;
    while (hosted.caller.find(prompt, chat) == std::string::npos && Now() < end) {
        hosted.Drain();
        Pause(10);
    }
    ASSERT_NE(hosted.caller.find(prompt, chat), std::string::npos)
        << "the chat went on after the console detached";

    // The caller's keys are the wall's again: ESC is nothing there, C leaves the door.
    hosted.Type("\x1b");
    Pause(200);
    hosted.Type("C");
    EXPECT_TRUE(hosted.CallerSees(goodbye));
    EXPECT_EQ(hosted.WaitExit(), 0);
    EXPECT_FALSE(Exists(door.socket()));
}

TEST(MonitorConsole, SecondConsoleIsToldWhoHoldsItAndForceTakesOver) {
    DoorDirectory door;
    HostedDoor hosted;
    hosted.Start(door.socket().string(), door.dir.path);
    ASSERT_TRUE(hosted.CallerSees(prompt));
    ASSERT_TRUE(HostedDoor::Listening(door.socket()));

    PtySession first;
    first.Start({"--attach", door.socket().string()}, door.dir.path);
    ASSERT_TRUE(first.WaitFor("Time Left")) << first.Screen();

    PtySession second;
    second.Start({"--attach", door.socket().string()}, door.dir.path);
    EXPECT_TRUE(second.WaitFor("held by pid")) << second.Screen();
    // The refused client exits with 2, while a console that is taken over, detached or told of the
    // door's end exits with 0.
    EXPECT_EQ(second.WaitExit(), 2);

    PtySession third;
    third.Start({"--attach", "--force", door.socket().string()}, door.dir.path);
    EXPECT_TRUE(third.WaitFor("Time Left")) << third.Screen();
    EXPECT_TRUE(first.WaitFor("taken over by pid")) << first.Screen();
    EXPECT_EQ(first.WaitExit(), 0);

    // The door's end reaches the console that holds it.
    hosted.Type("C");
    EXPECT_TRUE(third.WaitFor("the door has ended", 15)) << third.Screen();
    EXPECT_EQ(third.WaitExit(), 0);
    EXPECT_EQ(hosted.WaitExit(), 0);
}

TEST(MonitorConsole, PeerOfAnotherUserIsClosedWithoutAByte) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    DoorDirectory door;
    // Reachable for the other user all the way down to the socket.
    for (std::filesystem::path p = door.sockets(); p != p.parent_path(); p = p.parent_path()) {
        struct stat info {};
        // Adds read and search permission without taking any away: 0700 becomes 0755. Group and
        // others gain no write permission, which would make the door refuse the directory.
        if (stat(p.c_str(), &info) == 0) chmod(p.c_str(), (info.st_mode & 07777) | 0755);
        // Stops at the test's own directory, so nothing above it is changed.
        if (p == door.dir.path) break;
    }
    HostedDoor hosted;
    hosted.Start(door.socket().string(), door.dir.path);
    ASSERT_TRUE(hosted.CallerSees(prompt));
    ASSERT_TRUE(HostedDoor::Listening(door.socket()));
    // Opened up by hand, so that only the door's own check stands between.
    chmod(door.socket().c_str(), 0666);

    // The child reports through a pipe because a gtest check that fails in a forked process is not
    // counted in the parent.
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        int result = -1;  // -1 no connection, else the bytes the door sent before closing
        // The group goes first: once the process has given up root's user id, it may no longer
        // change its group.
        if (setgid(65534) == 0 && setuid(65534) == 0) {
            int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", door.socket().c_str());
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                // A connection can succeed as soon as the socket's permissions allow it, before
                // the door accepts it, so the count of bytes starts only here.
                result = 0;
                char byte;
                // The loop below counts bytes until the door closes, a read fails or five seconds
                // pass in silence.
                pollfd p{fd, POLLIN, 0};
                while (poll(&p, 1, 5000) > 0 && read(fd, &byte, 1) == 1) ++result;
            }
        }
        [[maybe_unused]] ssize_t written = write(report[1], &result, sizeof result);
        // Returning instead would run the destructor of this process's copy of `hosted` and kill
        // the parent's door.
        _exit(0);
    }
    // With this end closed, the read below fails instead of hanging if the child dies without
    // reporting.
    close(report[1]);
    int result = -2;
    ASSERT_EQ(read(report[0], &result, sizeof result), static_cast<ssize_t>(sizeof result));
    close(report[0]);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(result, 0) << "-1: no connection; else the bytes another user was sent";

    hosted.Type("C");
    EXPECT_EQ(hosted.WaitExit(), 0);
}

TEST(MonitorConsole, DirectoryOthersCanWriteInIsRefused) {
    struct Case {
        const char* name;
        mode_t mode;
    };
    // The first mode has the sticky bit, which keeps users from removing each other's files, yet
    // the door must refuse that directory too.
    for (const Case& c : {Case{"world-writable", 01777}, Case{"group-writable", 0770}}) {
        DoorDirectory door;
        chmod(door.sockets().c_str(), c.mode);
        HostedDoor hosted;
        // Standard error goes to a pipe here, so the refusal can be told apart from what the
        // caller was sent.
        hosted.Start(door.sockets().string() + "/", door.dir.path, true);
        EXPECT_EQ(hosted.WaitExit(), 2) << c.name;
        EXPECT_NE(hosted.said.find("writable by others"), std::string::npos)
            << c.name << ": " << hosted.said;
        EXPECT_EQ(hosted.caller.find("Wall of Three"), std::string::npos) << c.name;
        EXPECT_FALSE(Exists(door.socket())) << c.name;
    }
}

TEST(MonitorConsole, SocketIsGoneHoweverTheDoorEnds) {
    struct Case {
        const char* name;
        // A signal takes precedence over hangUp in the choice below.
        int signal;  // 0: the caller leaves the door normally
        bool hangUp;
        bool attached;
    };
    const std::vector<Case> cases = {
        {"normal end", 0, false, false},
        {"normal end, attached", 0, false, true},
        {"hang-up", 0, true, false},
        {"kill -TERM", SIGTERM, false, false},
        {"kill -TERM, attached", SIGTERM, false, true},
    };
    for (const Case& c : cases) {
        DoorDirectory door;
        HostedDoor hosted;
        hosted.Start(door.socket().string(), door.dir.path);
        ASSERT_TRUE(hosted.CallerSees(prompt)) << c.name;
        ASSERT_TRUE(HostedDoor::Listening(door.socket())) << c.name;
        PtySession console;
        if (c.attached) {
            console.Start({"--attach", door.socket().string()}, door.dir.path);
            ASSERT_TRUE(console.WaitFor("Time Left")) << c.name;
        }
        if (c.signal != 0) {
            kill(hosted.pid, c.signal);
        } else if (c.hangUp) {
            close(hosted.master);
            // Keeps Drain and the destructor off a descriptor number that may since have been
            // given to something else.
            hosted.master = -1;
        } else {
            hosted.Type("C");
        }
        // 0 also after SIGTERM: the door catches the signal and leaves by its own way out. Death
        // by the signal itself would give 143.
        EXPECT_EQ(hosted.WaitExit(), 0) << c.name;
        EXPECT_FALSE(Exists(door.socket())) << c.name;
        if (c.attached) {
            EXPECT_TRUE(console.WaitFor("the door has ended")) << c.name << "\n"
                                                               << console.Screen();
            EXPECT_EQ(console.WaitExit(), 0) << c.name;
        }
    }
}

TEST(MonitorConsole, StaleSocketIsReplacedAndALiveOneRefused) {
    DoorDirectory door;
    HostedDoor killed;
    killed.Start(door.socket().string(), door.dir.path);
    ASSERT_TRUE(killed.CallerSees(prompt));
    ASSERT_TRUE(HostedDoor::Listening(door.socket()));
    kill(killed.pid, SIGKILL);  // no way out runs: the socket stays behind
    // Reaps the killed door, so its process is certainly gone before the next one looks at the
    // socket.
    killed.WaitExit();
    ASSERT_TRUE(Exists(door.socket()));

    HostedDoor live;
    live.Start(door.socket().string(), door.dir.path);
    // The socket's name was there before this door started, so waiting for it would prove nothing;
    // the caller's prompt shows that the door is up.
    ASSERT_TRUE(live.CallerSees(prompt));
    HostedDoor refused;
    refused.Start(door.socket().string(), door.dir.path, true);
    EXPECT_EQ(refused.WaitExit(), 2);
    EXPECT_NE(refused.said.find("another door is listening"), std::string::npos) << refused.said;
    EXPECT_TRUE(Exists(door.socket()));  // still the live door's

    live.Type("C");
    EXPECT_EQ(live.WaitExit(), 0);
    EXPECT_FALSE(Exists(door.socket()));
}

TEST(MonitorConsole, DirectoryOfSeveralDoorsIsListed) {
    DoorDirectory door;
    HostedDoor one;
    one.Start(door.sockets().string() + "/", door.dir.path);
    ASSERT_TRUE(one.CallerSees(prompt));
    ASSERT_TRUE(HostedDoor::Listening(door.socket()));

    // Another node's door with the same setting: its drop file says node 2.
    DoorDirectory node2;
    std::string doorSys = DemoFile("DOOR.SYS");
    // Finds the first line that is exactly 1, with its line ends five bytes, and puts five bytes
    // in its place. If there were no such line, replace would throw and fail the test.
    doorSys.replace(doorSys.find("\r\n1\r\n"), 5, "\r\n2\r\n");
    node2.dir.Write("DOOR.SYS", doorSys);
    HostedDoor two;
    // This door runs in its own directory but puts its socket in the first door's, which then
    // holds two.
    two.Start(door.sockets().string() + "/", node2.dir.path);
    ASSERT_TRUE(two.CallerSees(prompt));
    ASSERT_TRUE(HostedDoor::Listening(door.sockets() / "node2.sock"));

    PtySession list;
    list.Start({"--attach", door.sockets().string() + "/"}, door.dir.path);
    // With two doors to choose from, the client lists them and exits with 2 instead of picking
    // one.
    EXPECT_EQ(list.WaitExit(), 2);
    EXPECT_NE(list.Screen().find("node1.sock"), std::string::npos) << list.Screen();
    EXPECT_NE(list.Screen().find("node2.sock"), std::string::npos) << list.Screen();

    // One door left there: it is the one attached to.
    two.Type("C");
    EXPECT_EQ(two.WaitExit(), 0);
    PtySession console;
    console.Start({"--attach", door.sockets().string() + "/"}, door.dir.path);
    EXPECT_TRUE(console.WaitFor("Time Left")) << console.Screen();
    one.Type("C");
    EXPECT_EQ(one.WaitExit(), 0);
    EXPECT_TRUE(console.WaitFor("the door has ended")) << console.Screen();
}

}  // namespace
