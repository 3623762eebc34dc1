/* The floor a door's hang-up is measured against: the least a program that has a caller does
 * between the caller hanging up and its end. Started as the door is for its caller:
 *
 *     hangup_floor --line=listen:127.0.0.1:PORT[,raw]
 *     hangup_floor --line=stdio      (on the caller's pty, its controlling terminal, made raw)
 *
 * Once its line is ready (a caller accepted, or the pty raw) it writes one byte, '+', then
 * blocks in read() on the line and ends at the first read that brings no byte (end of file,
 * or EIO on a pty whose master has gone). SIGHUP, which a pty's hang-up also sends, is
 * ignored, so that the read is what ends it, as the door's own look at the line does. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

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
    return fd;
}

int main(int argc, char** argv) {
    const char* listenPrefix = "--line=listen:127.0.0.1:";
    int port = 0;
    int stdio = 0;
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], listenPrefix, strlen(listenPrefix)) == 0) {
            port = atoi(argv[i] + strlen(listenPrefix));
        } else if (strcmp(argv[i], "--line=stdio") == 0) {
            stdio = 1;
        }
    }
    if (stdio == (port > 0 && port <= 65535)) return 2;
    signal(SIGHUP, SIG_IGN);
    int line = STDIN_FILENO;
    if (!stdio) {
        line = Listen(port);
        if (line < 0) return 1;
    } else {
        struct termios modes;
        if (tcgetattr(line, &modes) != 0) return 1;
        cfmakeraw(&modes);
        if (tcsetattr(line, TCSANOW, &modes) != 0) return 1;
    }
    if (write(stdio ? STDOUT_FILENO : line, "+", 1) != 1) return 1;
    char bytes[256];
    while (read(line, bytes, sizeof bytes) > 0) {
    }
    return 0;
}
