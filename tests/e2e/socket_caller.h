// A caller on a TCP socket for the end-to-end tests: what arrives is kept as it came and
// rendered 80 by 25 with libvterm (bytes of 80h and above as '#'); and small file helpers.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace e2e {

inline double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

const std::string prompt = "ontinue to the BBS";

// A caller's terminal on a TCP socket: every byte received is kept as it came, and the
// screen is rendered 80 by 25 (bytes of 80h and above as '#').
struct Caller {
    int socket = -1;
    std::string received;
    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;

    Caller() {
        vt = vterm_new(25, 80);
        vterm_set_utf8(vt, 0);
        screen = vterm_obtain_screen(vt);
        vterm_screen_reset(screen, 1);
    }
    ~Caller() {
        if (socket >= 0) close(socket);
        vterm_free(vt);
    }
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;

    void Pump(int timeoutMs) {
        pollfd p{socket, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return;
        char buffer[4096];
        ssize_t n = read(socket, buffer, sizeof buffer);
        if (n <= 0) return;
        received.append(buffer, static_cast<std::size_t>(n));
        for (ssize_t i = 0; i < n; ++i) {
            if (static_cast<unsigned char>(buffer[i]) >= 0x80) buffer[i] = '#';
        }
        vterm_input_write(vt, buffer, static_cast<size_t>(n));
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
        while (Screen().find(text) == std::string::npos && Now() < end) Pump(50);
        return Screen().find(text) != std::string::npos;
    }
    void Type(const std::string& keys) const {
        ASSERT_EQ(write(socket, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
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

}  // namespace e2e
