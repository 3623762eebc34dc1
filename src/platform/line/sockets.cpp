#include "platform/line/sockets.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nss.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

int Failed(SocketFailure& failure, const char* what, int error) {
    failure = SocketFailure{what, error};
    return -1;
}

int ConnectOne(int family, const sockaddr* address, socklen_t length, int& error) {
    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    if (connect(fd, address, length) != 0) {
        error = errno;
        close(fd);
        return -1;
    }
    return fd;
}

int ConnectFailed(SocketFailure& failure, int error) {
    if (error == EINTR) return Failed(failure, "stopped while connecting", 0);
    return Failed(failure, "cannot connect", error);
}

// A literal address is taken as it is: no name service, and not the list of the machine's
// addresses that AI_ADDRCONFIG fetches over netlink, a round trip to the kernel that a door
// connecting back to 127.0.0.1 made before its first byte for nothing. A name is looked up in
// /etc/hosts and DNS only, both built into the statically linked C library: any other name
// service would be a shared object of whatever C library the system has by then.
int Lookup(const char* host, const char* service, addrinfo hints, addrinfo*& found) {
    int flags = hints.ai_flags;
    hints.ai_flags = (flags | AI_NUMERICHOST) & ~AI_ADDRCONFIG;
    int status = getaddrinfo(host, service, &hints, &found);
    if (status != EAI_NONAME || host == nullptr) return status;
    static bool servicesChosen = false;
    if (!servicesChosen) {
        __nss_configure_lookup("hosts", "files dns");
        servicesChosen = true;
    }
    hints.ai_flags = flags;
    return getaddrinfo(host, service, &hints, &found);
}

}  // namespace

// --- a listener --------------------------------------------------------------------------------

int SocketListen(const char* host, uint16_t port, uint16_t& boundPort, SocketFailure& failure) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    char service[8];
    std::snprintf(service, sizeof service, "%u", port);
    addrinfo* found = nullptr;
    int status = Lookup(host[0] != 0 ? host : nullptr, service, hints, found);
    if (status != 0) return Failed(failure, gai_strerror(status), 0);
    int listener = -1;
    int error = 0;
    for (addrinfo* a = found; a != nullptr && listener < 0; a = a->ai_next) {
        int fd =
            socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 1) == 0) {
            listener = fd;
        } else {
            error = errno;
            close(fd);
        }
    }
    freeaddrinfo(found);
    if (listener < 0) return Failed(failure, "cannot listen", error);
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    boundPort = port;
    if (getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
        if (bound.ss_family == AF_INET) {
            boundPort = ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
        } else if (bound.ss_family == AF_INET6) {
            boundPort = ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
        }
    }
    return listener;
}

int SocketAccept(int listener, const sigset_t& waitMask, SocketFailure& failure) {
    for (;;) {
        pollfd p{listener, POLLIN, 0};
        int ready = ppoll(&p, 1, nullptr, &waitMask);
        if (ready < 0 && errno == EINTR) {
            return Failed(failure, "stopped while waiting for a caller", 0);
        }
        if (ready < 0) return Failed(failure, "poll", errno);
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) return fd;
        // One who hung up before being answered, or a wake-up with no one there: wait on.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED && errno != EINTR) {
            return Failed(failure, "accept", errno);
        }
    }
}

// --- a connection to the BBS -------------------------------------------------------------------

int SocketConnect(const char* host, uint16_t port, SocketFailure& failure) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    char service[8];
    std::snprintf(service, sizeof service, "%u", port);
    addrinfo* found = nullptr;
    int status = Lookup(host, service, hints, found);
    if (status != 0) return Failed(failure, gai_strerror(status), 0);
    int error = 0;
    int fd = -1;
    // A signal that ended one address's connect ends the whole attempt: the next address
    // would wait as long again, deaf to the stop.
    for (addrinfo* a = found; a != nullptr && fd < 0 && error != EINTR; a = a->ai_next) {
        fd = ConnectOne(a->ai_family, a->ai_addr, a->ai_addrlen, error);
    }
    freeaddrinfo(found);
    if (fd < 0) return ConnectFailed(failure, error);
    return fd;
}

int SocketConnectUnix(const char* path, SocketFailure& failure) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // ParseLineSpec refused paths longer than sun_path holds.
    std::memcpy(address.sun_path, path, strnlen(path, sizeof address.sun_path - 1));
    int error = 0;
    int fd = ConnectOne(AF_UNIX, reinterpret_cast<sockaddr*>(&address), sizeof address, error);
    if (fd < 0) return ConnectFailed(failure, error);
    return fd;
}

// --- options -----------------------------------------------------------------------------------

void SetNoDelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // fails harmlessly off TCP
}
