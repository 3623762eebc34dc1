// The current directory's changes as a signal: the directory's notification (dnotify) signals
// the process as a caller's line does (platform/host/readiness.h), with the directory's
// descriptor in si_fd, and the handler only notes that something changed. Until it does, what
// the door's look-ups of names in that directory answered is kept and given again without a
// system call; any change, or any doubt, drops every kept answer and the next look-up asks the
// system again. A signal reaches the door before its next return from any system call, so a
// file changed before the key that asks for a screen was sent is seen by that screen.
#pragma once

#include <sys/stat.h>

#include <cstddef>

// Names longer than this are always asked for.
constexpr std::size_t keptNameCapacity = 64;

// What a look-up of a name in the current directory answered.
struct KeptLookup {
    char host[keptNameCapacity];  // the name on disk, or as asked when there is none
    bool found;
    struct stat info;  // when found: a regular file, one link, not through a symbolic link
};

// The signal the watch comes as, whose handler calls NoteDirectoryChange: the machine gives its
// readiness signal. 0 (tests without a handler) watches nothing and keeps nothing.
void UseDirectoryWatch(int signal);

// Whether answers may be kept and given now: the watch is in place (made by the first call that
// may make it), this is the thread it signals, the file calls answer as the system does, and
// every change it told of since the last call has been taken in (the kept answers dropped).
bool LookupsKept();
// The kept answer for `name` (n bytes, spelt as the door asked), or nullptr.
const KeptLookup* FindKeptLookup(const char* name, std::size_t n);
// Keeps what the system answered for `name`; the caller checked that it may be kept.
void KeepLookup(const char* name, std::size_t n, const KeptLookup& answer);
// The device of the watched directory: a file on another (mounted over a name) is not kept.
bool OnWatchedDevice(const struct stat& info);
// The current directory is another, or may be (a change of directory, a program that ran):
// every kept answer and the watch go; the next look-up makes a watch on the directory then.
void ForgetDirectoryWatch();

// From the signal's handler: whether `fd` is the watch's, whose change it notes.
// Async-signal-safe.
bool NoteDirectoryChange(int fd);
// A signal was lost (the queue of signals overflowed): as good as a change. Async-signal-safe.
void NoteDirectoryDoubt();
