#include "platform/host/readiness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

namespace {

// The caller's lines and the sysop's terminal.
constexpr int entries = 8;

// What the handler reads and writes: nothing else.
struct Entry {
    volatile sig_atomic_t used;
    volatile sig_atomic_t fd;
    volatile sig_atomic_t ready;
};
Entry table[entries];
int readinessSignal = 0;

bool CanSignal(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return false;
    return S_ISSOCK(info.st_mode) || S_ISFIFO(info.st_mode) || isatty(fd) != 0;
}

int FreeEntry() {
    for (int i = 0; i < entries; ++i) {
        if (table[i].used == 0) return i;
    }
    return -1;
}

}  // namespace

void UseReadinessSignal(int signal) {
    readinessSignal = signal;
}

int ReadinessSignal() {
    return readinessSignal;
}

bool WatchReadiness(int fd, ReadinessWatch& watch) {
    watch = ReadinessWatch{};
    int entry = FreeEntry();
    if (fd < 0 || readinessSignal <= 0 || entry < 0 || !CanSignal(fd)) return false;
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ASYNC) != 0) return false;
    int savedSignal = fcntl(fd, F_GETSIG);
    f_owner_ex owner{};
    if (savedSignal < 0 || fcntl(fd, F_GETOWN_EX, &owner) != 0) return false;
    table[entry].fd = fd;
    table[entry].ready = 1;  // what came before the watch is read at the first look
    table[entry].used = 1;
    // A terminal gives its foreground group the signals when O_ASYNC goes on, before the
    // process can name itself: one that comes in between reaches that group as SIGURG, which a
    // process ignores unless it asked for it, never as a signal that would end it.
    fcntl(fd, F_SETSIG, SIGURG);
    if (fcntl(fd, F_SETFL, flags | O_ASYNC) != 0) {
        fcntl(fd, F_SETSIG, savedSignal);
        table[entry].used = 0;
        return false;
    }
    f_owner_ex self{F_OWNER_PID, getpid()};
    fcntl(fd, F_SETOWN_EX, &self);
    fcntl(fd, F_SETSIG, readinessSignal);
    watch = ReadinessWatch{fd, entry, savedSignal, static_cast<int>(owner.type), owner.pid};
    return true;
}

void EndReadinessWatch(const ReadinessWatch& watch) {
    if (watch.entry < 0) return;
    // Signals off first, so that none reaches the owner given back with this process's signal.
    int flags = fcntl(watch.fd, F_GETFL);
    if (flags >= 0) fcntl(watch.fd, F_SETFL, flags & ~O_ASYNC);
    f_owner_ex owner{static_cast<__pid_type>(watch.savedOwnerType), watch.savedOwner};
    fcntl(watch.fd, F_SETOWN_EX, &owner);
    fcntl(watch.fd, F_SETSIG, watch.savedSignal);
}

void DropReadinessWatch(ReadinessWatch& watch) {
    if (watch.entry >= 0) table[watch.entry].used = 0;
    watch = ReadinessWatch{};
}

bool TakeReadiness(const ReadinessWatch& watch) {
    if (watch.entry < 0) return true;
    Entry& e = table[watch.entry];
    if (e.ready == 0) return false;
    e.ready = 0;  // before the read: bytes that come during it signal again
    return true;
}

void KeepReadiness(const ReadinessWatch& watch) {
    if (watch.entry >= 0) table[watch.entry].ready = 1;
}

bool NoteReadable(int fd) {
    bool known = false;
    for (Entry& e : table) {
        if (e.used != 0 && e.fd == fd) {
            e.ready = 1;
            known = true;
        }
    }
    return known;
}

void NoteAllReadable() {
    for (Entry& e : table) e.ready = 1;
}
