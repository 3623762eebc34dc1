#include "platform/dos.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/child.h"
#include "platform/host/dirwatch.h"
#include "platform/host/syscalls.h"
#include "platform/machine.h"
#include "platform/model/clock.h"

namespace {

// Directories are read with getdents64 into the module's own buffer, not through
// opendir and readdir: opendir takes its DIR from the heap, which the door never touches
// after start-up, and each entry's offset lets FindNext go on where the search stopped with
// one lseek, so no directory stays open between the door's calls.
//
// One directory entry as getdents64 returns it.
struct DirEntry64 {
    uint64_t inode;
    int64_t nextOffset;
    unsigned short recordLength;
    unsigned char type;
    char name[1];
};

struct DosState {
    alignas(8) char entries[8192] = {};
    char scratch[hostPathCapacity] = {};
    char cwd[hostPathCapacity] = {};
};
DosState dos;

// FindNext after a search that had only one answer to give.
constexpr uint64_t searchDone = ~uint64_t{0};

// A drive letter and its colon at the front of a DOS path: 2, else 0. The one drive is C:,
// so any letter names the current one.
std::size_t DriveLength(const Text& dosPath) {
    const char* p = dosPath.data;
    bool drive =
        dosPath.length >= 2 && p[1] == ':' && UpperChar(p[0]) >= 'A' && UpperChar(p[0]) <= 'Z';
    return drive ? 2 : 0;
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

bool SameName(const char* a, const char* b, std::size_t bLength) {
    std::size_t i = 0;
    for (; i < bLength; ++i) {
        if (a[i] == '\0' || UpperChar(a[i]) != UpperChar(b[i])) return false;
    }
    return a[i] == '\0';
}

// Walks the entries of `directory` from `offset`; calls `visit` for each until it returns
// true. Returns the offset after the entry visit accepted, or -1 when none was; `whole` tells
// whether every entry was seen (none was accepted and nothing failed).
template <typename Visit>
int64_t ScanDirectory(const char* directory, int64_t offset, Visit visit, bool* whole = nullptr) {
    if (whole != nullptr) *whole = false;
    // Directory scans go straight to the table: they are the machine's own look-ups, not
    // the door's file operations, and a test's planned failures must not land on them.
    int fd = sysCalls.open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (offset != 0 && sysCalls.lseek(fd, offset, SEEK_SET) < 0) {
        sysCalls.close(fd);
        return -1;
    }
    int64_t found = -1;
    for (;;) {
        ssize_t n = sysCalls.getdents(fd, dos.entries, sizeof dos.entries);
        if (n == 0 && whole != nullptr) *whole = true;
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            auto* entry = reinterpret_cast<DirEntry64*>(dos.entries + at);
            at += entry->recordLength;
            if (visit(entry->name)) {
                found = entry->nextOffset;
                break;
            }
        }
        if (found >= 0) break;
    }
    sysCalls.close(fd);
    return found;
}

// Appends `name` (n bytes) to the host path `out` of length `used`, with a "/" between.
std::size_t AppendComponent(char* out, std::size_t used, const char* name, std::size_t n) {
    if (used > 0 && out[used - 1] != '/' && used < hostPathCapacity - 1) out[used++] = '/';
    if (used + n >= hostPathCapacity) n = hostPathCapacity - 1 - used;
    std::memcpy(out + used, name, n);
    used += n;
    out[used] = '\0';
    return used;
}

// Does `name` match the DOS pattern (* and ?, without regard to case)?
bool Matches(const char* pattern, const char* name) {
    if (std::strcmp(pattern, "*.*") == 0) return true;  // DOS: every name, dot or none
    if (*pattern == '\0') return *name == '\0';
    if (*pattern == '*') {
        for (const char* rest = name;; ++rest) {
            if (Matches(pattern + 1, rest)) return true;
            if (*rest == '\0') return false;
        }
    }
    if (*name == '\0') return false;
    if (*pattern != '?' && UpperChar(*pattern) != UpperChar(*name)) return false;
    return Matches(pattern + 1, name + 1);
}

uint8_t Attributes(const struct stat& info, const char* name) {
    uint8_t attr = S_ISDIR(info.st_mode) ? faDirectory : faArchive;
    if ((info.st_mode & S_IWUSR) == 0) attr |= faReadOnly;
    if (name[0] == '.') attr |= faHidden;
    return attr;
}

// The entry `name`, whose status is `info`, answers the search unless it has a hidden,
// system or directory bit that the mask lacks; then `found` describes it.
bool Answer(SearchRec& found, const char* name, const struct stat& info) {
    uint8_t attr = Attributes(info, name);
    if ((attr & (faHidden | faSysFile | faDirectory) & ~found.mask) != 0) return false;
    found.attr = attr;
    found.size = static_cast<uint32_t>(info.st_size);
    found.name = MakeText(name);
    return true;
}

int Search(SearchRec& found) {
    int64_t next = ScanDirectory(
        found.directory, static_cast<int64_t>(found.nextOffset), [&](const char* name) {
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
            if (!Matches(found.pattern, name)) return false;
            std::size_t used = std::strlen(found.directory);
            std::memcpy(dos.scratch, found.directory, used + 1);
            AppendComponent(dos.scratch, used, name, std::strlen(name));
            struct stat info {};
            return SysStat(dos.scratch, &info) == 0 && Answer(found, name, info);
        });
    if (next < 0) return dosNoMoreFiles;
    found.nextOffset = static_cast<uint64_t>(next);
    return dosOk;
}

int Fail() {
    return DosErrorFromErrno(errno);
}

FileFailure lastFailure;
bool lastOpenNotRegular = false;  // the last open turned a name away for being no regular file

// The operation's result, noted when it is a failure.
int Noted(FileAction action, const Text& name, int error) {
    if (error != dosOk) NoteFileFailure(action, name, error);
    return error;
}

// DOS tells a missing directory (3) from a missing file (2); Linux says ENOENT to both.
bool ParentExists(const char* host) {
    const char* slash = std::strrchr(host, '/');
    if (slash == nullptr) return true;
    char parent[hostPathCapacity];
    std::size_t n = slash == host ? 1 : static_cast<std::size_t>(slash - host);
    std::memcpy(parent, host, n);
    parent[n] = '\0';
    struct stat info {};
    return sysCalls.stat(parent, &info) == 0;
}

bool ResolveHostPath(const Text& dosPath, char* out, struct stat& last);

// The door's files are regular files, and nothing else is opened as one: a FIFO would wait at
// the open for a writer (or at a read for bytes), a device such as /dev/zero reads without
// end, a directory is no file to DOS. Each is access denied, as DOS answered an open of a
// device or directory as a file, and the report of the failure says so.
int Refuse() {
    lastOpenNotRegular = true;
    return dosAccessDenied;
}

// `info` gets the open file's status when `seen` is given; *seen tells whether it could.
// The status the path's look-up found turns away what is no regular file before the open, so
// that no device is opened at all; the open never waits (O_NONBLOCK, which regular files
// ignore), and the opened descriptor's own status turns away what took the name meanwhile.
int OpenWith(DosFile& file, const Text& path, int flags, uint16_t recordSize,
             struct stat* status = nullptr, bool* seen = nullptr) {
    file.name = path;
    lastOpenNotRegular = false;
    char host[hostPathCapacity];
    struct stat found {};
    if (ResolveHostPath(path, host, found) && !S_ISREG(found.st_mode)) return Refuse();
    int fd = SysOpen(host, flags | O_NONBLOCK, 0666);
    if (fd < 0) return errno == ENOENT && !ParentExists(host) ? dosPathNotFound : Fail();
    struct stat own {};
    struct stat& info = status != nullptr ? *status : own;
    bool looked = SysFstat(fd, &info) == 0;
    if (seen != nullptr) *seen = looked;
    if (looked && !S_ISREG(info.st_mode)) {
        SysClose(fd);
        return Refuse();
    }
    file.handle = fd;
    file.recordSize = recordSize == 0 ? 1 : recordSize;
    return dosOk;
}

}  // namespace

int DosErrorFromErrno(int error) {
    switch (error) {
        case 0:
            return dosOk;
        case ENOENT:
            return dosFileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return dosPathNotFound;
        case EMFILE:
        case ENFILE:
            return dosTooManyFiles;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS:
        case ETXTBSY:
        case EEXIST:
        case EBUSY:
            return dosAccessDenied;
        case EBADF:
            return dosInvalidHandle;
        case ENOMEM:
            return dosNotEnoughMemory;
        case EXDEV:
            return dosNotSameDevice;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return ioDiskWrite;
        case EIO:
            return ioHardwareFailure;
        default:
            return dosAccessDenied;
    }
}

namespace {

// HostPath, telling whether the whole path exists; `last` then holds its status, so a
// caller that needs it makes no second stat. `absent` (when given) tells whether the last
// component was looked for under its exact name, found missing, and matched by no entry in
// any case.
bool Resolve(const Text& dosPath, char* out, struct stat& last, bool* absent) {
    if (absent != nullptr) *absent = false;
    bool looked = false;  // `last` holds the status of `out` as it now stands
    std::size_t i = DriveLength(dosPath);
    std::size_t length = dosPath.length;
    const char* p = dosPath.data;
    std::size_t used = 0;
    out[0] = '\0';
    if (i < length && IsSeparator(p[i])) {
        out[used++] = '/';
        out[used] = '\0';
    }
    bool resolving = true;  // once a component is missing, the rest cannot exist either
    while (i < length) {
        while (i < length && IsSeparator(p[i])) ++i;
        std::size_t start = i;
        while (i < length && !IsSeparator(p[i])) ++i;
        std::size_t n = i - start;
        if (n == 0) break;
        std::size_t before = used;
        used = AppendComponent(out, used, p + start, n);
        looked = false;
        if (!resolving) continue;
        if (sysCalls.stat(out, &last) == 0) {
            looked = true;
            continue;
        }
        // Missing under its exact name: look for it in any case.
        char directory[hostPathCapacity];
        if (before == 0) {
            std::strcpy(directory, ".");
        } else {
            std::memcpy(directory, out, before);
            directory[before] = '\0';
        }
        bool missing = errno == ENOENT;
        const char* wanted = p + start;
        char match[256] = {};
        bool whole = false;
        ScanDirectory(
            directory, 0,
            [&](const char* name) {
                if (!SameName(name, wanted, n)) return false;
                std::strncpy(match, name, sizeof match - 1);
                return true;
            },
            &whole);
        if (absent != nullptr) *absent = missing && whole && match[0] == '\0';
        if (match[0] != '\0') {
            used = AppendComponent(out, before, match, std::strlen(match));
            looked = sysCalls.stat(out, &last) == 0;
            resolving = looked;
        } else {
            resolving = false;
        }
    }
    if (used == 0) std::strcpy(out, ".");
    if (!resolving) return false;
    return looked || sysCalls.stat(out, &last) == 0;
}

// A name in the current directory (no separator, a drive letter at most) short enough to keep;
// `name` is what of it is looked for on disk.
bool KeepableName(const Text& dosPath, const char*& name, std::size_t& n) {
    std::size_t i = DriveLength(dosPath);
    name = dosPath.data + i;
    n = dosPath.length - i;
    if (n == 0 || dosPath.length >= keptNameCapacity) return false;
    for (std::size_t k = 0; k < n; ++k) {
        if (IsSeparator(name[k]) || name[k] == '\0') return false;
    }
    return true;
}

// Whether the system's answer stays true until the directory's watch tells of a change: a
// regular file named in it with no other link (a write through another name would be told to
// another directory's watch), not reached through a symbolic link (whose target may change
// anywhere) nor mounted over the name; or a name that no entry has in any case. A file found
// under another case counts only when no entry has the name as asked, not even a dangling link.
bool Lasting(const char* asked, const char* host, bool found, bool absent,
             const struct stat& info) {
    if (!found) return absent;
    if (!S_ISREG(info.st_mode) || info.st_nlink != 1 || !OnWatchedDevice(info)) return false;
    struct stat own {};
    if (sysCalls.lstat(host, &own) != 0 || !S_ISREG(own.st_mode) || own.st_ino != info.st_ino) {
        return false;
    }
    return std::strcmp(asked, host) == 0 || (sysCalls.lstat(asked, &own) != 0 && errno == ENOENT);
}

bool ResolveHostPath(const Text& dosPath, char* out, struct stat& last) {
    const char* name = nullptr;
    std::size_t n = 0;
    if (!KeepableName(dosPath, name, n) || !LookupsKept()) {
        return Resolve(dosPath, out, last, nullptr);
    }
    // Kept under the door's spelling, drive letter and all: "C:X" and "X" are two entries.
    if (const KeptLookup* kept = FindKeptLookup(dosPath.data, dosPath.length)) {
        std::memcpy(out, kept->host, std::strlen(kept->host) + 1);
        if (kept->found) last = kept->info;
        return kept->found;
    }
    bool absent = false;
    bool found = Resolve(dosPath, out, last, &absent);
    char asked[keptNameCapacity];
    std::memcpy(asked, name, n);
    asked[n] = '\0';
    if (std::strlen(out) < keptNameCapacity && Lasting(asked, out, found, absent, last)) {
        KeptLookup answer{};
        std::memcpy(answer.host, out, std::strlen(out) + 1);
        answer.found = found;
        if (found) answer.info = last;
        KeepLookup(dosPath.data, dosPath.length, answer);
    }
    return found;
}

}  // namespace

void HostPath(const Text& dosPath, char* out) {
    struct stat ignored {};
    ResolveHostPath(dosPath, out, ignored);
}

int FileOpen(DosFile& file, const Text& path, FileMode mode, uint16_t recordSize) {
    int flags = mode == FileMode::Read ? O_RDONLY : mode == FileMode::Write ? O_WRONLY : O_RDWR;
    return Noted(FileAction::Opening, path, OpenWith(file, path, flags, recordSize));
}

int FileCreate(DosFile& file, const Text& path, uint16_t recordSize) {
    return Noted(FileAction::Creating, path,
                 OpenWith(file, path, O_WRONLY | O_CREAT | O_TRUNC, recordSize));
}

int FileCreateNew(DosFile& file, const Text& path, uint16_t recordSize) {
    return Noted(FileAction::Creating, path,
                 OpenWith(file, path, O_WRONLY | O_CREAT | O_EXCL, recordSize));
}

int FileAppend(DosFile& file, const Text& path) {
    return Noted(FileAction::Appending, path, OpenWith(file, path, O_WRONLY | O_APPEND, 1));
}

int FileAppendCreating(DosFile& file, const Text& path) {
    return Noted(FileAction::Appending, path,
                 OpenWith(file, path, O_WRONLY | O_APPEND | O_CREAT, 1));
}

int FileReadSome(DosFile& file, void* buffer, std::size_t count, std::size_t& got) {
    got = 0;
    if (file.handle < 0) return ioFileNotOpen;
    auto* bytes = static_cast<uint8_t*>(buffer);
    while (got < count) {
        ssize_t n = SysRead(file.handle, bytes + got, count - got);
        if (n < 0) return Noted(FileAction::Reading, file.name, Fail());
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return dosOk;
}

int FileRead(DosFile& file, void* buffer, std::size_t count) {
    std::size_t got = 0;
    int error = FileReadSome(file, buffer, count, got);
    if (error != dosOk) return error;
    return got == count ? dosOk : Noted(FileAction::Reading, file.name, ioDiskRead);
}

int FileWrite(DosFile& file, const void* buffer, std::size_t count) {
    if (file.handle < 0) return ioFileNotOpen;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = SysWrite(file.handle, bytes + done, count - done);
        if (n < 0) return Noted(FileAction::Writing, file.name, Fail());
        if (n == 0) return Noted(FileAction::Writing, file.name, ioDiskWrite);
        done += static_cast<std::size_t>(n);
    }
    return dosOk;
}

int FileSeekRecord(DosFile& file, uint32_t record) {
    if (file.handle < 0) return ioFileNotOpen;
    off_t at = static_cast<off_t>(record) * file.recordSize;
    return SysSeek(file.handle, at, SEEK_SET) < 0 ? Noted(FileAction::Seeking, file.name, Fail())
                                                  : dosOk;
}

int FileSizeRecords(DosFile& file, uint32_t& records) {
    if (file.handle < 0) return ioFileNotOpen;
    struct stat info {};
    if (SysFstat(file.handle, &info) != 0) return Noted(FileAction::Sizing, file.name, Fail());
    records = static_cast<uint32_t>(info.st_size / file.recordSize);
    return dosOk;
}

int FileFlush(DosFile& file) {
    if (file.handle < 0) return ioFileNotOpen;
    return SysFsync(file.handle) != 0 ? Noted(FileAction::Flushing, file.name, Fail()) : dosOk;
}

int FileClose(DosFile& file) {
    if (file.handle < 0) return ioFileNotOpen;
    int fd = file.handle;
    file.handle = -1;
    return SysClose(fd) != 0 ? Noted(FileAction::Closing, file.name, Fail()) : dosOk;
}

namespace {

// A time this close to the present may still be shared by a write that comes next. Two
// seconds covers the coarsest clock a file system keeps (FAT's).
constexpr int64_t unsettledSeconds = 2;

bool Settled(const struct timespec& time, const struct timespec& now) {
    return now.tv_sec - time.tv_sec > unsettledSeconds;
}

int Stamp(const struct stat& info, FileStamp& stamp) {
    if (!S_ISREG(info.st_mode)) return dosAccessDenied;
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    stamp.modified[0] = info.st_mtim.tv_sec;
    stamp.modified[1] = info.st_mtim.tv_nsec;
    stamp.changed[0] = info.st_ctim.tv_sec;
    stamp.changed[1] = info.st_ctim.tv_nsec;
    stamp.settled = Settled(info.st_mtim, now);
    return dosOk;
}

}  // namespace

bool SameVersion(const FileStamp& a, const FileStamp& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified[0] == b.modified[0] && a.modified[1] == b.modified[1] &&
           a.changed[0] == b.changed[0] && a.changed[1] == b.changed[1];
}

int StampOfPath(const Text& path, FileStamp& stamp) {
    char host[hostPathCapacity];
    struct stat info {};
    if (!ResolveHostPath(path, host, info)) return dosFileNotFound;
    return Stamp(info, stamp);
}

int FileOpenStamped(DosFile& file, const Text& path, FileStamp& stamp, int& stamped) {
    struct stat info {};
    bool seen = false;
    int error = OpenWith(file, path, O_RDONLY, 1, &info, &seen);
    if (error != dosOk) return Noted(FileAction::Opening, path, error);
    stamped = seen ? Stamp(info, stamp) : Fail();
    return dosOk;
}

int StampOfFile(const DosFile& file, FileStamp& stamp) {
    if (file.handle < 0) return ioFileNotOpen;
    struct stat info {};
    if (SysFstat(file.handle, &info) != 0) return Fail();
    return Stamp(info, stamp);
}

int FileDelete(const Text& path) {
    char host[hostPathCapacity];
    HostPath(path, host);
    return SysUnlink(host) != 0 ? Noted(FileAction::Deleting, path, Fail()) : dosOk;
}

int FileRename(const Text& from, const Text& to) {
    char hostFrom[hostPathCapacity];
    char hostTo[hostPathCapacity];
    HostPath(from, hostFrom);
    HostPath(to, hostTo);
    if (SysRename(hostFrom, hostTo) == 0) return dosOk;
    int error = NoteFileFailure(FileAction::Renaming, from, Fail());
    lastFailure.newName = to;
    return error;
}

int SyncDirectoryOf(const Text& path) {
    char host[hostPathCapacity];
    HostPath(path, host);
    char* slash = std::strrchr(host, '/');
    if (slash == nullptr) {
        std::strcpy(host, ".");
    } else {
        slash[slash == host ? 1 : 0] = '\0';
    }
    int fd = SysOpen(host, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return Fail();
    int synced = SysFsync(fd);
    // Some file systems (network and FUSE ones among them) keep no directory to sync.
    int error = synced == 0 || errno == EINVAL || errno == ENOTSUP ? dosOk : Fail();
    int closed = SysClose(fd);
    if (error == dosOk && closed != 0) error = Fail();
    return Noted(FileAction::Syncing, path, error);
}

int DirectoryCreate(const Text& path) {
    char host[hostPathCapacity];
    HostPath(path, host);
    if (SysMkdir(host, 0755) == 0) return dosOk;
    if (errno == EEXIST) {
        struct stat info {};
        if (SysStat(host, &info) == 0 && S_ISDIR(info.st_mode)) return dosOk;
        errno = EEXIST;
    }
    return Noted(FileAction::Creating, path, Fail());
}

bool HostFullPath(const Text& path, Text& full) {
    char host[hostPathCapacity];
    HostPath(path, host);
    full = Text{};
    std::size_t length = std::strlen(host);
    if (host[0] != '/') {
        if (SysGetcwd(dos.scratch, sizeof dos.scratch) == nullptr) return false;
        std::size_t base = std::strlen(dos.scratch);
        if (base + 1 + length > textCapacity) return false;
        Append(full, std::string_view(dos.scratch, base));
        if (base == 0 || dos.scratch[base - 1] != '/') Append(full, '/');
    } else if (length > textCapacity) {
        return false;
    }
    Append(full, std::string_view(host, length));
    return true;
}

// A name without wildcards: the path lookup (exact, then without regard to case) finds it
// with a stat or two, where a walk through the directory would read every entry. The
// optional files are looked for this way on every pass of the wall and every text shown.
int FindExactly(const Text& pattern, SearchRec& found) {
    char host[hostPathCapacity];
    struct stat info {};
    found.nextOffset = searchDone;
    if (!ResolveHostPath(pattern, host, info)) return dosFileNotFound;
    const char* slash = std::strrchr(host, '/');
    const char* name = slash == nullptr ? host : slash + 1;
    return Answer(found, name, info) ? dosOk : dosFileNotFound;
}

int FindFirst(const Text& pattern, uint8_t mask, SearchRec& found) {
    // Split into the directory and the last component, which may hold wildcards.
    std::size_t cut = pattern.length;
    while (cut > 0 && !IsSeparator(pattern[cut - 1]) && pattern[cut - 1] != ':') --cut;
    std::size_t nameLength = pattern.length - cut;
    if (nameLength == 0 || nameLength >= sizeof found.pattern) return dosFileNotFound;
    // Field by field: the record's directory is 4 kB that only a search by pattern writes.
    found.attr = 0;
    found.size = 0;
    found.name = Text{};
    found.directory[0] = '\0';
    std::memset(found.pattern, 0, sizeof found.pattern);
    std::memcpy(found.pattern, pattern.data + cut, nameLength);
    found.mask = mask;
    found.nextOffset = 0;
    bool wildcards = std::strpbrk(found.pattern, "*?") != nullptr;
    // A name found whole lies in a directory that exists: the directory is looked at only
    // to tell a missing one (3) from a missing file (2).
    if (!wildcards && FindExactly(pattern, found) == dosOk) return dosOk;
    Text directory = LeftPart(pattern, cut);
    if (directory.Empty()) {
        // The current directory answers a stat even once removed: nothing to look up.
        std::strcpy(found.directory, ".");
    } else {
        struct stat info {};
        if (!ResolveHostPath(directory, found.directory, info) || !S_ISDIR(info.st_mode)) {
            return dosPathNotFound;
        }
    }
    if (!wildcards) return dosFileNotFound;
    int error = Search(found);
    return error == dosNoMoreFiles ? dosFileNotFound : error;
}

int FindNext(SearchRec& found) {
    if (found.nextOffset == searchDone) return dosNoMoreFiles;
    return Search(found);
}

uint8_t CurrentDrive() {
    return 2;
}

void SelectDrive(uint8_t) {}

Text CurrentDirectory() {
    Text t = MakeText("C:");
    if (SysGetcwd(dos.cwd, sizeof dos.cwd) == nullptr) return MakeText("C:\\");
    for (const char* c = dos.cwd; *c != '\0'; ++c) Append(t, *c == '/' ? '\\' : *c);
    return t;
}

int ChangeDirectory(const Text& path) {
    char host[hostPathCapacity];
    HostPath(path, host);
    ForgetDirectoryWatch();  // the answers kept are for the directory left
    return SysChdir(host) != 0 ? Fail() : dosOk;
}

Text GetEnvironment(std::string_view name) {
    char key[64] = {};
    if (name.size() >= sizeof key) return Text{};
    std::memcpy(key, name.data(), name.size());
    const char* value = std::getenv(key);
    if ((value == nullptr || *value == '\0') && name == "COMSPEC") {
        value = std::getenv("SHELL");
        if (value == nullptr || *value == '\0') value = "/bin/sh";
    }
    return value == nullptr ? Text{} : MakeText(value);
}

bool ExecProgram(const Text& path) {
    if (path.Empty()) return false;
    char host[hostPathCapacity];
    HostPath(path, host);
    bool ran = MachineRunProgram(host);
    // The door comes back from a program as from a change of directory: whatever the program
    // did there, the next look-ups ask.
    ForgetDirectoryWatch();
    return ran;
}

int FileLock(DosFile& file, uint32_t waitMs) {
    if (file.handle < 0) return ioFileNotOpen;
    int64_t until = ClockNow() + static_cast<int64_t>(waitMs) * 1000;
    if (MachineWaitForLock(file.handle, until) == 0) return dosOk;
    return errno == EWOULDBLOCK ? dosLockViolation : Noted(FileAction::Locking, file.name, Fail());
}

int FileUnlock(DosFile& file) {
    if (file.handle < 0) return ioFileNotOpen;
    return SysFlock(file.handle, LOCK_UN) != 0 ? Noted(FileAction::Unlocking, file.name, Fail())
                                               : dosOk;
}

const FileFailure& LastFileFailure() {
    return lastFailure;
}

int NoteFileFailure(FileAction action, const Text& name, int error) {
    lastFailure.action = action;
    lastFailure.error = error;
    lastFailure.name = name;
    lastFailure.newName = Text{};
    bool opening = action == FileAction::Opening || action == FileAction::Creating ||
                   action == FileAction::Appending;
    lastFailure.notRegular = opening && lastOpenNotRegular;
    return error;
}

Text FileFailureText(int error) {
    constexpr const char* words[] = {
        "",
        "opening",
        "creating",
        "appending to",
        "reading",
        "writing",
        "seeking in",
        "reading the size of",
        "flushing",
        "closing",
        "deleting",
        "renaming",
        "syncing the directory of",
        "locking",
        "unlocking",
        "reading a number from",
    };
    const FileFailure& f = lastFailure;
    if (f.action == FileAction::None || f.error != error) return Text{};
    Text text = MakeText(words[static_cast<std::size_t>(f.action)]);
    Append(text, ' ');
    Append(text, f.name);
    if (f.action == FileAction::Renaming) {
        Append(text, " to ");
        Append(text, f.newName);
    }
    if (f.notRegular) Append(text, ", which is not a regular file");
    return text;
}

void ForgetFileFailure() {
    lastFailure = FileFailure{};
}
