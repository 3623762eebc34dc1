// A door as a pty host starts it, with --monitor, for the monitor's end-to-end tests: the
// caller on the pty that is its controlling terminal, a directory of the sysop's own for the
// sockets.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "pty_session.h"

namespace monitor_e2e {

inline const std::string prompt = "ontinue to the BBS";
inline const std::string goodbye = "Back to Harbour Lights BBS";

using e2e::Now;

inline void Pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

inline bool Exists(const std::filesystem::path& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// A door directory for node 1, and a directory of the sysop's own for the sockets.
struct DoorDirectory {
    DoorDirectory() {
        dir.Write("door.cfg", DemoFile("vantrel.cfg"));
        dir.Write("DOOR.SYS", DemoFile("DOOR.SYS"));
        for (const char* name : {"VNTREL.STR", "VNTREL.EMO", "VNTREL.LAN", "VNTREL.TWT"}) {
            dir.Write(name, DemoFile(name));
        }
        std::filesystem::create_directory(sockets());
        chmod(sockets().c_str(), 0700);
    }
    std::filesystem::path sockets() const { return dir.path / "consoles"; }
    std::filesystem::path socket() const { return sockets() / "node1.sock"; }
    TempDirectory dir;
};

// The door as a pty host starts it: fds 0 and 1 on the pty that is its controlling terminal,
// standard error the pty too (as forkpty gives it) or a pipe for the test to read.
struct HostedDoor {
    int master = -1;
    int error = -1;
    pid_t pid = -1;
    int status = -1;
    bool exited = false;
    std::string caller;  // every byte the door sent the caller
    std::string said;    // its standard error, when a pipe

    ~HostedDoor() {
        if (pid > 0 && !exited) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (int fd : {master, error}) {
            if (fd >= 0) close(fd);
        }
    }

    void Start(const std::string& monitor, const std::filesystem::path& directory,
               bool errorPipe = false, const std::string& comspec = "/bin/sh") {
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        int slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
        int pipeEnds[2] = {-1, -1};
        if (errorPipe) {
            ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
        }
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(master);  // else the door holds its own line open and never hangs up
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, 0);
            dup2(slave, 1);
            dup2(errorPipe ? pipeEnds[1] : slave, 2);
            if (chdir(directory.c_str()) != 0) _exit(126);
            setenv("COMSPEC", comspec.c_str(), 1);
            std::vector<std::string> arguments = {VANTREL_BINARY, "--line=stdio", "--console=none",
                                                  "--monitor=" + monitor, "door.cfg"};
            std::vector<char*> argv;
            for (std::string& a : arguments) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(slave);
        if (errorPipe) {
            close(pipeEnds[1]);
            error = pipeEnds[0];
            fcntl(error, F_SETFL, O_NONBLOCK);
        }
        fcntl(master, F_SETFL, O_NONBLOCK);
        // Else every program the test starts later holds the caller's line open too, and a
        // hang-up (closing it here) would never reach the door.
        fcntl(master, F_SETFD, FD_CLOEXEC);
    }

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

    bool CallerSees(const std::string& text, double seconds = 10) {
        double end = Now() + seconds;
        while (caller.find(text) == std::string::npos && Now() < end) {
            Drain();
            Pause(10);
        }
        return caller.find(text) != std::string::npos;
    }

    void Type(const std::string& keys) const {
        ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // The exit code, or -1 when it has not ended after `seconds`.
    int WaitExit(double seconds = 15) {
        double end = Now() + seconds;
        while (!exited && Now() < end) {
            if (waitpid(pid, &status, WNOHANG) == pid) exited = true;
            Drain();
            Pause(10);
        }
        Drain();
        if (!exited) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Waits for the socket the door makes once it has read its drop file.
    static bool Listening(const std::filesystem::path& socket, double seconds = 10) {
        double end = Now() + seconds;
        while (!Exists(socket) && Now() < end) Pause(10);
        return Exists(socket);
    }
};

}  // namespace monitor_e2e
