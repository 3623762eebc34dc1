#include "support/memoryfiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>

#include "platform/host/syscalls.h"

namespace {

// A file or directory. Its path is its one link; a node unlinked while open lives on, as a
// Linux file does, until its last descriptor closes.
struct Node {
    bool used = false;
    bool linked = false;
    bool directory = false;
    mode_t mode = 0;
    int openCount = 0;
    uint64_t inode = 0;
    std::size_t size = 0;
    char path[memoryPathCapacity] = {};
    uint8_t data[memoryFileCapacity] = {};
};

struct Descriptor {
    bool used = false;
    int node = -1;
    int access = O_RDONLY;
    bool append = false;
    std::size_t offset = 0;  // for a directory: how many of its entries were given
};

struct MemoryFiles {
    Node nodes[memoryNodeLimit];
    Descriptor descriptors[memoryDescriptorLimit];
    char cwd[memoryPathCapacity] = "/";
    uint64_t nextInode = 1;
    bool on = false;
    SysCallTable real = {};
};
MemoryFiles memory;

int Error(int error) {
    errno = error;
    return -1;
}

// --- paths ---------------------------------------------------------------------------------

// `path` as an absolute path without ".", ".." or doubled separators; `directoryOnly` tells
// whether it ended in a separator. -1 with errno when it is empty or too long.
int Normalise(const char* path, char* out, bool& directoryOnly) {
    if (path == nullptr || *path == '\0') return Error(ENOENT);
    std::size_t used = 0;
    if (*path != '/') {
        used = std::strlen(memory.cwd);
        std::memcpy(out, memory.cwd, used + 1);
        if (used == 1) used = 0;  // "/": components append after it
    }
    directoryOnly = false;
    const char* p = path;
    while (*p != '\0') {
        while (*p == '/') ++p;
        const char* start = p;
        while (*p != '\0' && *p != '/') ++p;
        std::size_t n = static_cast<std::size_t>(p - start);
        if (n == 0) {
            directoryOnly = true;
            break;
        }
        directoryOnly = *p == '/';
        if (n == 1 && start[0] == '.') continue;
        if (n == 2 && start[0] == '.' && start[1] == '.') {
            while (used > 0 && out[used - 1] != '/') --used;
            if (used > 0) --used;
            continue;
        }
        if (n > NAME_MAX || used + 1 + n >= memoryPathCapacity) return Error(ENAMETOOLONG);
        out[used++] = '/';
        std::memcpy(out + used, start, n);
        used += n;
    }
    if (used == 0) out[used++] = '/';
    out[used] = '\0';
    return 0;
}

int Find(const char* absolute) {
    for (int i = 0; i < memoryNodeLimit; ++i) {
        const Node& n = memory.nodes[i];
        if (n.used && n.linked && std::strcmp(n.path, absolute) == 0) return i;
    }
    return -1;
}

// The length of the parent's part of an absolute path ("/" for a name in the root).
std::size_t ParentLength(const char* absolute) {
    const char* slash = std::strrchr(absolute, '/');
    return slash == absolute ? 1 : static_cast<std::size_t>(slash - absolute);
}

// Every directory on the way to `absolute` is there and a directory: else -1 and errno.
int CheckParents(const char* absolute) {
    char prefix[memoryPathCapacity];
    for (std::size_t i = 1; absolute[i] != '\0'; ++i) {
        if (absolute[i] != '/') continue;
        std::memcpy(prefix, absolute, i);
        prefix[i] = '\0';
        int node = Find(prefix);
        if (node < 0) return Error(ENOENT);
        if (!memory.nodes[node].directory) return Error(ENOTDIR);
    }
    return 0;
}

// The node at `path`: its index, or -1 with errno. `absolute` receives the path.
int Lookup(const char* path, char* absolute) {
    bool directoryOnly = false;
    if (Normalise(path, absolute, directoryOnly) != 0 || CheckParents(absolute) != 0) return -1;
    int node = Find(absolute);
    if (node < 0) return Error(ENOENT);
    if (directoryOnly && !memory.nodes[node].directory) return Error(ENOTDIR);
    return node;
}

bool IsChild(const Node& n, const char* directory) {
    std::size_t parent = ParentLength(n.path);
    return n.used && n.linked && std::strcmp(n.path, "/") != 0 &&
           std::strncmp(n.path, directory, parent) == 0 && directory[parent] == '\0';
}

void Release(int node) {
    Node& n = memory.nodes[node];
    if (n.linked || n.openCount > 0) return;
    n.used = false;
    n.size = 0;
}

void Unlink(int node) {
    memory.nodes[node].linked = false;
    memory.nodes[node].path[0] = '\0';
    Release(node);
}

int NewNode(const char* absolute, bool directory, mode_t mode) {
    for (int i = 0; i < memoryNodeLimit; ++i) {
        Node& n = memory.nodes[i];
        if (n.used) continue;
        n.used = true;
        n.linked = true;
        n.directory = directory;
        n.mode = mode & 07777 & ~mode_t{022};
        n.openCount = 0;
        n.inode = memory.nextInode++;
        n.size = 0;
        std::strcpy(n.path, absolute);
        return i;
    }
    return Error(ENOSPC);
}

// A new node at `path`, whose parent must be a directory that is there.
int Create(const char* absolute, bool directory, mode_t mode) {
    if (CheckParents(absolute) != 0) return -1;
    return NewNode(absolute, directory, mode);
}

Descriptor* Open(int fd) {
    int i = fd - memoryDescriptorBase;
    if (i < 0 || i >= memoryDescriptorLimit || !memory.descriptors[i].used) return nullptr;
    return &memory.descriptors[i];
}

bool Ours(int fd) {
    return fd >= memoryDescriptorBase && fd < memoryDescriptorBase + memoryDescriptorLimit;
}

// --- the calls -------------------------------------------------------------------------------

int MemoryOpen(const char* path, int flags, mode_t mode) {
    char absolute[memoryPathCapacity];
    int access = flags & O_ACCMODE;
    bool writes = access != O_RDONLY;
    int node = Lookup(path, absolute);
    if (node < 0) {
        if (errno != ENOENT || (flags & O_CREAT) == 0) return -1;
        bool directoryOnly = false;
        Normalise(path, absolute, directoryOnly);
        if (directoryOnly) return Error(EISDIR);
        node = Create(absolute, false, mode);
        if (node < 0) return -1;
    } else {
        Node& n = memory.nodes[node];
        if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) return Error(EEXIST);
        if (n.directory && writes) return Error(EISDIR);
        if (!n.directory && (flags & O_DIRECTORY) != 0) return Error(ENOTDIR);
        if ((writes && (n.mode & S_IWUSR) == 0) || (access != O_WRONLY && (n.mode & S_IRUSR) == 0))
            return Error(EACCES);
        if (writes && (flags & O_TRUNC) != 0) n.size = 0;
    }
    for (int i = 0; i < memoryDescriptorLimit; ++i) {
        Descriptor& d = memory.descriptors[i];
        if (d.used) continue;
        d = Descriptor{true, node, access, (flags & O_APPEND) != 0, 0};
        ++memory.nodes[node].openCount;
        return memoryDescriptorBase + i;
    }
    Release(node);
    return Error(EMFILE);
}

ssize_t MemoryRead(int fd, void* buffer, size_t count) {
    if (!Ours(fd)) return memory.real.read(fd, buffer, count);
    Descriptor* d = Open(fd);
    if (d == nullptr || d->access == O_WRONLY) return Error(EBADF);
    const Node& n = memory.nodes[d->node];
    if (n.directory) return Error(EISDIR);
    if (d->offset >= n.size) return 0;  // a seek may have gone past the end
    std::size_t left = n.size - d->offset;
    std::size_t taken = left < count ? left : count;
    std::memcpy(buffer, n.data + d->offset, taken);
    d->offset += taken;
    return static_cast<ssize_t>(taken);
}

ssize_t MemoryWrite(int fd, const void* buffer, size_t count) {
    if (!Ours(fd)) return memory.real.write(fd, buffer, count);
    Descriptor* d = Open(fd);
    if (d == nullptr || d->access == O_RDONLY) return Error(EBADF);
    Node& n = memory.nodes[d->node];
    if (d->append) d->offset = n.size;
    if (count == 0) return 0;
    if (d->offset >= memoryFileCapacity) return Error(ENOSPC);
    std::size_t room = memoryFileCapacity - d->offset;
    std::size_t put = count < room ? count : room;
    if (d->offset > n.size) std::memset(n.data + n.size, 0, d->offset - n.size);
    std::memcpy(n.data + d->offset, buffer, put);
    d->offset += put;
    if (d->offset > n.size) n.size = d->offset;
    return static_cast<ssize_t>(put);
}

int MemoryClose(int fd) {
    if (!Ours(fd)) return memory.real.close(fd);
    Descriptor* d = Open(fd);
    if (d == nullptr) return Error(EBADF);
    int node = d->node;
    *d = Descriptor{};
    --memory.nodes[node].openCount;
    Release(node);
    return 0;
}

int MemoryUnlink(const char* path) {
    char absolute[memoryPathCapacity];
    int node = Lookup(path, absolute);
    if (node < 0) return -1;
    if (memory.nodes[node].directory) return Error(EISDIR);
    Unlink(node);
    return 0;
}

bool HasChildren(const char* directory) {
    for (const Node& n : memory.nodes) {
        if (IsChild(n, directory)) return true;
    }
    return false;
}

int MemoryRename(const char* from, const char* to) {
    char source[memoryPathCapacity];
    char target[memoryPathCapacity];
    int moved = Lookup(from, source);
    if (moved < 0) return -1;
    bool directoryOnly = false;
    if (Normalise(to, target, directoryOnly) != 0 || CheckParents(target) != 0) return -1;
    bool directory = memory.nodes[moved].directory;
    if (directoryOnly && !directory) return Error(ENOTDIR);
    std::size_t sourceLength = std::strlen(source);
    if (directory && std::strncmp(target, source, sourceLength) == 0 &&
        target[sourceLength] == '/') {
        return Error(EINVAL);  // into itself
    }
    int replaced = Find(target);
    if (replaced == moved) return 0;
    if (replaced >= 0) {
        const Node& r = memory.nodes[replaced];
        if (r.directory && !directory) return Error(EISDIR);
        if (!r.directory && directory) return Error(ENOTDIR);
        if (r.directory && HasChildren(target)) return Error(ENOTEMPTY);
    }
    std::size_t targetLength = std::strlen(target);
    if (directory) {
        for (const Node& n : memory.nodes) {
            if (n.used && n.linked && std::strncmp(n.path, source, sourceLength) == 0 &&
                n.path[sourceLength] == '/' &&
                targetLength + std::strlen(n.path) - sourceLength >= memoryPathCapacity) {
                return Error(ENAMETOOLONG);
            }
        }
        for (Node& n : memory.nodes) {
            if (!n.used || !n.linked || std::strncmp(n.path, source, sourceLength) != 0 ||
                n.path[sourceLength] != '/') {
                continue;
            }
            char rest[memoryPathCapacity];
            std::strcpy(rest, n.path + sourceLength);
            std::strcpy(n.path, target);
            std::strcat(n.path, rest);
        }
    }
    if (replaced >= 0) Unlink(replaced);
    std::strcpy(memory.nodes[moved].path, target);
    return 0;
}

void Describe(const Node& n, struct stat* info) {
    *info = {};
    info->st_dev = 0x4D46;  // one device for the whole table
    info->st_ino = n.inode;
    info->st_mode = (n.directory ? S_IFDIR : S_IFREG) | n.mode;
    info->st_nlink = n.linked ? 1 : 0;
    info->st_size = static_cast<off_t>(n.size);
    info->st_blksize = 4096;
    info->st_blocks = static_cast<blkcnt_t>((n.size + 511) / 512);
}

int MemoryStat(const char* path, struct stat* info) {
    char absolute[memoryPathCapacity];
    int node = Lookup(path, absolute);
    if (node < 0) return -1;
    Describe(memory.nodes[node], info);
    return 0;
}

// No file in memory is a symbolic link.
int MemoryLstat(const char* path, struct stat* info) {
    return MemoryStat(path, info);
}

int MemoryFstat(int fd, struct stat* info) {
    if (!Ours(fd)) return memory.real.fstat(fd, info);
    Descriptor* d = Open(fd);
    if (d == nullptr) return Error(EBADF);
    Describe(memory.nodes[d->node], info);
    return 0;
}

off_t MemorySeek(int fd, off_t offset, int whence) {
    if (!Ours(fd)) return memory.real.lseek(fd, offset, whence);
    Descriptor* d = Open(fd);
    if (d == nullptr) return Error(EBADF);
    const Node& n = memory.nodes[d->node];
    off_t base = whence == SEEK_SET   ? 0
                 : whence == SEEK_CUR ? static_cast<off_t>(d->offset)
                 : whence == SEEK_END ? static_cast<off_t>(n.size)
                                      : -1;
    if (base < 0 || (offset < 0 && -offset > base)) return Error(EINVAL);
    d->offset = static_cast<std::size_t>(base + offset);
    return static_cast<off_t>(d->offset);
}

int MemoryFsync(int fd) {
    if (!Ours(fd)) return memory.real.fsync(fd);
    return Open(fd) == nullptr ? Error(EBADF) : 0;
}

int MemoryMkdir(const char* path, mode_t mode) {
    char absolute[memoryPathCapacity];
    if (Lookup(path, absolute) >= 0) return Error(EEXIST);
    if (errno != ENOENT) return -1;
    bool directoryOnly = false;
    Normalise(path, absolute, directoryOnly);
    return Create(absolute, true, mode) < 0 ? -1 : 0;
}

// One entry as getdents64 gives it: its size, or 0 when it does not fit in `room`.
std::size_t PutEntry(uint8_t* at, std::size_t room, uint64_t inode, int64_t next,
                     unsigned char type, const char* name) {
    constexpr std::size_t head = offsetof(struct dirent64, d_name);
    std::size_t length = std::strlen(name);
    std::size_t size = (head + length + 1 + 7) & ~std::size_t{7};
    if (size > room) return 0;
    struct dirent64 entry {};
    entry.d_ino = inode;
    entry.d_off = next;
    entry.d_reclen = static_cast<unsigned short>(size);
    entry.d_type = type;
    std::memset(at, 0, size);
    std::memcpy(at, &entry, head);
    std::memcpy(at + head, name, length + 1);  // the NUL too: the rest is zero already
    return size;
}

ssize_t MemoryGetDents(int fd, void* buffer, size_t count) {
    if (!Ours(fd)) return memory.real.getdents(fd, buffer, count);
    Descriptor* d = Open(fd);
    if (d == nullptr) return Error(EBADF);
    const Node& directory = memory.nodes[d->node];
    if (!directory.directory) return Error(ENOTDIR);
    if (!directory.linked) return 0;
    auto* bytes = static_cast<uint8_t*>(buffer);
    std::size_t filled = 0;
    // Entry 0 is ".", 1 is "..", then the children in the table's order.
    std::size_t index = 0;
    auto give = [&](uint64_t inode, unsigned char type, const char* name) {
        if (index++ < d->offset) return true;
        std::size_t size = PutEntry(bytes + filled, count - filled, inode,
                                    static_cast<int64_t>(index), type, name);
        if (size == 0) return false;
        filled += size;
        d->offset = index;
        return true;
    };
    bool room = give(directory.inode, DT_DIR, ".") && give(directory.inode, DT_DIR, "..");
    for (int i = 0; room && i < memoryNodeLimit; ++i) {
        const Node& n = memory.nodes[i];
        if (!IsChild(n, directory.path)) continue;
        room = give(n.inode, n.directory ? DT_DIR : DT_REG, std::strrchr(n.path, '/') + 1);
    }
    if (filled == 0 && !room) return Error(EINVAL);
    return static_cast<ssize_t>(filled);
}

int MemoryChdir(const char* path) {
    char absolute[memoryPathCapacity];
    int node = Lookup(path, absolute);
    if (node < 0) return -1;
    if (!memory.nodes[node].directory) return Error(ENOTDIR);
    std::strcpy(memory.cwd, absolute);
    return 0;
}

char* MemoryGetcwd(char* buffer, size_t size) {
    std::size_t length = std::strlen(memory.cwd);
    if (buffer == nullptr || size <= length) {
        errno = ERANGE;
        return nullptr;
    }
    std::memcpy(buffer, memory.cwd, length + 1);
    return buffer;
}

// One process uses the table: a lock is always free.
int MemoryFlock(int fd, int operation) {
    if (!Ours(fd)) return memory.real.flock(fd, operation);
    return Open(fd) == nullptr ? Error(EBADF) : 0;
}

// Files in memory lie on no file system whose changes anything could watch.
int MemoryStatfs(const char*, struct statfs*) {
    return Error(ENOSYS);
}

}  // namespace

void UseMemoryFiles() {
    if (!memory.on) memory.real = sysCalls;
    memory.on = true;
    ClearMemoryFiles();
    sysCalls = SysCallTable{MemoryOpen,   MemoryRead,  MemoryWrite,    MemoryClose, MemoryUnlink,
                            MemoryRename, MemoryStat,  MemoryLstat,    MemoryFstat, MemorySeek,
                            MemoryFsync,  MemoryMkdir, MemoryGetDents, MemoryChdir, MemoryGetcwd,
                            MemoryFlock,  MemoryStatfs};
}

void UseRealFiles() {
    if (!memory.on) return;
    ClearMemoryFiles();
    sysCalls = memory.real;
    memory.on = false;
}

void ClearMemoryFiles() {
    for (Node& n : memory.nodes) {
        n.used = false;
        n.linked = false;
        n.size = 0;
        n.openCount = 0;
    }
    for (Descriptor& d : memory.descriptors) d = Descriptor{};
    std::strcpy(memory.cwd, "/");
    NewNode("/", true, 0755);
}

bool PutMemoryFile(const char* path, const void* bytes, std::size_t size) {
    if (size > memoryFileCapacity) return false;
    char absolute[memoryPathCapacity];
    int node = Lookup(path, absolute);
    if (node < 0) {
        bool directoryOnly = false;
        if (errno != ENOENT || Normalise(path, absolute, directoryOnly) != 0 || directoryOnly)
            return false;
        node = Create(absolute, false, 0644);
        if (node < 0) return false;
    }
    Node& n = memory.nodes[node];
    if (n.directory) return false;
    if (size > 0) std::memcpy(n.data, bytes, size);
    n.size = size;
    return true;
}

const uint8_t* MemoryFile(const char* path, std::size_t& size) {
    char absolute[memoryPathCapacity];
    int node = Lookup(path, absolute);
    if (node < 0 || memory.nodes[node].directory) return nullptr;
    size = memory.nodes[node].size;
    return memory.nodes[node].data;
}
