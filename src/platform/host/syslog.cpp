#include "platform/host/syslog.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <initializer_list>

namespace {

// <PRI> is facility * 8 + severity: user (1), error (3).
constexpr int priority = 1 * 8 + 3;
constexpr std::size_t messageLimit = 1024;

// Appends `text` to `out` at `at`, as far as it fits.
void Put(char* out, std::size_t& at, const char* text) {
    while (*text != '\0' && at < messageLimit) out[at++] = *text++;
}

void PutNumber(char* out, std::size_t& at, long number) {
    char digits[24];
    std::size_t n = 0;
    if (number < 0) number = 0;
    do {
        digits[n++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number > 0);
    while (n > 0 && at < messageLimit) out[at++] = digits[--n];
}

}  // namespace

void SystemLogLine(const char* text) {
    int saved = errno;
    // The local form a syslog socket takes: "<PRI>TAG[PID]: MESSAGE"; the receiver stamps the
    // time, as it does for every local sender that gives none.
    char message[messageLimit + 1];
    std::size_t length = 0;
    Put(message, length, "<");
    PutNumber(message, length, priority);
    Put(message, length, ">vantrel[");
    PutNumber(message, length, static_cast<long>(getpid()));
    Put(message, length, "]: ");
    Put(message, length, text);
    message[length] = '\0';  // a stream socket takes the NUL as the message's end
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, systemLogSocket, sizeof systemLogSocket);
    for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
        int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        bool sent = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                    send(fd, message, type == SOCK_STREAM ? length + 1 : length,
                         MSG_NOSIGNAL | MSG_DONTWAIT) >= 0;
        close(fd);
        if (sent) break;
    }
    errno = saved;
}
