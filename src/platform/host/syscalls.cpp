#include "platform/host/syscalls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

int RealOpen(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}
int RealStat(const char* path, struct stat* info) {
    return ::stat(path, info);
}
int RealLstat(const char* path, struct stat* info) {
    return ::lstat(path, info);
}
int RealFstat(int fd, struct stat* info) {
    return ::fstat(fd, info);
}
ssize_t RealGetDents(int fd, void* buffer, size_t count) {
    return ::syscall(SYS_getdents64, fd, buffer, count);
}
int RealStatfs(const char* path, struct statfs* info) {
    return ::statfs(path, info);
}

constexpr SysCallTable realCalls = {
    RealOpen, ::read,  ::write, ::close,      ::unlink, ::rename, RealStat, RealLstat, RealFstat,
    ::lseek,  ::fsync, ::mkdir, RealGetDents, ::chdir,  ::getcwd, ::flock,  RealStatfs};
SysCallTable trustedCalls = realCalls;

// The file calls, every entry before statfs: the table is nothing but pointers, so the bytes
// compare as the entries do.
bool SameFileCalls(const SysCallTable& a, const SysCallTable& b) {
    return std::memcmp(&a, &b, offsetof(SysCallTable, statfs)) == 0;
}

struct FaultPlan {
    int countdown[static_cast<int>(SysCall::Count)] = {};
    int error[static_cast<int>(SysCall::Count)] = {};
};
FaultPlan faults;

// True when this call is the one planned to fail; errno is then set.
bool Fails(SysCall which) {
    int i = static_cast<int>(which);
    if (faults.countdown[i] == 0) return false;
    if (--faults.countdown[i] != 0) return false;
    errno = faults.error[i];
    return true;
}

}  // namespace

SysCallTable sysCalls = realCalls;

void FailSysCall(SysCall which, int nth, int error) {
    faults.countdown[static_cast<int>(which)] = nth;
    faults.error[static_cast<int>(which)] = error;
}

void ClearSysCallFaults() {
    faults = FaultPlan{};
}

bool SysCallsAsTheSystem() {
    for (int countdown : faults.countdown) {
        if (countdown != 0) return false;
    }
    return SameFileCalls(sysCalls, realCalls) || SameFileCalls(sysCalls, trustedCalls);
}

void TrustSysCallTable() {
    trustedCalls = sysCalls;
}

int SysOpen(const char* path, int flags, mode_t mode) {
    if (Fails(SysCall::Open)) return -1;
    int fd;
    do fd = sysCalls.open(path, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

ssize_t SysRead(int fd, void* buffer, size_t count) {
    if (Fails(SysCall::Read)) return -1;
    ssize_t n;
    do n = sysCalls.read(fd, buffer, count);
    while (n < 0 && errno == EINTR);
    return n;
}

ssize_t SysWrite(int fd, const void* buffer, size_t count) {
    if (Fails(SysCall::Write)) return -1;
    ssize_t n;
    do n = sysCalls.write(fd, buffer, count);
    while (n < 0 && errno == EINTR);
    return n;
}

int SysClose(int fd) {
    if (Fails(SysCall::Close)) {
        int saved = errno;
        sysCalls.close(fd);  // the descriptor is gone either way
        errno = saved;
        return -1;
    }
    return sysCalls.close(fd);
}

int SysUnlink(const char* path) {
    return Fails(SysCall::Unlink) ? -1 : sysCalls.unlink(path);
}
int SysRename(const char* from, const char* to) {
    return Fails(SysCall::Rename) ? -1 : sysCalls.rename(from, to);
}
int SysStat(const char* path, struct stat* info) {
    return Fails(SysCall::Stat) ? -1 : sysCalls.stat(path, info);
}
int SysFstat(int fd, struct stat* info) {
    return Fails(SysCall::Fstat) ? -1 : sysCalls.fstat(fd, info);
}
off_t SysSeek(int fd, off_t offset, int whence) {
    return Fails(SysCall::Seek) ? -1 : sysCalls.lseek(fd, offset, whence);
}
int SysFsync(int fd) {
    return Fails(SysCall::Fsync) ? -1 : sysCalls.fsync(fd);
}
int SysMkdir(const char* path, mode_t mode) {
    return Fails(SysCall::Mkdir) ? -1 : sysCalls.mkdir(path, mode);
}
ssize_t SysGetDents(int fd, void* buffer, size_t count) {
    return Fails(SysCall::GetDents) ? -1 : sysCalls.getdents(fd, buffer, count);
}
int SysChdir(const char* path) {
    return Fails(SysCall::Chdir) ? -1 : sysCalls.chdir(path);
}
char* SysGetcwd(char* buffer, size_t size) {
    return Fails(SysCall::Getcwd) ? nullptr : sysCalls.getcwd(buffer, size);
}
int SysFlock(int fd, int operation) {
    if (Fails(SysCall::Flock)) return -1;
    int result;
    do result = sysCalls.flock(fd, operation);
    while (result != 0 && errno == EINTR);
    return result;
}
