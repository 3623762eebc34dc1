#include "platform/host/monitor.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/haltrequest.h"
#include "platform/host/consoleframes.h"
#include "platform/host/monotonic.h"
#include "platform/host/report.h"
#include "platform/host/terminal.h"
#include "platform/model/console.h"
#include "platform/model/keyboard.h"

// The socket is the sysop's console: F9 ends the call, F7 gives time, Alt+D starts a shell.
// So only the door's own user and root may reach it, and the socket file is guarded three
// ways: created 0600, in a directory no other user can write in (else another user could
// put a socket of their own in its place, or move it), and each peer's user id checked by
// the kernel's word for it (SO_PEERCRED), not by anything the peer says.

namespace {

constexpr std::size_t pathLimit = sizeof(sockaddr_un{}.sun_path);

struct Monitor {
    bool configured = false;
    bool waitsForNode = false;
    char directory[pathLimit] = {};
    char path[pathLimit] = {};
    int listenFd = -1;
    bool ready = false;
    // The socket file as the door made it, so that only that file is ever removed.
    dev_t device = 0;
    ino_t inode = 0;
    // Who holds the console: for a second client, told who.
    pid_t holderPid = 0;
    uid_t holderUid = 0;
    char holderSince[16] = {};
    char error[2 * pathLimit + 96] = {};
};
Monitor monitor;

const char* Fail(const char* what, const char* why) {
    std::snprintf(monitor.error, sizeof monitor.error, "%s: %s", what, why);
    return monitor.error;
}

// The directory must be the door's user's or root's, and writable by no one else.
const char* CheckDirectory(const char* directory) {
    struct stat info {};
    if (stat(directory, &info) != 0) return Fail(directory, std::strerror(errno));
    if (!S_ISDIR(info.st_mode)) return Fail(directory, "not a directory");
    if (info.st_uid != geteuid() && info.st_uid != 0) {
        return Fail(directory, "the directory belongs to another user");
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return Fail(directory, "the directory is writable by others (the console would be too)");
    }
    return nullptr;
}

bool FillAddress(sockaddr_un& address, const char* path) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    std::size_t length = std::strlen(path);
    if (length == 0 || length >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path, length);
    return true;
}

// A socket left by a door that has died is taken over; one a live door listens on is not.
const char* ClearOldSocket(const char* path) {
    struct stat info {};
    if (lstat(path, &info) != 0) {
        return errno == ENOENT ? nullptr : Fail(path, std::strerror(errno));
    }
    if (!S_ISSOCK(info.st_mode)) return Fail(path, "exists and is not a socket");
    sockaddr_un address{};
    FillAddress(address, path);
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return Fail(path, std::strerror(errno));
    bool live = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    int error = errno;
    close(probe);
    if (live) return Fail(path, "another door is listening on it");
    if (error != ECONNREFUSED) return Fail(path, std::strerror(error));
    if (unlink(path) != 0) return Fail(path, std::strerror(errno));
    return nullptr;
}

const char* OpenSocket(const char* path) {
    sockaddr_un address{};
    if (!FillAddress(address, path)) return Fail(path, "the path is too long for a socket");
    const char* refusal = ClearOldSocket(path);
    if (refusal != nullptr) return refusal;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Fail(path, std::strerror(errno));
    // The mode is the socket's from its first moment: a chmod after bind would leave a gap.
    mode_t before = umask(0177);
    int bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int error = errno;
    umask(before);
    if (bound != 0 || listen(fd, 4) != 0) {
        if (bound == 0) error = errno;
        close(fd);
        return Fail(path, std::strerror(error));
    }
    struct stat info {};
    lstat(path, &info);
    monitor.device = info.st_dev;
    monitor.inode = info.st_ino;
    monitor.listenFd = fd;
    std::memcpy(monitor.path, path, std::strlen(path) + 1);
    return nullptr;
}

// A frame with a line of text, to a client that will not be attached.
void Tell(int fd, uint8_t type, const char* text) {
    uint8_t frame[frameHeaderSize + frameKeptLimit];
    std::size_t length = std::strlen(text);
    if (length > frameKeptLimit) length = frameKeptLimit;
    PutFrameHeader(frame, type, length);
    for (std::size_t i = 0; i < length; ++i)
        frame[frameHeaderSize + i] = static_cast<uint8_t>(text[i]);
    [[maybe_unused]] ssize_t sent =
        send(fd, frame, frameHeaderSize + length, MSG_NOSIGNAL | MSG_DONTWAIT);
}

// The client's hello, waited for at most helloWaitMs. Why not, or nullptr.
const char* ReadHello(int fd, ConsoleHello& hello) {
    FrameReader reader;
    int64_t deadline = MonotonicMs() + helloWaitMs;
    for (;;) {
        int64_t left = deadline - MonotonicMs();
        if (left <= 0) return "no hello";
        pollfd ready{fd, POLLIN, 0};
        int r = poll(&ready, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return "no hello";
        uint8_t byte = 0;
        // One byte at a time: what follows the hello is the console's, and stays queued.
        ssize_t n = recv(fd, &byte, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return "the client left";
        FrameRead read = ReadFrameByte(reader, byte);
        if (read == FrameRead::Bad) return "not a console client";
        if (read == FrameRead::Byte) return "no hello";
        if (read == FrameRead::Frame) {
            if (reader.type != frameHello) return "no hello";
            return ParseHello(reader.kept, reader.keptLength, hello);
        }
    }
}

void NoteHolder(const ucred& peer) {
    monitor.holderPid = peer.pid;
    monitor.holderUid = peer.uid;
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    std::snprintf(monitor.holderSince, sizeof monitor.holderSince, "%02d:%02d:%02d",
                  local.tm_hour % 100, local.tm_min % 100, local.tm_sec % 100);
}

// One client that has connected: true when it is the console now.
bool TakeClient(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        (peer.uid != geteuid() && peer.uid != 0)) {
        close(fd);  // not a byte for another user
        return false;
    }
    ConsoleHello hello;
    const char* refusal = ReadHello(fd, hello);
    if (refusal != nullptr) {
        Tell(fd, frameEnded, refusal);
        close(fd);
        return false;
    }
    char text[frameKeptLimit];
    if (TerminalIsOpen() && !TerminalIsRemote()) {
        Tell(fd, frameHeld, "held by the sysop's console on the door's own terminal");
        close(fd);
        return false;
    }
    if (TerminalIsRemote()) {
        if (!hello.force) {
            std::snprintf(text, sizeof text, "held by pid %d (uid %u) since %s",
                          static_cast<int>(monitor.holderPid),
                          static_cast<unsigned>(monitor.holderUid), monitor.holderSince);
            Tell(fd, frameHeld, text);
            close(fd);
            return false;
        }
        std::snprintf(text, sizeof text, "taken over by pid %d (uid %u)",
                      static_cast<int>(peer.pid), static_cast<unsigned>(peer.uid));
        TerminalDetach(text);
    }
    timeval timeout{consoleSendTimeoutMs / 1000,
                    static_cast<suseconds_t>(consoleSendTimeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (!TerminalAttach(fd, hello.term, hello.rows, hello.columns)) {
        close(fd);
        return false;
    }
    NoteHolder(peer);
    return true;
}

}  // namespace

const char* MonitorPrepare(const char* option) {
    monitor = Monitor{};
    std::size_t length = std::strlen(option);
    if (length == 0) return Fail("--monitor", "no path given");
    if (length >= pathLimit) return Fail(option, "the path is too long for a socket");
    monitor.configured = true;
    const char* slash = std::strrchr(option, '/');
    if (slash != nullptr && slash[1] == '\0') {
        std::memcpy(monitor.directory, option, length + 1);
        monitor.waitsForNode = true;
        return CheckDirectory(option);
    }
    if (slash == nullptr) {
        std::memcpy(monitor.directory, ".", 2);
    } else if (slash == option) {
        std::memcpy(monitor.directory, "/", 2);
    } else {
        std::memcpy(monitor.directory, option, static_cast<std::size_t>(slash - option));
    }
    const char* refusal = CheckDirectory(monitor.directory);
    return refusal != nullptr ? refusal : OpenSocket(option);
}

bool MonitorWaitsForNode() {
    return monitor.waitsForNode && monitor.listenFd < 0;
}

void MonitorOpenForNode(int node) {
    monitor.waitsForNode = false;
    char path[pathLimit + 16];
    int length = std::snprintf(path, sizeof path, "%snode%d.sock", monitor.directory, node);
    const char* refusal = nullptr;
    if (length < 0 || static_cast<std::size_t>(length) >= pathLimit) {
        refusal = Fail(monitor.directory, "the path is too long for a socket");
    } else {
        // Checked again: the directory may have changed since the door started.
        refusal = CheckDirectory(monitor.directory);
        if (refusal == nullptr) refusal = OpenSocket(path);
    }
    if (refusal == nullptr) return;
    if (ReportOutput() >= 0) {
        std::fprintf(stderr, "vantrel: --monitor: %s\n", refusal);
        std::fflush(stderr);
    }
    Halt(2);  // as the machine's other start-up errors: exit code 2
}

void MonitorClose() {
    if (monitor.listenFd < 0) return;
    MonitorEmergencyRemove();
    close(monitor.listenFd);
    monitor.listenFd = -1;
}

void MonitorEmergencyRemove() {
    if (monitor.listenFd < 0 || monitor.path[0] == '\0') return;
    struct stat info {};
    if (lstat(monitor.path, &info) == 0 && info.st_dev == monitor.device &&
        info.st_ino == monitor.inode) {
        unlink(monitor.path);
    }
    monitor.path[0] = '\0';
}

int MonitorListenFd() {
    return monitor.listenFd;
}

void MonitorNoteReady() {
    monitor.ready = true;
}

bool MonitorReady() {
    return monitor.ready;
}

bool MonitorService() {
    monitor.ready = false;
    if (monitor.listenFd < 0) return false;
    bool attached = false;
    for (;;) {
        int fd = accept4(monitor.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (TakeClient(fd)) attached = true;
    }
    if (attached) {
        SetConsoleShown(true);
        SetKeyboardEnded(false);  // a prompt that needs a key waits for the sysop's again
    }
    return attached;
}
