// Files in memory answer as the disk does: one walk through the calls the door makes, with
// their failures, gives the same transcript on a real directory and in memory; then the
// limits only the memory has.
#include "support/memoryfiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/host/syscalls.h"
#include "support/fixture.h"

namespace {

class MemoryFiles : public DoorTest {
  protected:
    void TearDown() override {
        UseRealFiles();
        DoorTest::TearDown();
    }
};

// The walk: each call and what it gave, errno by name when it failed.
std::string Walk() {
    std::string log;
    auto note = [&](const std::string& what, long result) {
        log += what + " -> " + std::to_string(result);
        if (result < 0) log += std::string(" ") + std::strerror(errno);
        log += "\n";
    };
    auto put = [&](const char* path, int flags, const std::string& bytes) {
        int fd = SysOpen(path, flags, 0666);
        note(std::string("open ") + path, fd < 0 ? fd : 0);
        if (fd < 0) return;
        note("write", SysWrite(fd, bytes.data(), bytes.size()));
        note("close", SysClose(fd));
    };
    auto get = [&](const char* path) {
        int fd = SysOpen(path, O_RDONLY);
        if (fd < 0) return note(std::string("open ") + path, fd);
        char buffer[256];
        ssize_t n = SysRead(fd, buffer, sizeof buffer);
        log += std::string(path) + " holds '" +
               (n < 0 ? std::string("?") : Visible(std::string(buffer, static_cast<size_t>(n)))) +
               "'\n";
        SysClose(fd);
    };
    note("mkdir node", SysMkdir("node", 0755));
    note("mkdir node again", SysMkdir("node", 0755));
    note("mkdir below a missing one", SysMkdir("gone/sub", 0755));
    put("node/DOOR.SYS", O_WRONLY | O_CREAT | O_TRUNC, "COM1:\r\n38400\r\n");

    int fd = SysOpen("node/DOOR.SYS", O_RDONLY);
    char bytes[64] = {};
    note("read 4", SysRead(fd, bytes, 4));
    note("read the rest", SysRead(fd, bytes, sizeof bytes));
    note("read at the end", SysRead(fd, bytes, sizeof bytes));
    note("write on a reading descriptor", SysWrite(fd, "x", 1));
    note("seek to 2", SysSeek(fd, 2, SEEK_SET));
    note("read 3", SysRead(fd, bytes, 3));
    log += std::string(bytes, 3) + "\n";
    note("seek to the end", SysSeek(fd, 0, SEEK_END));
    note("seek before the start", SysSeek(fd, -100, SEEK_CUR));
    note("seek past the end", SysSeek(fd, 100, SEEK_SET));
    note("read there", SysRead(fd, bytes, sizeof bytes));
    struct stat info {};
    note("fstat", SysFstat(fd, &info));
    note("size", info.st_size);
    note("regular", S_ISREG(info.st_mode));
    note("flock", SysFlock(fd, LOCK_EX));
    note("unlock", SysFlock(fd, LOCK_UN));
    note("close", SysClose(fd));
    note("close a bad descriptor", SysClose(-1));

    note("open missing", SysOpen("missing", O_RDONLY));
    note("open below a file", SysOpen("node/DOOR.SYS/x", O_RDONLY));
    note("open a directory to write", SysOpen("node", O_WRONLY));
    note("open a file as a directory", SysOpen("node/DOOR.SYS", O_RDONLY | O_DIRECTORY));
    note("create exclusively", SysOpen("node/DOOR.SYS", O_WRONLY | O_CREAT | O_EXCL, 0666));
    note("create below a missing one", SysOpen("nodir/new", O_WRONLY | O_CREAT, 0666));
    note("stat a file with a slash", SysStat("node/DOOR.SYS/", &info));
    fd = SysOpen("node/DOOR.SYS", O_WRONLY);
    note("read on a writing descriptor", SysRead(fd, bytes, 1));
    SysClose(fd);

    put("log", O_WRONLY | O_CREAT | O_APPEND, "one");
    put("log", O_WRONLY | O_APPEND, "two");
    get("log");
    put("log", O_WRONLY | O_TRUNC, "3");
    get("log");
    fd = SysOpen("log", O_WRONLY);
    note("seek past the end", SysSeek(fd, 4, SEEK_SET));
    note("write there", SysWrite(fd, "z", 1));
    SysClose(fd);
    get("log");

    put("a", O_WRONLY | O_CREAT | O_TRUNC, "new");
    put("b", O_WRONLY | O_CREAT | O_TRUNC, "old");
    note("rename over", SysRename("a", "b"));
    note("stat the old name", SysStat("a", &info));
    get("b");
    fd = SysOpen("b", O_RDONLY);
    note("unlink while open", SysUnlink("b"));
    note("stat the unlinked", SysStat("b", &info));
    note("read the unlinked", SysRead(fd, bytes, sizeof bytes));
    SysClose(fd);
    note("unlink a directory", SysUnlink("node"));
    note("unlink missing", SysUnlink("b"));
    put("f", O_WRONLY | O_CREAT, "f");
    note("rename a file over a directory", SysRename("f", "node"));
    note("rename a directory over a file", SysRename("node", "f"));
    note("rename missing", SysRename("nothing", "f"));

    note("mkdir d", SysMkdir("d", 0755));
    put("d/inner", O_WRONLY | O_CREAT, "inner");
    note("rename a directory", SysRename("d", "e"));
    get("e/inner");
    get("d/inner");
    note("rename into itself", SysRename("e", "e/sub"));
    note("chdir e", SysChdir("e"));
    char cwd[4096];
    std::string here = SysGetcwd(cwd, sizeof cwd) == nullptr ? "?" : cwd;
    log += "in " + here.substr(here.rfind('/')) + "\n";
    get("inner");
    get("../f");
    note("chdir to a file", SysChdir("inner"));
    note("chdir back", SysChdir(".."));

    // The door's own calls on top: names in any case, and the directory search.
    DosFile file;
    note("FileOpen in another case", FileOpen(file, MakeText("NODE\\door.sys"), FileMode::Read));
    FileClose(file);
    note("FileOpen missing", FileOpen(file, MakeText("NODE\\NONE.SYS"), FileMode::Read));
    note("FileOpen in a missing directory", FileOpen(file, MakeText("NO\\NONE"), FileMode::Read));
    put("node/USERS", O_WRONLY | O_CREAT, "u");
    note("mkdir node/sub", SysMkdir("node/sub", 0755));
    std::vector<std::string> found;
    SearchRec search;
    for (int e = FindFirst(MakeText("node\\*.*"), faAnyFile, search); e == dosOk;
         e = FindNext(search)) {
        // A directory's size is the file system's own.
        std::string size = (search.attr & faDirectory) != 0 ? "" : std::to_string(search.size);
        found.push_back(std::string(search.name.View()) + " " + std::to_string(search.attr) + " " +
                        size);
    }
    std::sort(found.begin(), found.end());  // a directory's order is its own
    for (const std::string& f : found) log += "found " + f + "\n";
    note("FindFirst exactly", FindFirst(MakeText("NODE\\users"), faAnyFile, search));
    log += "found " + std::string(search.name.View()) + "\n";
    note("FindFirst nothing", FindFirst(MakeText("node\\*.BBS"), faAnyFile, search));
    return log;
}

TEST_F(MemoryFiles, AnswerAsTheDiskDoes) {
    UseMemoryFiles();
    std::string memory = Walk();
    UseRealFiles();
    EXPECT_TRUE(std::filesystem::is_empty(directory)) << "the walk in memory reached the disk";
    std::string disk = Walk();
    EXPECT_EQ(memory, disk);
}

TEST_F(MemoryFiles, FilesPutAndTakenAndTheLimits) {
    UseMemoryFiles();
    ASSERT_TRUE(PutMemoryFile("DOOR.SYS", "COM1:", 5));
    std::size_t size = 0;
    const uint8_t* bytes = MemoryFile("/DOOR.SYS", size);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), size), "COM1:");
    EXPECT_FALSE(PutMemoryFile("nodir/x", "", 0));
    EXPECT_EQ(MemoryFile("missing", size), nullptr);

    // A write is cut at the capacity, and the next one finds no room.
    static char big[memoryFileCapacity + 10];
    int fd = SysOpen("big", O_WRONLY | O_CREAT, 0666);
    EXPECT_EQ(SysWrite(fd, big, sizeof big), static_cast<ssize_t>(memoryFileCapacity));
    errno = 0;
    EXPECT_EQ(SysWrite(fd, big, 1), -1);
    EXPECT_EQ(errno, ENOSPC);
    SysClose(fd);

    std::vector<int> open;
    for (int i = 0; i < memoryDescriptorLimit; ++i) open.push_back(SysOpen("big", O_RDONLY));
    errno = 0;
    EXPECT_EQ(SysOpen("big", O_RDONLY), -1);
    EXPECT_EQ(errno, EMFILE);
    for (int d : open) SysClose(d);

    // "/", DOOR.SYS and big are three of the nodes.
    for (int i = 3; i < memoryNodeLimit; ++i) {
        ASSERT_EQ(SysMkdir(("d" + std::to_string(i)).c_str(), 0755), 0) << i;
    }
    EXPECT_EQ(SysMkdir("one-too-many", 0755), -1);
    EXPECT_EQ(errno, ENOSPC);
    std::string longName(memoryPathCapacity, 'n');
    EXPECT_EQ(SysStat(longName.c_str(), nullptr), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);

    ClearMemoryFiles();
    EXPECT_EQ(MemoryFile("DOOR.SYS", size), nullptr);
    EXPECT_EQ(SysMkdir("d3", 0755), 0);
}

// A descriptor that is not one of the memory's, such as the caller's line, still reaches the
// real call.
TEST_F(MemoryFiles, OtherDescriptorsGoToTheRealCalls) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    UseMemoryFiles();
    EXPECT_EQ(SysWrite(ends[1], "hi", 2), 2);
    char got[2] = {};
    EXPECT_EQ(SysRead(ends[0], got, 2), 2);
    EXPECT_EQ(std::string(got, 2), "hi");
    EXPECT_EQ(SysClose(ends[0]), 0);
    EXPECT_EQ(SysClose(ends[1]), 0);
}

}  // namespace
