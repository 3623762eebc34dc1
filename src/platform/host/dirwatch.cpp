#include "platform/host/dirwatch.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>

#include "platform/host/syscalls.h"

namespace {

// The door looks up fewer names than this in its directory; past it the oldest make room.
constexpr int keptCapacity = 16;

// Every way an answer kept for a name in the directory can stop being true, as the directory's
// notification (dnotify) tells it: its entries made, linked, removed, renamed or moved in or out,
// a file in it written, truncated or given other attributes, and the directory's own
// attributes changed (a search permission gone). Not multi-shot: the first change signals once
// and the notification ends; the next look re-arms it before it asks the system, so a busy
// directory costs one signal per look, not one per write.
constexpr unsigned long notifiedEvents = DN_MODIFY | DN_CREATE | DN_DELETE | DN_RENAME | DN_ATTRIB;

enum class WatchState : uint8_t { Untried, Watching, Refused };

struct Kept {
    char name[keptNameCapacity];
    std::size_t length;
    KeptLookup answer;
};

struct DirWatch {
    int signal = 0;
    WatchState state = WatchState::Untried;
    int fd = -1;  // the directory, opened for its notification
    dev_t device = 0;
    pthread_t thread{};
    int count = 0;
    int next = 0;  // the entry the next answer takes once the table is full
    Kept kept[keptCapacity];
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

// The notification armed, signalling this thread, the one that looks up names: a signal sent to
// the process could be taken on another, and the flag set only after this one looked. Arming
// names the process as the owner; the thread is named after it. A change in between signals the
// process, whose main thread, the only one that arms (Arm), takes it.
bool Notifying(int fd) {
    f_owner_ex self{F_OWNER_TID, gettid()};
    return fcntl(fd, F_NOTIFY, notifiedEvents) == 0 && fcntl(fd, F_SETOWN_EX, &self) == 0;
}

// The watch on the current directory, when its file system tells of every change. Its marks
// hang off the kernel's one notification group for every process, so the door's exit waits for
// no group of its own to be torn down.
void Arm() {
    watch.state = WatchState::Refused;
    struct statfs system {};
    struct stat directory {};
    if (sysCalls.statfs(".", &system) != 0 || !ToldOfEveryChange(system.f_type)) return;
    if (gettid() != getpid()) return;
    int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // Nothing is kept yet, so what changed before the notification was armed needs no signal:
    // the first look asks. Its first signal is this watch's.
    watch.count = 0;
    watch.next = 0;
    changed = 0;
    watchFd = fd;
    if (fstat(fd, &directory) != 0 || fcntl(fd, F_SETSIG, watch.signal) != 0 || !Notifying(fd)) {
        watchFd = -1;
        close(fd);
        return;
    }
    watch.fd = fd;
    watch.device = directory.st_dev;
    watch.thread = pthread_self();
    watch.state = WatchState::Watching;
}

// A change told of, taken in: the kept answers go and the notification is armed again, before
// the look-ups ask the system, so that a change during them signals. A directory removed under
// the door ends its watch: the door then asks every time until it changes directory.
void TakeChanges() {
    changed = 0;  // before the re-arm: a change from now on signals again
    watch.count = 0;
    watch.next = 0;
    struct stat directory {};
    if (fstat(watch.fd, &directory) != 0 || directory.st_nlink == 0 || !Notifying(watch.fd)) {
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
