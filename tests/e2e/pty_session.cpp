#include "pty_session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "e2e_support.h"

namespace {

using e2e::Now;

void AppendUtf8(std::string& s, uint32_t c) {
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | c >> 6);
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | c >> 12);
        s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | c >> 18);
        s += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

PtySession::PtySession(int r, int c) : rows(r), columns(c) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty");
    tcgetattr(slave, &before);
    vt = vterm_new(rows, columns);
    vterm_set_utf8(vt, 1);
    screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
}

PtySession::~PtySession() {
    if (child > 0 && !exited) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
    if (vt != nullptr) vterm_free(vt);
}

void PtySession::Start(const std::vector<std::string>& arguments,
                       const std::filesystem::path& directory) {
    child = fork();
    if (child == 0) {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        close(master);
        if (chdir(directory.c_str()) != 0) _exit(126);
        setenv("TERM", "xterm-256color", 1);
        std::vector<char*> argv;
        std::string binary = VANTREL_BINARY;
        argv.push_back(binary.data());
        std::vector<std::string> copies = arguments;
        for (std::string& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
}

void PtySession::Pump(int timeoutMs) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return;
    char buffer[4096];
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n > 0) vterm_input_write(vt, buffer, static_cast<size_t>(n));
}

void PtySession::Send(const std::string& bytes) {
    if (write(master, bytes.data(), bytes.size()) < 0) throw std::runtime_error("write");
}

bool PtySession::WaitFor(const std::string& text, double seconds) {
    double end = Now() + seconds;
    while (Now() < end) {
        if (Screen().find(text) != std::string::npos) return true;
        Pump(50);
    }
    return Screen().find(text) != std::string::npos;
}

int PtySession::WaitExit(double seconds) {
    double end = Now() + seconds;
    while (!exited && Now() < end) {
        Pump(20);
        if (waitpid(child, &status, WNOHANG) == child) exited = true;
    }
    if (!exited) return -1;
    for (int i = 0; i < 5; ++i) Pump(20);  // what was still on its way
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string PtySession::Row(int row) const {
    std::string s;
    for (int column = 0; column < columns; ++column) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen, VTermPos{row - 1, column}, &cell);
        uint32_t c = cell.chars[0];
        AppendUtf8(s, c == 0 ? ' ' : c);
    }
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

std::string PtySession::Screen() const {
    std::string all;
    for (int row = 1; row <= rows; ++row) all += Row(row) + "\n";
    return all;
}

int PtySession::CursorRow() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
    return pos.row + 1;
}

int PtySession::CursorColumn() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
    return pos.col + 1;
}

termios PtySession::Modes() const {
    termios now{};
    tcgetattr(slave, &now);
    return now;
}

std::string DemoFile(const std::string& name) {
    std::ifstream in(std::string(VANTREL_SOURCE_DIR) + "/demo/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TempDirectory::TempDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-e2e-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path = buffer.data();
}

TempDirectory::~TempDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

void TempDirectory::Write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(path / name, std::ios::binary);
    out << bytes;
}

std::string TempDirectory::Read(const std::string& name) const {
    std::ifstream in(path / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
