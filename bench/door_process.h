// The built door in a scratch copy of demo/, with one TCP caller connected: what the speed
// benchmarks start, talk to and stop.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

struct Door {
    pid_t pid = -1;
    int socket = -1;  // the caller's end, TCP_NODELAY
    std::filesystem::path dir;
};

// `screenTexts` replaces demo/VNTREL.STR when not empty; `machineOption` is one more machine
// option when not empty.
Door StartDoor(const std::string& screenTexts = {}, const std::string& machineOption = {});
void StopDoor(Door& door);

std::string Slurp(const std::filesystem::path& path);
// Reads until `marker` has arrived after `from` (or 5 s pass); appends to `got`.
bool ReadUntil(int fd, std::string& got, const std::string& marker, std::size_t from = 0);
// Reads until nothing has come for 20 ms.
void Quiet(int fd);
