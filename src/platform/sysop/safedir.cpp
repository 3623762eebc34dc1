#include "platform/sysop/safedir.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t walkLimit = 4096;
constexpr int linkLimit = 40;  // as the kernel's own limit on links in one look-up

// The path still to walk, and the physical path walked so far (for the reasons).
struct Walk {
    char rest[2 * walkLimit] = {};
    char walked[walkLimit] = {};
    char* why = nullptr;
    std::size_t whyCapacity = 0;
};

int Refuse(Walk& walk, const char* what, const char* reason) {
    std::snprintf(walk.why, walk.whyCapacity, "%s: %s", what, reason);
    return -1;
}

const char* OwnerRefusal(const struct stat& info, uid_t user, bool last) {
    static char text[64];
    if (info.st_uid != user && info.st_uid != 0) {
        std::snprintf(text, sizeof text, "the directory belongs to another user (uid %u)",
                      static_cast<unsigned>(info.st_uid));
        return text;
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) == 0) return nullptr;
    // A sticky directory (/tmp) lets no one remove or rename another's entries: the
    // directory under it stays this user's. The socket's own directory must not be one.
    if ((info.st_mode & S_ISVTX) != 0 && !last) return nullptr;
    return "the directory is writable by others (the console would be too)";
}

// The next component of `rest` moved to `name`; false when none is left.
bool NextComponent(char* rest, char* name, std::size_t capacity) {
    char* start = rest;
    while (*start == '/') ++start;
    if (*start == '\0') {
        rest[0] = '\0';
        return false;
    }
    char* end = start;
    while (*end != '\0' && *end != '/') ++end;
    std::size_t length = static_cast<std::size_t>(end - start);
    if (length >= capacity) length = capacity - 1;  // longer than NAME_MAX: openat refuses it
    std::memcpy(name, start, length);
    name[length] = '\0';
    std::memmove(rest, end, std::strlen(end) + 1);
    return true;
}

bool NothingLeft(const char* rest) {
    while (*rest == '/' || (rest[0] == '.' && (rest[1] == '/' || rest[1] == '\0'))) ++rest;
    return *rest == '\0';
}

void AppendWalked(Walk& walk, const char* name) {
    std::size_t length = std::strlen(walk.walked);
    if (std::strcmp(name, "..") == 0) {
        char* slash = std::strrchr(walk.walked, '/');
        if (slash != nullptr && slash != walk.walked) *slash = '\0';
        if (slash == walk.walked) walk.walked[1] = '\0';
        return;
    }
    std::snprintf(walk.walked + length, sizeof walk.walked - length, "%s%s", length > 1 ? "/" : "",
                  name);
}

int OpenRoot(Walk& walk, uid_t user) {
    int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return Refuse(walk, "/", std::strerror(errno));
    std::memcpy(walk.walked, "/", 2);
    struct stat info {};
    const char* refusal = fstat(root, &info) != 0
                              ? std::strerror(errno)
                              : OwnerRefusal(info, user, NothingLeft(walk.rest));
    if (refusal != nullptr) {
        close(root);
        return Refuse(walk, "/", refusal);
    }
    return root;
}

// A link met on the way: its target put in front of what is left to walk. False when it
// may not be followed (the reason in `walk`).
bool FollowLink(Walk& walk, int link, const struct stat& info, uid_t user, int& links) {
    if (info.st_uid != user && info.st_uid != 0) {
        char reason[64];
        std::snprintf(reason, sizeof reason, "a symbolic link of another user (uid %u)",
                      static_cast<unsigned>(info.st_uid));
        Refuse(walk, walk.walked, reason);
        return false;
    }
    if (++links > linkLimit) {
        Refuse(walk, walk.walked, std::strerror(ELOOP));
        return false;
    }
    char target[walkLimit];
    ssize_t n = readlinkat(link, "", target, sizeof target - 1);
    if (n <= 0) {
        Refuse(walk, walk.walked, n < 0 ? std::strerror(errno) : "an empty symbolic link");
        return false;
    }
    target[n] = '\0';
    char joined[sizeof walk.rest];
    int length = std::snprintf(joined, sizeof joined, "%s/%s", target, walk.rest);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof joined) {
        Refuse(walk, walk.walked, std::strerror(ENAMETOOLONG));
        return false;
    }
    std::memcpy(walk.rest, joined, static_cast<std::size_t>(length) + 1);
    // A relative target is read from the link's directory: the walk steps back to it.
    AppendWalked(walk, "..");
    return true;
}

}  // namespace

int OpenTrustedDirectory(const char* path, uid_t user, char* why, std::size_t whyCapacity) {
    static Walk walk;
    walk = Walk{};
    walk.why = why;
    walk.whyCapacity = whyCapacity;
    if (path[0] == '/') {
        std::snprintf(walk.rest, sizeof walk.rest, "%s", path);
    } else {
        char here[walkLimit];
        if (getcwd(here, sizeof here) == nullptr) return Refuse(walk, path, std::strerror(errno));
        std::snprintf(walk.rest, sizeof walk.rest, "%s/%s", here, path);
    }
    int current = OpenRoot(walk, user);
    int links = 0;
    char name[256];
    while (current >= 0 && NextComponent(walk.rest, name, sizeof name)) {
        if (std::strcmp(name, ".") == 0) continue;
        int next = openat(current, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        AppendWalked(walk, name);
        struct stat info {};
        if (next < 0 || fstat(next, &info) != 0) {
            int error = errno;
            if (next >= 0) close(next);
            close(current);
            return Refuse(walk, walk.walked, std::strerror(error));
        }
        if (S_ISLNK(info.st_mode)) {
            bool followed = FollowLink(walk, next, info, user, links);
            close(next);
            if (!followed) {
                close(current);
                return -1;
            }
            if (walk.rest[0] == '/') {
                close(current);
                current = OpenRoot(walk, user);
            }
            continue;
        }
        close(current);
        current = next;
        const char* refusal = !S_ISDIR(info.st_mode)
                                  ? "not a directory"
                                  : OwnerRefusal(info, user, NothingLeft(walk.rest));
        if (refusal != nullptr) {
            close(current);
            return Refuse(walk, walk.walked, refusal);
        }
    }
    return current;
}

const char* TrustedDirectoryRefusal(int directory, uid_t user) {
    struct stat info {};
    if (fstat(directory, &info) != 0) return std::strerror(errno);
    return OwnerRefusal(info, user, true);
}

bool AddressInDirectory(sockaddr_un& address, int directory, const char* name) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    int length = std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d/%s",
                               directory, name);
    return length > 0 && static_cast<std::size_t>(length) < sizeof address.sun_path;
}
