#include "platform/sysop/attach.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/host/rawmode.h"
#include "platform/sysop/consoleframes.h"
#include "platform/sysop/safedir.h"

namespace {

constexpr std::size_t nameLimit = 256;  // a name in a directory, NAME_MAX and its end
constexpr int listedLimit = 64;
constexpr std::size_t chunk = 4096;

// What the door may have left set on the terminal: attributes, the cursor, the keypad.
constexpr char resetTerminal[] = "\x1b[0m\x1b[?25h\x1b[?1l\x1b>";

struct Client {
    int fd = -1;
    termios saved{};
    bool raw = false;
    FrameReader frames;
    bool heard = false;  // the door has sent a byte
    char shown[chunk] = {};
    char message[frameKeptLimit + 1] = {};
    uint8_t keys[frameHeaderSize + chunk] = {};
};
Client client;

volatile sig_atomic_t resized = 0;
volatile sig_atomic_t stopped = 0;
int wakeRead = -1;
int wakeWrite = -1;

void Wake() {
    int saved = errno;
    char byte = 0;
    [[maybe_unused]] ssize_t ignored = write(wakeWrite, &byte, 1);
    errno = saved;
}
void OnResize(int) {
    resized = 1;
    Wake();
}
void OnStop(int) {
    stopped = 1;
    Wake();
}

// The directory a target names (the whole of it when it ends in '/'), and the socket's name.
void SplitTarget(const char* target, char* directory, std::size_t capacity, const char*& name) {
    const char* slash = std::strrchr(target, '/');
    name = slash == nullptr ? target : slash + 1;
    std::size_t length = static_cast<std::size_t>(name - target);
    if (length == 0) {
        std::snprintf(directory, capacity, ".");
    } else {
        std::snprintf(directory, capacity, "%.*s", static_cast<int>(length), target);
    }
}

// Connects to `name` in the opened directory: the descriptor, or -1 with errno. The
// listening peer's user id in `peerUid`.
int Connect(int directory, const char* name, uid_t& peerUid) {
    sockaddr_un address{};
    if (!AddressInDirectory(address, directory, name)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    ucred peer{};
    socklen_t size = sizeof peer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    peerUid = peer.uid;
    return fd;
}

// Only a door of this user or root is the sysop's console: a socket someone else listens
// on is never sent a byte.
bool PeerTrusted(uid_t peerUid) {
    return peerUid == geteuid() || peerUid == 0;
}

bool SocketName(const char* name) {
    std::size_t length = std::strlen(name);
    return std::strncmp(name, "node", 4) == 0 && length > 9 &&
           std::strcmp(name + length - 5, ".sock") == 0;
}

// The one door listening in the opened directory `shown`: its connection, or -1 after
// saying why not. Only sockets that answer count: a door that died leaves its socket behind.
int ConnectInDirectory(int directory, const char* shown) {
    int listed = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = listed < 0 ? nullptr : fdopendir(listed);
    if (listing == nullptr) {
        std::fprintf(stderr, "vantrel: --attach %s: %s\n", shown, std::strerror(errno));
        if (listed >= 0) close(listed);
        return -1;
    }
    char live[listedLimit][nameLimit];
    int count = 0;
    int fd = -1;
    char stranger[nameLimit] = {};
    uid_t strangerUid = 0;
    while (dirent* entry = readdir(listing)) {
        if (!SocketName(entry->d_name) || count == listedLimit) continue;
        uid_t peerUid = 0;
        int probe = Connect(directory, entry->d_name, peerUid);
        if (probe < 0) continue;
        if (!PeerTrusted(peerUid)) {
            close(probe);
            std::snprintf(stranger, sizeof stranger, "%s", entry->d_name);
            strangerUid = peerUid;
            continue;
        }
        std::snprintf(live[count++], nameLimit, "%s", entry->d_name);
        if (count == 1) {
            fd = probe;
            continue;
        }
        // Only a door that finds itself alone is attached to: these probes say nothing.
        close(probe);
        if (fd >= 0) close(fd);
        fd = -1;
    }
    closedir(listing);
    if (count == 1) return fd;
    if (count == 0 && stranger[0] != '\0') {
        std::fprintf(stderr,
                     "vantrel: --attach %s%s: permission denied (the socket belongs to "
                     "uid %u)\n",
                     shown, stranger, static_cast<unsigned>(strangerUid));
        return -1;
    }
    if (count == 0) {
        std::fprintf(stderr, "vantrel: --attach %s: no door is listening there\n", shown);
        return -1;
    }
    std::fprintf(stderr, "vantrel: --attach %s: %d doors are listening there; name one:\n", shown,
                 count);
    for (int i = 0; i < count; ++i) {
        std::fprintf(stderr, "  vantrel --attach %s%s\n", shown, live[i]);
    }
    return -1;
}

// The connection to the door `target` names, or -1 after saying why not; the door's user id
// in `doorUid`.
int ConnectTarget(const char* target, uid_t& doorUid) {
    char directory[4096];
    const char* name = nullptr;
    SplitTarget(target, directory, sizeof directory, name);
    char why[4096 + 160];
    int opened = OpenTrustedDirectory(directory, geteuid(), why, sizeof why);
    if (opened < 0) {
        std::fprintf(stderr, "vantrel: --attach %s: %s\n", target, why);
        return -1;
    }
    int fd = -1;
    if (name[0] == '\0') {
        fd = ConnectInDirectory(opened, target);
        if (fd >= 0) {
            ucred peer{};
            socklen_t size = sizeof peer;
            getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size);
            doorUid = peer.uid;
        }
    } else {
        fd = Connect(opened, name, doorUid);
        if (fd < 0) {
            std::fprintf(
                stderr, "vantrel: --attach %s: %s\n", target,
                errno == ECONNREFUSED ? "no door is listening on it" : std::strerror(errno));
        } else if (!PeerTrusted(doorUid)) {
            close(fd);
            fd = -1;
            std::fprintf(stderr,
                         "vantrel: --attach %s: permission denied (the socket belongs to uid "
                         "%u)\n",
                         target, static_cast<unsigned>(doorUid));
        }
    }
    close(opened);
    return fd;
}

bool SendAll(const void* data, std::size_t length) {
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
        ssize_t n = send(client.fd, bytes, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

void WriteOut(const char* bytes, std::size_t length) {
    while (length > 0) {
        ssize_t n = write(STDOUT_FILENO, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
}

void TerminalSize(int& rows, int& columns) {
    winsize size{};
    rows = 25;
    columns = 80;
    if (ioctl(STDIN_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        rows = size.ws_row < consoleSizeLimit ? size.ws_row : consoleSizeLimit - 1;
        columns = size.ws_col < consoleSizeLimit ? size.ws_col : consoleSizeLimit - 1;
    }
}

// The sysop's terminal as it was, the cursor on a line of its own below the door's screen.
void Restore(bool toBottom) {
    if (!client.raw) return;
    WriteOut(resetTerminal, sizeof resetTerminal - 1);
    if (toBottom) {
        int rows = 0, columns = 0;
        TerminalSize(rows, columns);
        char move[32];
        int n = std::snprintf(move, sizeof move, "\x1b[%d;1H\r\n", rows);
        WriteOut(move, static_cast<std::size_t>(n));
    }
    tcsetattr(STDIN_FILENO, TCSADRAIN, &client.saved);
    client.raw = false;
}

// Sends what the sysop typed; false at the detach key (what came before it is sent).
bool SendKeys(const uint8_t* typed, std::size_t length) {
    std::size_t keep = 0;
    while (keep < length && typed[keep] != detachKey) ++keep;
    if (keep > 0) {
        PutFrameHeader(client.keys, frameKeys, keep);
        std::memcpy(client.keys + frameHeaderSize, typed, keep);
        if (!SendAll(client.keys, frameHeaderSize + keep)) return true;  // the read sees it
    }
    return keep == length;
}

enum class Outcome : uint8_t { Going, Detached, Ended, Held, Lost };

// The door's frames: screen bytes shown, an ending or a refusal kept for the message.
Outcome ShowFrames(const uint8_t* bytes, std::size_t length) {
    std::size_t shown = 0;
    Outcome outcome = Outcome::Going;
    for (std::size_t i = 0; i < length && outcome == Outcome::Going; ++i) {
        FrameRead read = ReadFrameByte(client.frames, bytes[i]);
        if (read == FrameRead::Bad) {
            outcome = Outcome::Lost;
        } else if (read == FrameRead::Byte && client.frames.type == frameScreen) {
            client.shown[shown++] = static_cast<char>(client.frames.byte);
        } else if (read == FrameRead::Frame &&
                   (client.frames.type == frameEnded || client.frames.type == frameHeld)) {
            std::size_t n = client.frames.keptLength;
            for (std::size_t c = 0; c < n; ++c) {
                char ch = static_cast<char>(client.frames.kept[c]);
                client.message[c] = ch >= 0x20 && ch < 0x7F ? ch : '?';
            }
            client.message[n] = '\0';
            outcome = client.frames.type == frameEnded ? Outcome::Ended : Outcome::Held;
        }
    }
    WriteOut(client.shown, shown);
    return outcome;
}

Outcome Relay() {
    uint8_t bytes[chunk];
    for (;;) {
        if (stopped != 0) return Outcome::Detached;
        if (resized != 0) {
            resized = 0;
            int rows = 0, columns = 0;
            TerminalSize(rows, columns);
            uint8_t frame[frameHeaderSize + 4];
            SendAll(frame, BuildResize(frame, rows, columns));
        }
        pollfd waits[3] = {
            {STDIN_FILENO, POLLIN, 0}, {client.fd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
        if (poll(waits, 3, -1) < 0 && errno != EINTR) return Outcome::Lost;
        if ((waits[2].revents & POLLIN) != 0) {
            while (read(wakeRead, bytes, sizeof bytes) > 0) {
            }
        }
        if ((waits[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            ssize_t n = recv(client.fd, bytes, sizeof bytes, 0);
            if (n <= 0 && !(n < 0 && errno == EINTR)) return Outcome::Lost;
            if (n > 0) {
                client.heard = true;
                Outcome outcome = ShowFrames(bytes, static_cast<std::size_t>(n));
                if (outcome != Outcome::Going) return outcome;
            }
        }
        if ((waits[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return Outcome::Detached;
            if (n > 0 && !SendKeys(bytes, static_cast<std::size_t>(n))) return Outcome::Detached;
        }
    }
}

void InstallSignals() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        wakeRead = ends[0];
        wakeWrite = ends[1];
    }
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = OnResize;
    sigaction(SIGWINCH, &action, nullptr);
    action.sa_handler = OnStop;
    for (int s : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) sigaction(s, &action, nullptr);
    action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &action, nullptr);
}

// The terminal type to ask the door for: TERM when it is a name terminfo can be asked for.
const char* TermName() {
    const char* term = std::getenv("TERM");
    if (term == nullptr || !TermNameUsable(term, std::strlen(term))) return "ansi";
    return term;
}

// A door lets a peer of another user id than its own or root's go without a byte (a door
// of root's lets this user's client go so): said as what it is when the door went silent.
bool RefusedUserId(const char* target, uid_t doorUid) {
    if (geteuid() == 0 || geteuid() == doorUid) return false;
    std::fprintf(stderr,
                 "vantrel: --attach %s: the door refused this user id (uid %u; the door runs as "
                 "uid %u)\n",
                 target, static_cast<unsigned>(geteuid()), static_cast<unsigned>(doorUid));
    return true;
}

}  // namespace

int RunConsoleClient(const char* target, bool force) {
    if (isatty(STDIN_FILENO) == 0 || tcgetattr(STDIN_FILENO, &client.saved) != 0) {
        std::fprintf(stderr, "vantrel: --attach needs a terminal to be the console on\n");
        return 2;
    }
    uid_t doorUid = 0;
    client.fd = ConnectTarget(target, doorUid);
    if (client.fd < 0) return 2;
    InstallSignals();
    int rows = 0, columns = 0;
    TerminalSize(rows, columns);
    uint8_t hello[frameHeaderSize + frameKeptLimit];
    if (!SendAll(hello, BuildHello(hello, force, rows, columns, TermName()))) {
        if (RefusedUserId(target, doorUid)) return 2;
        std::fprintf(stderr, "vantrel: --attach %s: the door closed the connection\n", target);
        return 1;
    }
    termios raw = client.saved;
    MakeRaw(raw, 1);
    tcsetattr(STDIN_FILENO, TCSADRAIN, &raw);
    client.raw = true;

    Outcome outcome = Relay();
    Restore(outcome == Outcome::Detached || outcome == Outcome::Lost);
    close(client.fd);
    switch (outcome) {
        case Outcome::Detached:
            std::fprintf(stderr, "vantrel: detached; the door goes on without a console\n");
            return 0;
        case Outcome::Ended:
            std::fprintf(stderr, "vantrel: %s\n", client.message);
            return 0;
        case Outcome::Held:
            std::fprintf(stderr, "vantrel: the console is %s (--force takes it over)\n",
                         client.message);
            return 2;
        case Outcome::Going:
        case Outcome::Lost:
            break;
    }
    if (!client.heard && RefusedUserId(target, doorUid)) return 2;
    std::fprintf(stderr, "vantrel: the connection to the door was lost\n");
    return 1;
}
