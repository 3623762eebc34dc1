// Files served from memory behind the system-call table, for the fuzz targets: a target
// that reads and writes files runs at the speed of its parser, not of the disk. Once
// switched on, every file and directory call of the table is answered from a small fixed
// table of files and directories with POSIX's answers and errno values; a descriptor that is
// none of the table's (a terminal, a socket) still goes to the real call. Nothing of this is
// linked into the door.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t memoryFileCapacity = std::size_t{64} * 1024;  // a write past it is ENOSPC
constexpr int memoryNodeLimit = 32;              // files and directories, "/" included
constexpr int memoryDescriptorLimit = 32;        // open at once; more is EMFILE
constexpr std::size_t memoryPathCapacity = 256;  // a longer path is ENAMETOOLONG
// The table's descriptors start here, far above any the process holds.
constexpr int memoryDescriptorBase = 1 << 20;

// The table's calls in place of the real ones, on an empty tree whose current directory is
// "/"; and the real calls back.
void UseMemoryFiles();
void UseRealFiles();
// Every file and directory gone and every descriptor of the table closed, "/" current again.
void ClearMemoryFiles();

// Creates or replaces the file at `path` (its directory must be there) holding exactly the
// bytes given; false when they do not fit or the path cannot be a file.
bool PutMemoryFile(const char* path, const void* bytes, std::size_t size);
// The bytes of the file at `path`, or nullptr when there is no such file.
const uint8_t* MemoryFile(const char* path, std::size_t& size);
