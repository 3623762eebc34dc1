// Every system call the machine makes on files and directories goes through this one
// table, so that a test can make the Nth call of a kind fail with an errno of its choosing.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

struct statfs;

enum class SysCall {
    Open,
    Read,
    Write,
    Close,
    Unlink,
    Rename,
    Stat,
    Fstat,
    Seek,
    Fsync,
    Mkdir,
    GetDents,
    Chdir,
    Getcwd,
    Flock,
    Count
};

struct SysCallTable {
    int (*open)(const char* path, int flags, mode_t mode);
    ssize_t (*read)(int fd, void* buffer, size_t count);
    ssize_t (*write)(int fd, const void* buffer, size_t count);
    int (*close)(int fd);
    int (*unlink)(const char* path);
    int (*rename)(const char* from, const char* to);
    int (*stat)(const char* path, struct stat* info);
    // The link itself, not what it names: the path resolver's check that an answer may be kept.
    int (*lstat)(const char* path, struct stat* info);
    int (*fstat)(int fd, struct stat* info);
    off_t (*lseek)(int fd, off_t offset, int whence);
    int (*fsync)(int fd);
    int (*mkdir)(const char* path, mode_t mode);
    ssize_t (*getdents)(int fd, void* buffer, size_t count);
    int (*chdir)(const char* path);
    char* (*getcwd)(char* buffer, size_t size);
    int (*flock)(int fd, int operation);
    // Asked only by the directory watch, whether a directory is one it can trust; a test may
    // answer in its place without the table counting as replaced (SysCallsAsTheSystem).
    int (*statfs)(const char* path, struct statfs* info);
};

// The table in use; the real calls unless a test swapped an entry.
extern SysCallTable sysCalls;

// The Nth call (1 = the next one) of `which` fails with `error`; counting starts now.
void FailSysCall(SysCall which, int nth, int error);
// Forget every planned failure.
void ClearSysCallFaults();

// Whether the file calls answer as the system does: the table is the real one (or the one a
// test declared faithful) and no failure is planned. Answers of the system may be kept only
// then; a test that fakes the files or counts their failures sees every call it expects.
bool SysCallsAsTheSystem();
// The table as it now is answers as the system does (a test's wrapper that only counts calls).
void TrustSysCallTable();

// The calls the machine makes: each consults the plan of failures, then the table.
int SysOpen(const char* path, int flags, mode_t mode = 0);
ssize_t SysRead(int fd, void* buffer, size_t count);
ssize_t SysWrite(int fd, const void* buffer, size_t count);
int SysClose(int fd);
int SysUnlink(const char* path);
int SysRename(const char* from, const char* to);
int SysStat(const char* path, struct stat* info);
int SysFstat(int fd, struct stat* info);
off_t SysSeek(int fd, off_t offset, int whence);
int SysFsync(int fd);
int SysMkdir(const char* path, mode_t mode);
ssize_t SysGetDents(int fd, void* buffer, size_t count);
int SysChdir(const char* path);
// nullptr on failure, as getcwd.
char* SysGetcwd(char* buffer, size_t size);
// An interrupted wait for a lock is made again.
int SysFlock(int fd, int operation);
