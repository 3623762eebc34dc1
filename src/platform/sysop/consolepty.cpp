#include "platform/sysop/consolepty.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "platform/sysop/terminal.h"

namespace {

// A pass of the relay reads at most this much each way, so the caller's line is serviced
// between passes however much the program writes.
constexpr std::size_t relayChunk = 4096;
constexpr int relayReadsPerPass = 4;

struct ConsolePty {
    int master = -1;
    bool masterDone = false;  // every slave closed: nothing more will come
    bool consoleGone = false;
    char output[relayChunk] = {};
    uint8_t keys[relayChunk] = {};
};
ConsolePty pty;

void SetSize() {
    int rows = 0, columns = 0;
    TerminalSize(rows, columns);
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(pty.master, TIOCSWINSZ, &size);
}

void RelayOutput() {
    for (int pass = 0; pass < relayReadsPerPass && !pty.masterDone; ++pass) {
        ssize_t n = read(pty.master, pty.output, sizeof pty.output);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {
            pty.masterDone = true;  // EIO: the program and all it started have closed it
            return;
        }
        // Once the console has gone the output goes nowhere, and the program runs on.
        if (!pty.consoleGone) TerminalRelay(pty.output, static_cast<std::size_t>(n));
    }
}

void RelayKeys() {
    for (int pass = 0; pass < relayReadsPerPass && !pty.consoleGone; ++pass) {
        bool resized = false;
        int n = TerminalReadRelayed(pty.keys, sizeof pty.keys, resized);
        if (resized) SetSize();
        if (n < 0) {
            pty.consoleGone = true;
            return;
        }
        if (n == 0) return;
        // A program that reads nothing while the sysop types far ahead loses what does not
        // fit the pty: the door must not wait on it.
        if (!pty.masterDone) {
            [[maybe_unused]] ssize_t written =
                write(pty.master, pty.keys, static_cast<std::size_t>(n));
        }
    }
}

}  // namespace

int ConsolePtyOpen() {
    pty = ConsolePty{};
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return -1;
    char name[128];
    if (grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, name, sizeof name) != 0) {
        close(master);
        return -1;
    }
    int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        close(master);
        return -1;
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    pty.master = master;
    SetSize();
    return slave;
}

int ConsolePtyPollFds(int* fds, int capacity) {
    int count = 0;
    if (pty.master >= 0 && !pty.masterDone && count < capacity) fds[count++] = pty.master;
    int console = TerminalFd();
    if (!pty.consoleGone && console >= 0 && count < capacity) fds[count++] = console;
    return count;
}

void ConsolePtyService() {
    if (pty.master < 0) return;
    RelayOutput();
    RelayKeys();
}

void ConsolePtyClose() {
    if (pty.master < 0) return;
    RelayOutput();
    close(pty.master);
    pty.master = -1;
}

bool ConsolePtyConsoleGone() {
    return pty.consoleGone;
}
