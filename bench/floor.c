/* The floor a door's start-up is measured against: the least a native program started the
 * way the door is (`--line=connect:127.0.0.1:PORT`) can do before its caller sees a byte:
 * be loaded, connect and write one byte. It then waits for the caller to hang up, so that its
 * own peak RSS can be read beside the door's. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char** argv) {
    const char* prefix = "--line=connect:127.0.0.1:";
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], prefix, strlen(prefix)) == 0) port = atoi(argv[i] + strlen(prefix));
    }
    if (port <= 0 || port > 65535) return 2;
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((unsigned short)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof address) != 0) return 1;
    if (write(fd, "x", 1) != 1) return 1;
    char buffer[256];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
    return 0;
}
