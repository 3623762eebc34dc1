#include "platform/callerfiles.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include "platform/options.h"

namespace {

FileIdentity IdentityOf(const struct stat& info) {
    bool device = S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode);
    return FileIdentity{true, device, device ? info.st_rdev : info.st_dev,
                        device ? 0 : info.st_ino};
}

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
    return a.known && b.known && a.device == b.device && a.number == b.number && a.inode == b.inode;
}

void AddCallerFile(CallerFiles& files, int fd, const char* path) {
    struct stat info {};
    bool found = fd >= 0 ? fstat(fd, &info) == 0 : stat(path, &info) == 0;
    files.fd[files.count] = fd;
    files.identity[files.count] = found ? IdentityOf(info) : FileIdentity{};
    ++files.count;
}

// Whether the terminal open on `tty` (the controlling terminal, opened through /dev/tty)
// carries a caller's line. A descriptor opened on /dev/tty reports the alias device 5,0, never
// the terminal behind it, so the terminal is asked for its real device; and a line's
// descriptor that is the controlling terminal says so itself.
bool TerminalCarriesCaller(int tty, const CallerFiles& files) {
    unsigned int real = 0;
    FileIdentity terminalIdentity;
    if (ioctl(tty, TIOCGDEV, &real) == 0) {
        // The kernel's own encoding of a device number, decoded as it decodes it.
        unsigned int major = (real & 0xFFF00u) >> 8;
        unsigned int minor = (real & 0xFFu) | ((real >> 12) & 0xFFF00u);
        terminalIdentity = FileIdentity{true, true, makedev(major, minor), 0};
    }
    for (int i = 0; i < files.count; ++i) {
        if (SameFile(files.identity[i], terminalIdentity)) return true;
        int fd = files.fd[i];
        if (fd >= 0 && isatty(fd) != 0 && tcgetsid(fd) >= 0) return true;
    }
    return false;
}

}  // namespace

CallerFiles NamedCallerFiles() {
    CallerFiles files;
    for (int i = 0; i < NamedLineCount(); ++i) {
        const LineSpec& spec = NamedLine(i);
        if (spec.kind == LineKind::Stdio) {
            AddCallerFile(files, STDIN_FILENO, nullptr);
            AddCallerFile(files, STDOUT_FILENO, nullptr);
        } else if (spec.kind == LineKind::Fd) {
            AddCallerFile(files, spec.fd, nullptr);
        } else if (spec.kind == LineKind::Device) {
            AddCallerFile(files, -1, spec.path);
        }
    }
    return files;
}

bool StandardErrorCarriesCaller(const CallerFiles& files) {
    struct stat info {};
    if (fstat(STDERR_FILENO, &info) != 0) return false;
    FileIdentity error = IdentityOf(info);
    for (int i = 0; i < files.count; ++i) {
        if (SameFile(files.identity[i], error)) return true;
    }
    return false;
}

// Why the sysop's console may not take the controlling terminal; nullptr when it may. Never a
// terminal that carries a caller (the caller would see the sysop's screen and type the sysop's
// keys), and never one the door is not in the foreground of: a door started by a daemon that
// runs on a terminal must leave it alone (and would be stopped for touching its modes).
const char* ConsoleRefusal(const CallerFiles& files) {
    int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return "there is no terminal to show it on";
    const char* refusal = nullptr;
    if (TerminalCarriesCaller(tty, files)) {
        refusal = "the terminal carries the caller's line";
    } else if (tcgetpgrp(tty) != getpgrp()) {
        refusal = "the door is not in the terminal's foreground";
    }
    close(tty);
    return refusal;
}

// Whether `fd` is the terminal the sysop's console is on (the controlling terminal).
bool IsConsoleTerminal(int fd) {
    int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return false;
    CallerFiles files;
    AddCallerFile(files, fd, nullptr);
    bool same = TerminalCarriesCaller(tty, files);
    close(tty);
    return same;
}

bool HostHandsCaller() {
    for (int i = 0; i < NamedLineCount(); ++i) {
        switch (NamedLine(i).kind) {
            case LineKind::Stdio:
            case LineKind::Fd:
            case LineKind::Connect:
            case LineKind::ConnectUnix:
                return true;
            case LineKind::None:
            case LineKind::Listen:
            case LineKind::Device:
            case LineKind::Registered:
                break;
        }
    }
    return false;
}

ConsoleChoice ChooseConsole(ConsoleMode mode, bool hostHandsCaller, bool terminalRefused) {
    switch (mode) {
        case ConsoleMode::None:
            return ConsoleChoice::Headless;
        case ConsoleMode::Tty:
            return terminalRefused ? ConsoleChoice::Refuse : ConsoleChoice::Open;
        case ConsoleMode::Auto:
            break;
    }
    return hostHandsCaller || terminalRefused ? ConsoleChoice::Headless : ConsoleChoice::Open;
}
