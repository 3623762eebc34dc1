// A directory trusted to hold the sysop's console socket, opened the way the path reads from
// / down, one component at a time, so that what is checked is what is used: each directory
// on the way belongs to root or `user` and no one else may write in it (a sticky one, as
// /tmp, passes as an ancestor, never as the directory itself). A symbolic link on the way is
// followed when it belongs to root or `user`, whose directory has just passed the check;
// another's is refused. Used by the monitor (the door) and by `--attach` (the client).
#pragma once

#include <sys/types.h>
#include <sys/un.h>

#include <cstddef>

// An O_PATH descriptor of the directory at `path` (relative to the current directory
// unless it starts with '/'), or -1 with the reason, naming the directory at fault, in `why`.
int OpenTrustedDirectory(const char* path, uid_t user, char* why, std::size_t whyCapacity);
// The same rule on a directory already open (its owner and mode as they are now); nullptr
// when it holds, else why not (a static text).
const char* TrustedDirectoryRefusal(int directory, uid_t user);
// The address of `name` inside the open directory, through the descriptor rather than a path
// that may be repointed: /proc/self/fd/N/name. False when it does not fit.
bool AddressInDirectory(sockaddr_un& address, int directory, const char* name);
