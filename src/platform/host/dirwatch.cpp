#include "platform/host/dirwatch.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

#include "platform/host/syscalls.h"

namespace {

// The door looks up fewer names than this in its directory; past it the oldest make room.
constexpr int keptCapacity = 16;

// Every way an answer kept for a name in the directory can stop being true: its entries made,
// removed or renamed, a file in it written, closed after writing, or given other attributes, and
// the directory itself removed, renamed, or given other attributes (a search permission gone).
// A queue that overflowed is told of whatever the mask.
constexpr uint32_t watchedEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                                   IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                   IN_ONLYDIR;

enum class WatchState : uint8_t { Untried, Watching, Refused };

struct Kept {
    char name[keptNameCapacity];
    std::size_t length;
    KeptLookup answer;
};

struct DirWatch {
    int signal = 0;
    WatchState state = WatchState::Untried;
    int fd = -1;
    dev_t device = 0;
    pthread_t thread{};
    int count = 0;
    int next = 0;  // the entry the next answer takes once the table is full
    Kept kept[keptCapacity];
    alignas(struct inotify_event) char events[4096];
};
DirWatch watch;

// What the handler reads and writes: nothing else.
volatile sig_atomic_t watchFd = -1;
volatile sig_atomic_t changed = 0;

// File systems whose every change of a directory's entries and files, whoever makes it, is told
// to a watch on that directory. A network file system is changed by other machines, FUSE by
// whatever its daemon serves, and an overlay through its lower layers: none of them tells.
bool ToldOfEveryChange(int64_t type) {
    switch (type) {
        case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case TMPFS_MAGIC:
        case F2FS_SUPER_MAGIC:
        case RAMFS_MAGIC:
            return true;
        default:
            return false;
    }
}

void Close() {
    watchFd = -1;  // before the close: a signal that comes now is for no watch
    if (watch.fd >= 0) close(watch.fd);
    watch.fd = -1;
    watch.count = 0;
    watch.next = 0;
}

// The watch's descriptor signals this thread, the one that looks up names: a signal sent to
// the process could be taken on another, and the flag set only after this one looked.
bool Signalling(int fd) {
    f_owner_ex self{F_OWNER_TID, gettid()};
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETSIG, watch.signal) == 0 &&
           fcntl(fd, F_SETOWN_EX, &self) == 0 && fcntl(fd, F_SETFL, flags | O_ASYNC) == 0;
}

// The watch on the current directory, when its file system tells of every change.
void Arm() {
    watch.state = WatchState::Refused;
    struct statfs system {};
    struct stat directory {};
    if (sysCalls.statfs(".", &system) != 0 || !ToldOfEveryChange(system.f_type)) return;
    if (stat(".", &directory) != 0) return;
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return;
    if (inotify_add_watch(fd, ".", watchedEvents) < 0 || !Signalling(fd)) {
        close(fd);
        return;
    }
    watch.fd = fd;
    watch.device = directory.st_dev;
    watch.thread = pthread_self();
    watch.count = 0;
    watch.next = 0;
    watchFd = fd;
    // What happened between the watch and its signalling sent no signal, and an event like the
    // last one queued sends none either: the first look drains the queue before it asks.
    changed = 1;
    watch.state = WatchState::Watching;
}

// Everything the watch told of, taken in: the kept answers go, and the queue is left empty so
// that the next event, being the only one, signals. A watch whose directory went, or that can
// no longer be read, ends: the door then asks every time until it changes directory.
void TakeChanges() {
    changed = 0;  // before the reads: a change during them signals again
    watch.count = 0;
    watch.next = 0;
    bool ended = false;
    for (;;) {
        ssize_t n = read(watch.fd, watch.events, sizeof watch.events);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) break;
        if (n <= 0) {
            ended = true;
            break;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(watch.events + at);
            if ((event->mask & (IN_IGNORED | IN_UNMOUNT)) != 0) ended = true;
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        }
    }
    if (ended) {
        Close();
        watch.state = WatchState::Refused;
    }
}

}  // namespace

void UseDirectoryWatch(int signal) {
    if (signal != watch.signal) ForgetDirectoryWatch();
    watch.signal = signal;
}

bool LookupsKept() {
    if (watch.signal <= 0 || !SysCallsAsTheSystem()) return false;
    if (watch.state == WatchState::Untried) Arm();
    if (watch.state != WatchState::Watching || pthread_equal(watch.thread, pthread_self()) == 0) {
        return false;
    }
    if (changed != 0) TakeChanges();
    return watch.state == WatchState::Watching;
}

const KeptLookup* FindKeptLookup(const char* name, std::size_t n) {
    for (int i = 0; i < watch.count; ++i) {
        const Kept& k = watch.kept[i];
        if (k.length == n && std::memcmp(k.name, name, n) == 0) return &k.answer;
    }
    return nullptr;
}

void KeepLookup(const char* name, std::size_t n, const KeptLookup& answer) {
    if (n >= keptNameCapacity) return;
    int at = watch.next;
    if (watch.count < keptCapacity) {
        at = watch.count++;
    } else {
        watch.next = (watch.next + 1) % keptCapacity;
    }
    Kept& k = watch.kept[at];
    std::memcpy(k.name, name, n);
    k.length = n;
    k.answer = answer;
}

bool OnWatchedDevice(const struct stat& info) {
    return info.st_dev == watch.device;
}

void ForgetDirectoryWatch() {
    Close();
    watch.state = WatchState::Untried;
}

bool NoteDirectoryChange(int fd) {
    if (fd < 0 || fd != watchFd) return false;
    changed = 1;
    return true;
}

void NoteDirectoryDoubt() {
    changed = 1;
}
