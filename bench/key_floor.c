/* The floor a screen a key brings is measured against: what this machine costs a program that
 * waits for its caller's key as the door does, asleep in poll() with the door's 55 ms timer
 * tick, and answers it with bytes it has ready, written as the door writes a screen: the first
 * 64 bytes at once, the rest in a second write. Started as the door is for its caller:
 *
 *     key_floor --line=listen:127.0.0.1:PORT[,raw] --answers=FILE --sizes=N,N...
 *     key_floor --line=stdio --answers=FILE --sizes=N,N...   (on the caller's pty, made raw)
 *
 * FILE holds the answers back to back, N bytes each; the k-th key gets the answer k modulo
 * their count. Once its line is ready (a caller accepted, or the pty raw) it writes one byte,
 * '+', so that no key reaches a pty still cooked and echoing. Ends when its caller hangs up. */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

enum { MaxAnswers = 16, MaxBytes = 1 << 16, FirstWrite = 64, TickMs = 55 };

static unsigned char bytes[MaxBytes];
static size_t sizes[MaxAnswers];
static size_t offsets[MaxAnswers];
static int answers;

/* Loads FILE, cut by the sizes given, which must add up to exactly its length. */
static int LoadAnswers(const char* path, const char* list) {
    size_t total = 0;
    const char* p = list;
    while (*p != '\0' && answers < MaxAnswers) {
        char* end = NULL;
        unsigned long size = strtoul(p, &end, 10);
        if (end == p || size == 0 || size > MaxBytes - total) return 0;
        offsets[answers] = total;
        sizes[answers++] = size;
        total += size;
        p = *end == ',' ? end + 1 : end;
        if (*end != ',' && *end != '\0') return 0;
    }
    if (*p != '\0') return 0; /* more answers than it keeps */
    FILE* in = fopen(path, "rb");
    if (in == NULL) return 0;
    size_t got = fread(bytes, 1, sizeof bytes, in);
    fclose(in);
    return answers > 0 && got == total;
}

static int NonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

static int Listen(int port) {
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((unsigned short)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return -1;
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(listener, (struct sockaddr*)&address, sizeof address) != 0 ||
        listen(listener, 1) != 0) {
        return -1;
    }
    int fd = accept(listener, NULL, NULL);
    close(listener);
    if (fd < 0 || !NonBlocking(fd)) return -1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

/* As the door takes a tty line: raw both ways, a read returning once a byte is there. */
static int MakeRaw(int fd) {
    struct termios modes;
    if (tcgetattr(fd, &modes) != 0) return 0;
    cfmakeraw(&modes);
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &modes) == 0;
}

/* All of it, waiting for room when the line is full: 0 once the caller has gone. */
static int Put(int fd, int socket, const unsigned char* from, size_t size) {
    while (size > 0) {
        ssize_t n = socket ? send(fd, from, size, MSG_NOSIGNAL) : write(fd, from, size);
        if (n > 0) {
            from += n;
            size -= (size_t)n;
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            struct pollfd p = {fd, POLLOUT, 0};
            poll(&p, 1, TickMs);
        } else {
            return 0;
        }
    }
    return 1;
}

int main(int argc, char** argv) {
    const char* listenPrefix = "--line=listen:127.0.0.1:";
    const char* answersFile = NULL;
    const char* sizeList = NULL;
    int port = 0;
    int stdio = 0;
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], listenPrefix, strlen(listenPrefix)) == 0) {
            port = atoi(argv[i] + strlen(listenPrefix));
        } else if (strcmp(argv[i], "--line=stdio") == 0) {
            stdio = 1;
        } else if (strncmp(argv[i], "--answers=", 10) == 0) {
            answersFile = argv[i] + 10;
        } else if (strncmp(argv[i], "--sizes=", 8) == 0) {
            sizeList = argv[i] + 8;
        }
    }
    if (answersFile == NULL || sizeList == NULL || !LoadAnswers(answersFile, sizeList)) return 2;
    if (stdio == (port > 0 && port <= 65535)) return 2;
    int in = STDIN_FILENO;
    int out = STDOUT_FILENO;
    if (!stdio) {
        in = out = Listen(port);
        if (in < 0) return 1;
    } else if (!MakeRaw(in) || !NonBlocking(in) || !NonBlocking(out)) {
        return 1;
    }
    int socket = !stdio;
    if (!Put(out, socket, (const unsigned char*)"+", 1)) return 1;
    int next = 0;
    for (;;) {
        struct pollfd p = {in, POLLIN, 0};
        if (poll(&p, 1, TickMs) <= 0) continue;
        unsigned char keys[64];
        ssize_t n = read(in, keys, sizeof keys);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return 0;
        for (ssize_t k = 0; k < n; ++k) {
            const unsigned char* answer = bytes + offsets[next];
            size_t size = sizes[next];
            size_t first = size < FirstWrite ? size : FirstWrite;
            if (!Put(out, socket, answer, first) ||
                !Put(out, socket, answer + first, size - first)) {
                return 0;
            }
            next = (next + 1) % answers;
        }
    }
}
