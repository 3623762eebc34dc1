// DOS files, paths, directory search, drive and directory, and the environment.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/text.h"

// --- DOS error numbers -------------------------------------------------------
constexpr int dosOk = 0;
constexpr int dosFileNotFound = 2;
constexpr int dosPathNotFound = 3;
constexpr int dosTooManyFiles = 4;
constexpr int dosAccessDenied = 5;
constexpr int dosInvalidHandle = 6;
constexpr int dosNotEnoughMemory = 8;
constexpr int dosNotSameDevice = 17;
constexpr int dosNoMoreFiles = 18;
constexpr int dosLockViolation = 33;
constexpr int ioDiskRead = 100;  // also: reading past the end of a file of records
constexpr int ioDiskWrite = 101;
constexpr int ioFileNotOpen = 103;
constexpr int ioInvalidNumber = 106;
constexpr int ioHardwareFailure = 162;

// The one table from errno to DOS error numbers.
int DosErrorFromErrno(int error);

// --- paths ----------------------------------------------------------------------
// A DOS path on Linux: "\" and "/" separate, a drive letter is dropped, a leading
// separator starts at the root, and a component missing under its exact name is matched
// case-insensitively (a BBS writes DOOR.SYS, the door opens door.sys). A name found in
// neither spelling keeps the door's spelling, so a new file takes the name as written.
// The result lives in `out` (PATH_MAX bytes) and is always terminated.
constexpr std::size_t hostPathCapacity = 4096;
void HostPath(const Text& dosPath, char* out);

// --- files ------------------------------------------------------------------------
enum class FileMode : uint8_t { Read, Write, ReadWrite };

struct DosFile {
    int handle = -1;
    uint16_t recordSize = 1;
    Text name;  // as the door named it when it opened the file, for the report of a failure
};

// --- what failed --------------------------------------------------------------------------
// The last file operation that failed, so that the report of a fatal file error can say which
// file and what was done to it.
enum class FileAction : uint8_t {
    None,
    Opening,
    Creating,
    Appending,
    Reading,
    Writing,
    Seeking,
    Sizing,
    Flushing,
    Closing,
    Deleting,
    Renaming,
    Syncing,
    Locking,
    Unlocking,
    ReadingNumber,
};
struct FileFailure {
    FileAction action = FileAction::None;
    int error = 0;  // the DOS error number it gave
    Text name;
    Text newName;             // Renaming: the name it was to take
    bool notRegular = false;  // an open turned away a FIFO, a device or a directory
};
const FileFailure& LastFileFailure();
// Notes a failure the door found itself (a number field that is not one, a lock waited for in
// vain); the file operations note theirs. Returns `error`.
int NoteFileFailure(FileAction action, const Text& name, int error);
// "reading VNTREL.DAT", "renaming VNTREL.NEW to VNTREL.DAT": what failed, when it gave
// `error`; empty when the last failure noted was another.
Text FileFailureText(int error);
void ForgetFileFailure();

// Each returns 0 or a DOS error number; nothing is reported or ended here. Only a regular file
// opens, and no open waits: a FIFO, a device or a directory in the name's place is access
// denied (5), before anything is read from it.
int FileOpen(DosFile& file, const Text& path, FileMode mode, uint16_t recordSize = 1);
int FileCreate(DosFile& file, const Text& path, uint16_t recordSize = 1);
// DOS's "create new file": fails with access denied when the name is taken (by a file, a
// directory or a link, which is never followed).
int FileCreateNew(DosFile& file, const Text& path, uint16_t recordSize = 1);
int FileAppend(DosFile& file, const Text& path);
// Appends, creating the file when it is missing and never emptying one that is there: two
// nodes that both found no file keep both their lines.
int FileAppendCreating(DosFile& file, const Text& path);
// Reads exactly `count` bytes; fewer (the end of the file) is error 100.
int FileRead(DosFile& file, void* buffer, std::size_t count);
// Reads up to `count` bytes; `got` tells how many (0 at the end).
int FileReadSome(DosFile& file, void* buffer, std::size_t count, std::size_t& got);
int FileWrite(DosFile& file, const void* buffer, std::size_t count);
int FileSeekRecord(DosFile& file, uint32_t record);
int FileSizeRecords(DosFile& file, uint32_t& records);
int FileFlush(DosFile& file);
int FileClose(DosFile& file);
int FileDelete(const Text& path);
int FileRename(const Text& from, const Text& to);
// The directory that holds `path` written to disk, so that a rename or a delete in it
// survives a power loss. A file system that cannot sync a directory counts as done.
int SyncDirectoryOf(const Text& path);
// DOS's "make directory", where a directory already there by that name counts as made.
int DirectoryCreate(const Text& path);
// The host's absolute path of `path` (resolved as FileOpen resolves it, from the current
// directory when relative): what a program that is not the door is told to find a file by.
// False when it does not fit the door's text.
bool HostFullPath(const Text& path, Text& full);

// --- versions of a file ------------------------------------------------------------
// What tells one version of a file from another without reading it: which file it is
// (device and inode, so a file put in place by a rename is another), its size, and its
// modification and status-change times to the nanosecond.
struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = -1;
    int64_t modified[2] = {};  // seconds, nanoseconds
    int64_t changed[2] = {};
    // The modification time lies far enough in the past that a write now would give the
    // file a new one: file systems take a file's times from a coarse clock, so two writes a
    // moment apart may leave the same time. (A time put back after a write, as a copy that
    // keeps times does, still leaves a new status-change time.)
    bool settled = false;
};

bool SameVersion(const FileStamp& a, const FileStamp& b);
// The regular file at `path` (resolved as FileOpen resolves it) with one status call; any
// DOS error number, for a directory too, when there is none to stamp.
int StampOfPath(const Text& path, FileStamp& stamp);
int StampOfFile(const DosFile& file, FileStamp& stamp);
// FileOpen for reading, and the open file's stamp from the status call the open makes
// anyway: `stamped` is what StampOfFile would have answered.
int FileOpenStamped(DosFile& file, const Text& path, FileStamp& stamp, int& stamped);

// --- directory search ------------------------------------------------------------------
constexpr uint8_t faReadOnly = 0x01;
constexpr uint8_t faHidden = 0x02;
constexpr uint8_t faSysFile = 0x04;
constexpr uint8_t faVolumeId = 0x08;
constexpr uint8_t faDirectory = 0x10;
constexpr uint8_t faArchive = 0x20;
constexpr uint8_t faAnyFile = 0x3F;

struct SearchRec {
    uint8_t attr = 0;
    uint32_t size = 0;
    Text name;
    // Where the search goes on: the directory and the pattern, kept between calls.
    char directory[hostPathCapacity] = {};
    char pattern[13] = {};
    uint8_t mask = 0;
    uint64_t nextOffset = 0;
};

// The DOS search: `pattern` is a path whose last component may hold * and ?; names are
// compared without regard to case. Entries whose attributes have a hidden, system or
// directory bit that `mask` lacks are passed over. 18 when nothing (more) matches.
int FindFirst(const Text& pattern, uint8_t mask, SearchRec& found);
int FindNext(SearchRec& found);

// --- drive, directory, environment ---------------------------------------------------
// Linux has one tree: it is drive C (2), the only one there is.
uint8_t CurrentDrive();
void SelectDrive(uint8_t drive);
// "C:\HOME\SYSOP\BBS" style: the drive letter, then the working directory with "\".
Text CurrentDirectory();
int ChangeDirectory(const Text& path);
// The value of an environment variable, cut at 255; COMSPEC falls back to the sysop's
// shell (SHELL, else /bin/sh), as DOS always sets it.
Text GetEnvironment(std::string_view name);

// Runs the program at `path` (a DOS or a host path, never passed to a shell) with an empty
// argument line on the sysop's terminal, and waits for it. False when it could not start:
// no terminal to run it on, or no such program; nothing is reported.
bool ExecProgram(const Text& path);

// --- advisory locks --------------------------------------------------------------------------
// An exclusive lock on an open file, held against every other process (and every other
// opening) that locks the same file. While another holds it, it is tried again for up to
// `waitMs` (the machine's interrupt points and sleeps meanwhile, a stop ending the door):
// dosLockViolation when it is still held then. Closing the file gives it up too.
int FileLock(DosFile& file, uint32_t waitMs = 0);
int FileUnlock(DosFile& file);
