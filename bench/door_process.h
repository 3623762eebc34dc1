// The built door in a scratch copy of demo/, with one TCP caller connected: what the speed
// benchmarks start, talk to and stop.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

struct Door {
    pid_t pid = -1;    // the door, or strace with the door under it
    int socket = -1;   // the caller's end, TCP_NODELAY
    int console = -1;  // with a console: the pty's master, the sysop's keyboard and screen
    std::filesystem::path dir;
};

struct DoorStart {
    std::string screenTexts;    // replaces demo/VNTREL.STR when not empty
    bool console = false;       // the sysop's console on an 80x25 pty; else none at all
    std::string traceTo;        // with a console, not empty: under strace, its writes logged there
    std::string machineOption;  // headless, not empty: one more machine option
};

Door StartDoor(const DoorStart& how = {});
Door StartDoor(const std::string& screenTexts, const std::string& machineOption = {});
void StopDoor(Door& door);

std::string Slurp(const std::filesystem::path& path);
// Reads until `marker` has arrived after `from` (or 5 s pass); appends to `got`.
bool ReadUntil(int fd, std::string& got, const std::string& marker, std::size_t from = 0);
// Reads until nothing has come for 20 ms.
void Quiet(int fd);

// The descriptors of process `door` that are sockets: its caller's line among them.
std::vector<int> SocketsOf(pid_t door);
