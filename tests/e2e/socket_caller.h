// A caller on a TCP socket for the end-to-end tests: what arrives is kept as it came and
// rendered 80 by 25 with libvterm (bytes of 80h and above as '?'); the door started headless
// for such a caller, as a host with connect-back starts it; and small file helpers.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e_support.h"
#include "pty_session.h"
#include "support/loopback.h"

namespace e2e {

const std::string prompt = "ontinue to the BBS";

// A caller's terminal on a TCP socket: every byte received is kept as it came, and the
// screen is rendered 80 by 25. The door sends code page 437, so the terminal takes bytes as
// they come (no UTF-8), and each byte of 80h and above shows as '?', as Ascii() shows the
// sysop's side. On a telnet line the telnet commands are taken out before rendering.
struct Caller {
    int socket = -1;
    bool telnet = false;
    int telnetSkip = 0;  // bytes of a telnet command still to take out
    std::string received;
    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;

    Caller() {
        vt = vterm_new(25, 80);
        vterm_set_utf8(vt, 0);
        screen = vterm_obtain_screen(vt);
        vterm_screen_reset(screen, 1);
    }
    // Connected to a door listening on `port`; `telnetLine` when the door does the telnet.
    Caller(uint16_t port, bool telnetLine) : Caller() {
        socket = ConnectLoopback(port);
        telnet = telnetLine;
    }
    ~Caller() {
        if (socket >= 0) close(socket);
        vterm_free(vt);
    }
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;

    // Takes in what has arrived within `timeoutMs`; false once the door has closed the line.
    bool Pump(int timeoutMs) {
        pollfd p{socket, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return true;
        char buffer[4096];
        ssize_t n = read(socket, buffer, sizeof buffer);
        if (n <= 0) return false;
        received.append(buffer, static_cast<std::size_t>(n));
        std::size_t shown = 0;
        for (ssize_t i = 0; i < n; ++i) {
            auto c = static_cast<unsigned char>(buffer[i]);
            if (telnetSkip > 0) {
                --telnetSkip;
                continue;
            }
            if (telnet && c == 0xFF) {
                telnetSkip = 2;
                continue;
            }
            buffer[shown++] = c >= 0x80 ? '?' : static_cast<char>(c);
        }
        vterm_input_write(vt, buffer, shown);
        return true;
    }
    std::string Row(int row) const {
        std::string s;
        for (int column = 0; column < 80; ++column) {
            VTermScreenCell cell{};
            vterm_screen_get_cell(screen, VTermPos{row - 1, column}, &cell);
            s += cell.chars[0] == 0 ? ' ' : static_cast<char>(cell.chars[0]);
        }
        return s.erase(s.find_last_not_of(' ') + 1);
    }
    std::string Screen() const {
        std::string all;
        for (int row = 1; row <= 25; ++row) all += Row(row) + "\n";
        return all;
    }
    bool WaitFor(const std::string& text, double seconds = 10) {
        double end = Now() + seconds;
        while (Screen().find(text) == std::string::npos && Now() < end && Pump(50)) {
        }
        return Screen().find(text) != std::string::npos;
    }
    void Type(const std::string& keys) const {
        ASSERT_EQ(write(socket, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    void HangUp() {
        close(socket);
        socket = -1;
    }
};

// A row of the sysop's screen (UTF-8) with every character outside ASCII as '?'.
inline std::string Ascii(const std::string& utf8) {
    std::string s;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            s += static_cast<char>(c);
        } else if ((c & 0xC0) != 0x80) {
            s += '?';
        }
    }
    return s;
}

// The door as a host with connect-back starts it: no console, in a directory that has its
// telnet.cfg, listening on a free loopback port for one raw line (the host did the telnet).
struct HeadlessDoor {
    pid_t pid = -1;
    int status = -1;
    bool exited = false;

    HeadlessDoor() = default;
    ~HeadlessDoor() {
        if (pid > 0 && !exited) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    HeadlessDoor(const HeadlessDoor&) = delete;
    HeadlessDoor& operator=(const HeadlessDoor&) = delete;

    // Starts the door in `dir` and connects `socket` to it.
    void Start(const std::filesystem::path& dir, int& socket) {
        uint16_t port = FreeTcpPort();
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setsid();
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            if (chdir(dir.c_str()) != 0) _exit(126);
            std::string binary = VANTREL_BINARY;
            std::string console = "--console=none", cfg = "telnet.cfg";
            std::string line = "--line=listen:127.0.0.1:" + std::to_string(port) + ",raw";
            char* argv[] = {binary.data(), console.data(), line.data(), cfg.data(), nullptr};
            execv(binary.c_str(), argv);
            _exit(127);
        }
        socket = ConnectLoopback(port);
        ASSERT_GE(socket, 0);
    }
    void Start(const std::filesystem::path& dir, Caller& caller) { Start(dir, caller.socket); }
    // Whether the door has ended (its status kept), without waiting.
    bool Ended() {
        if (!exited && waitpid(pid, &status, WNOHANG) == pid) exited = true;
        return exited;
    }
    // The exit code (128 + the signal that ended it), or -1 while it runs.
    int ExitCode() const {
        if (!exited) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // The exit code, or -1 when the door has not ended after `seconds`; the caller's screen
    // keeps up with the door meanwhile.
    int WaitExit(Caller& caller, double seconds = 15) {
        double end = Now() + seconds;
        while (!Ended() && Now() < end) {
            if (caller.socket < 0 || !caller.Pump(20)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        return ExitCode();
    }
};

inline std::string Slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
        lines.push_back(text.substr(at, end - at));
    }
    return lines;
}

// The demo's DOOR.SYS with some of its lines (numbered from 1) replaced.
inline std::string DemoDoorSys(const std::vector<std::pair<std::size_t, std::string>>& changes) {
    std::vector<std::string> lines = Lines(DemoFile("DOOR.SYS"));
    for (const auto& [number, text] : changes) lines.at(number - 1) = text;
    std::string out;
    for (const std::string& line : lines) out += line + "\r\n";
    return out;
}

}  // namespace e2e
