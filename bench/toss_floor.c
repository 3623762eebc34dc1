/* The floor a hub's toss is measured against: the least a program can do that takes the same
 * packets in and leaves the same files on disk with the same number of syncs. It reads every
 * file of INBOUND whole (open, one read, close), writes each size listed in SIZES (one decimal
 * a line: the files the door's toss left behind) to a file of its own in OUT in one write,
 * makes SYNCS fsync calls (each written file in turn, then OUT's directory for the rest, as the
 * door syncs its directories), and removes the inbound files.
 *
 *   toss_floor INBOUND OUT SIZES SYNCS */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define MAX_FILES 4096

static char buffer[1024 * 1024 + 1];
static char names[MAX_FILES][512];

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    const char* inbound = argv[1];
    const char* out = argv[2];
    long syncs = atol(argv[4]);
    int count = 0;
    DIR* dir = opendir(inbound);
    if (dir == NULL) return 1;
    struct dirent* entry;
    while ((entry = readdir(dir)) != NULL && count < MAX_FILES) {
        if (entry->d_name[0] == '.') continue;
        snprintf(names[count], sizeof names[count], "%s/%s", inbound, entry->d_name);
        int fd = open(names[count], O_RDONLY);
        if (fd < 0 || read(fd, buffer, sizeof buffer) < 0) return 1;
        close(fd);
        ++count;
    }
    closedir(dir);
    FILE* sizes = fopen(argv[3], "r");
    if (sizes == NULL) return 1;
    memset(buffer, 'x', sizeof buffer);
    long size = 0;
    int written = 0;
    while (fscanf(sizes, "%ld", &size) == 1) {
        char path[512];
        snprintf(path, sizeof path, "%s/f%05d", out, written++);
        int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return 1;
        for (long left = size; left > 0;) {
            long chunk = left < (long)sizeof buffer ? left : (long)sizeof buffer;
            if (write(fd, buffer, (size_t)chunk) != chunk) return 1;
            left -= chunk;
        }
        if (syncs > 0) {
            if (fsync(fd) != 0) return 1;
            --syncs;
        }
        close(fd);
    }
    fclose(sizes);
    int outFd = open(out, O_RDONLY | O_DIRECTORY);
    if (outFd < 0) return 1;
    for (; syncs > 0; --syncs) {
        if (fsync(outFd) != 0) return 1;
    }
    close(outFd);
    for (int i = 0; i < count; ++i) unlink(names[i]);
    return 0;
}
