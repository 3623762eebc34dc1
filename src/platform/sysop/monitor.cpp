#include "platform/sysop/monitor.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/host/monotonic.h"
#include "platform/host/report.h"
#include "platform/model/console.h"
#include "platform/model/keyboard.h"
#include "platform/notices.h"
#include "platform/sysop/consoleframes.h"
#include "platform/sysop/safedir.h"
#include "platform/sysop/terminal.h"

// The socket is the sysop's console: F9 ends the call, F7 gives time, Alt+D starts a shell.
// So only the door's own user and root may reach it, and the socket file is guarded three
// ways: created 0600, in a directory that no other user can write in, nor in any directory
// above it (else another user could put a socket of their own in its place, or move it),
// and each peer's user id checked by the kernel's word for it (SO_PEERCRED), not by anything
// the peer says. The directory is checked as opened and then used through its descriptor:
// the socket is made, probed and removed there, whatever its path names later.

namespace {

constexpr std::size_t nameLimit = 256;
constexpr std::size_t reasonLimit = 4096 + 160;

// A client that has connected and not yet said hello.
struct Pending {
    int fd = -1;
    FrameReader reader;
    int64_t deadline = 0;
    ucred peer{};
};

struct Monitor {
    const char* option = nullptr;
    bool waitsForNode = false;
    int directoryFd = -1;
    char name[nameLimit] = {};
    int listenFd = -1;
    // The name in the directory is the door's socket: given up once it is removed.
    bool named = false;
    bool ready = false;
    // The socket file as the door made it, so that only that file is ever removed.
    dev_t device = 0;
    ino_t inode = 0;
    Pending pending[helloPendingLimit];
    // Who holds the console: for a second client, told who.
    pid_t holderPid = 0;
    uid_t holderUid = 0;
    char holderSince[16] = {};
    char error[reasonLimit] = {};
};
Monitor monitor;

const char* Fail(const char* what, const char* why) {
    std::snprintf(monitor.error, sizeof monitor.error, "%s: %s", what, why);
    return monitor.error;
}

// The call goes on without a monitor: why, for whoever started the door and for the log.
void GoWithout(const char* reason) {
    // Room for the option (a path) and the reason whole, so nothing is cut.
    char line[2 * reasonLimit + 64];
    std::snprintf(line, sizeof line,
                  "--monitor=%.4200s: %.4256s; the call goes on without a monitor", monitor.option,
                  reason);
    // For whoever started the door (held while a console covers the terminal), the system log
    // and the door's own log.
    char told[sizeof line + 16];
    std::snprintf(told, sizeof told, "vantrel: %s", line);
    Report(told);
    PostMachineNotice(line);
    if (monitor.directoryFd >= 0) close(monitor.directoryFd);
    monitor.directoryFd = -1;
    monitor.waitsForNode = false;
}

// A socket left by a door that has died is taken over; one a live door listens on is not.
const char* ClearOldSocket(const sockaddr_un& address) {
    struct stat info {};
    if (fstatat(monitor.directoryFd, monitor.name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? nullptr : Fail(monitor.name, std::strerror(errno));
    }
    if (!S_ISSOCK(info.st_mode)) return Fail(monitor.name, "exists and is not a socket");
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return Fail(monitor.name, std::strerror(errno));
    bool live = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    int error = errno;
    close(probe);
    if (live) return Fail(monitor.name, "another door is listening on it");
    if (error != ECONNREFUSED) return Fail(monitor.name, std::strerror(error));
    if (unlinkat(monitor.directoryFd, monitor.name, 0) != 0) {
        return Fail(monitor.name, std::strerror(errno));
    }
    return nullptr;
}

const char* OpenSocket() {
    sockaddr_un address{};
    if (!AddressInDirectory(address, monitor.directoryFd, monitor.name)) {
        return Fail(monitor.name, "the name is too long for a socket");
    }
    const char* refusal = ClearOldSocket(address);
    if (refusal != nullptr) return refusal;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Fail(monitor.name, std::strerror(errno));
    // The mode is the socket's from its first moment: a chmod after bind would leave a gap.
    mode_t before = umask(0177);
    int bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int error = errno;
    umask(before);
    if (bound != 0 || listen(fd, 4) != 0) {
        if (bound == 0) error = errno;
        if (bound == 0) unlinkat(monitor.directoryFd, monitor.name, 0);
        close(fd);
        return Fail(monitor.name, std::strerror(error));
    }
    struct stat info {};
    fstatat(monitor.directoryFd, monitor.name, &info, AT_SYMLINK_NOFOLLOW);
    monitor.device = info.st_dev;
    monitor.inode = info.st_ino;
    monitor.listenFd = fd;
    monitor.named = true;
    return nullptr;
}

// Removes the socket's name if it is still the door's socket: async-signal-safe.
void RemoveName() {
    if (!monitor.named) return;
    monitor.named = false;
    struct stat info {};
    if (fstatat(monitor.directoryFd, monitor.name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        info.st_dev == monitor.device && info.st_ino == monitor.inode) {
        unlinkat(monitor.directoryFd, monitor.name, 0);
    }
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

void LetGo(Pending& pending, const char* why) {
    if (why != nullptr) Tell(pending.fd, frameEnded, why);
    close(pending.fd);
    pending = Pending{};
}

enum class HelloRead : uint8_t { Waiting, Said, Refused };

// What has come of a client's hello, read without waiting; `why` when refused (nullptr: the
// client left, and is told nothing).
HelloRead ReadHello(Pending& pending, ConsoleHello& hello, const char*& why) {
    for (;;) {
        uint8_t byte = 0;
        // One byte at a time: what follows the hello is the console's, and stays queued.
        ssize_t n = recv(pending.fd, &byte, 1, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return HelloRead::Waiting;
        why = nullptr;
        if (n <= 0) return HelloRead::Refused;
        FrameRead read = ReadFrameByte(pending.reader, byte);
        if (read == FrameRead::Nothing) continue;
        why = "no hello";
        if (read == FrameRead::Bad) why = "not a console client";
        if (read != FrameRead::Frame || pending.reader.type != frameHello) {
            return HelloRead::Refused;
        }
        why = ParseHello(pending.reader.kept, pending.reader.keptLength, hello);
        return why == nullptr ? HelloRead::Said : HelloRead::Refused;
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

// A client that has said hello: true when it is the console now.
bool TakeClient(int fd, const ucred& peer, const ConsoleHello& hello) {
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

// A client that has connected waits for its hello in a free place, or in the oldest's.
void AddPending(int fd, const ucred& peer) {
    Pending* place = &monitor.pending[0];
    for (Pending& p : monitor.pending) {
        if (p.fd < 0) {
            place = &p;
            break;
        }
        if (p.deadline < place->deadline) place = &p;
    }
    if (place->fd >= 0) LetGo(*place, "no hello");
    place->fd = fd;
    place->reader = FrameReader{};
    place->deadline = MonotonicMs() + helloWaitMs;
    place->peer = peer;
}

}  // namespace

void MonitorStart(const char* option) {
    monitor = Monitor{};
    monitor.option = option;
    char directory[reasonLimit];
    const char* slash = std::strrchr(option, '/');
    std::size_t length = std::strlen(option);
    if (length >= sizeof directory) {
        GoWithout("the path is too long");
        return;
    }
    if (slash != nullptr && slash[1] == '\0') {
        std::memcpy(directory, option, length + 1);
        monitor.waitsForNode = true;
    } else {
        const char* name = slash == nullptr ? option : slash + 1;
        std::size_t nameLength = std::strlen(name);
        std::size_t directoryLength = static_cast<std::size_t>(name - option);
        if (nameLength >= nameLimit) {
            GoWithout(Fail(name, std::strerror(ENAMETOOLONG)));
            return;
        }
        std::memcpy(monitor.name, name, nameLength + 1);
        if (directoryLength == 0) {
            std::memcpy(directory, ".", 2);
        } else {
            std::memcpy(directory, option, directoryLength);
            directory[directoryLength] = '\0';
        }
    }
    monitor.directoryFd =
        OpenTrustedDirectory(directory, geteuid(), monitor.error, sizeof monitor.error);
    if (monitor.directoryFd < 0) {
        GoWithout(monitor.error);
        return;
    }
    if (monitor.waitsForNode) return;
    const char* refusal = OpenSocket();
    if (refusal != nullptr) GoWithout(refusal);
}

bool MonitorWaitsForNode() {
    return monitor.waitsForNode && monitor.listenFd < 0 && monitor.directoryFd >= 0;
}

void MonitorOpenForNode(int node) {
    monitor.waitsForNode = false;
    std::snprintf(monitor.name, sizeof monitor.name, "node%d.sock", node);
    // Checked again: the directory's owner may have opened it up since the door started.
    const char* refusal = TrustedDirectoryRefusal(monitor.directoryFd, geteuid());
    if (refusal != nullptr) refusal = Fail(monitor.option, refusal);
    if (refusal == nullptr) refusal = OpenSocket();
    if (refusal != nullptr) GoWithout(refusal);
}

void MonitorGiveUpName() {
    RemoveName();
}

void MonitorClose() {
    for (Pending& p : monitor.pending) {
        if (p.fd >= 0) LetGo(p, nullptr);
    }
    RemoveName();
    if (monitor.listenFd >= 0) close(monitor.listenFd);
    monitor.listenFd = -1;
    if (monitor.directoryFd >= 0) close(monitor.directoryFd);
    monitor.directoryFd = -1;
}

void MonitorEmergencyRemove() {
    RemoveName();
}

int MonitorPollFds(int* fds, int capacity) {
    int count = 0;
    if (monitor.listenFd < 0) return 0;
    if (count < capacity) fds[count++] = monitor.listenFd;
    for (const Pending& p : monitor.pending) {
        if (p.fd >= 0 && count < capacity) fds[count++] = p.fd;
    }
    return count;
}

void MonitorNoteReady() {
    monitor.ready = true;
}

bool MonitorReady() {
    return monitor.ready || MonitorWaitMs() == 0;
}

int MonitorWaitMs() {
    int64_t first = -1;
    for (const Pending& p : monitor.pending) {
        if (p.fd >= 0 && (first < 0 || p.deadline < first)) first = p.deadline;
    }
    if (first < 0) return -1;
    int64_t left = first - MonotonicMs();
    return left <= 0 ? 0 : static_cast<int>(left);
}

bool MonitorService() {
    monitor.ready = false;
    if (monitor.listenFd < 0) return false;
    for (;;) {
        int fd = accept4(monitor.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            break;
        }
        ucred peer{};
        socklen_t size = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
            (peer.uid != geteuid() && peer.uid != 0)) {
            close(fd);  // not a byte for another user
            continue;
        }
        AddPending(fd, peer);
    }
    bool attached = false;
    int64_t now = MonotonicMs();
    for (Pending& p : monitor.pending) {
        if (p.fd < 0) continue;
        ConsoleHello hello;
        const char* why = nullptr;
        HelloRead read = ReadHello(p, hello, why);
        if (read == HelloRead::Waiting && now < p.deadline) continue;
        if (read == HelloRead::Waiting) why = "no hello";
        if (read != HelloRead::Said) {
            LetGo(p, why);
            continue;
        }
        int fd = p.fd;
        ucred peer = p.peer;
        p = Pending{};
        if (TakeClient(fd, peer, hello)) attached = true;
    }
    if (attached) {
        SetConsoleShown(true);
        SetKeyboardEnded(false);  // a prompt that needs a key waits for the sysop's again
    }
    return attached;
}

bool MonitorListening() {
    return monitor.listenFd >= 0;
}
