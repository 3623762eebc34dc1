// DOS paths, files, directory search and error numbers on a Linux tree.
#include "platform/dos.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host/syscalls.h"
#include "support/fixture.h"

namespace {

class Dos : public DoorTest {
  protected:
    static std::string Host(const std::string& dosPath) {
        char out[hostPathCapacity];
        HostPath(MakeText(dosPath), out);
        return out;
    }
};

TEST_F(Dos, PathsResolveWithoutRegardToCase) {
    std::filesystem::create_directories(directory / "Node1" / "Drops");
    WriteFile("Node1/Drops/DOOR.SYS", "x");
    std::string base = directory.string();
    struct Case {
        std::string dos;
        std::string host;
    };
    const Case cases[] = {
        {"node1\\drops\\door.sys", "Node1/Drops/DOOR.SYS"},
        {"C:NODE1\\DROPS\\Door.Sys", "Node1/Drops/DOOR.SYS"},
        {"node1/drops/", "Node1/Drops"},
        {"node1\\drops\\new.dat", "Node1/Drops/new.dat"},
        {"node1\\missing\\DOOR.SYS", "Node1/missing/DOOR.SYS"},
        {"", "."},
        {"C:", "."},
    };
    for (const Case& c : cases) EXPECT_EQ(Host(c.dos), c.host) << c.dos;
    EXPECT_EQ(Host("C:" + base + "\\NODE1\\\\drops\\door.sys"), base + "/Node1/Drops/DOOR.SYS");
    EXPECT_EQ(Host("\\"), "/");
    EXPECT_EQ(Host(base + "/node1\\"), base + "/Node1");
}

TEST_F(Dos, OpenReadWriteAndErrorNumbers) {
    DosFile f;
    EXPECT_EQ(FileOpen(f, MakeText("missing.dat"), FileMode::Read), dosFileNotFound);
    EXPECT_EQ(FileOpen(f, MakeText("nodir\\missing.dat"), FileMode::Read), dosPathNotFound);
    WriteFile("plain", "x");
    EXPECT_EQ(FileOpen(f, MakeText("plain\\below"), FileMode::Read), dosPathNotFound);
    std::filesystem::create_directory(directory / "adir");
    EXPECT_EQ(FileOpen(f, MakeText("ADIR"), FileMode::Read), dosAccessDenied);
    EXPECT_EQ(FileCreate(f, MakeText("adir"), 1), dosAccessDenied);

    ASSERT_EQ(FileCreate(f, MakeText("Records.Dat"), 4), 0);
    EXPECT_EQ(FileWrite(f, "abcdefgh", 8), 0);
    EXPECT_EQ(FileClose(f), 0);
    EXPECT_EQ(FileClose(f), ioFileNotOpen);
    ASSERT_EQ(FileOpen(f, MakeText("RECORDS.DAT"), FileMode::Read, 4), 0);
    uint32_t records = 0;
    EXPECT_EQ(FileSizeRecords(f, records), 0);
    EXPECT_EQ(records, 2u);
    char buffer[4];
    EXPECT_EQ(FileSeekRecord(f, 1), 0);
    EXPECT_EQ(FileRead(f, buffer, 4), 0);
    EXPECT_EQ(std::string(buffer, 4), "efgh");
    EXPECT_EQ(FileRead(f, buffer, 4), ioDiskRead);  // past the end of a file of records
    EXPECT_EQ(FileClose(f), 0);
    EXPECT_EQ(FileRename(MakeText("records.dat"), MakeText("moved.dat")), 0);
    EXPECT_EQ(FileDelete(MakeText("MOVED.DAT")), 0);
    EXPECT_EQ(FileDelete(MakeText("MOVED.DAT")), dosFileNotFound);
}

// Only a regular file opens: whatever else holds the name (a FIFO no one writes, a device
// that reads without end, a directory, a socket) is access denied at once, for every kind of
// open, and the name as the door spelled it is kept for the report. Before, a FIFO waited at
// the open for a writer and /dev/zero read on for ever; the alarm fails such a test rather
// than let it hang.
TEST_F(Dos, OnlyARegularFileOpens) {
    alarm(20);
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", "zero"), 0);
    ASSERT_EQ(symlink("/dev/null", "null"), 0);
    std::filesystem::create_directory(directory / "adir");
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "sock");
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    using Open = int (*)(DosFile&, const Text&);
    const std::pair<const char*, Open> opens[] = {
        {"read", [](DosFile& f, const Text& p) { return FileOpen(f, p, FileMode::Read); }},
        {"write", [](DosFile& f, const Text& p) { return FileOpen(f, p, FileMode::Write); }},
        {"read and write",
         [](DosFile& f, const Text& p) { return FileOpen(f, p, FileMode::ReadWrite); }},
        {"create", [](DosFile& f, const Text& p) { return FileCreate(f, p); }},
        {"append", [](DosFile& f, const Text& p) { return FileAppend(f, p); }},
        {"append creating", [](DosFile& f, const Text& p) { return FileAppendCreating(f, p); }},
        {"read stamped",
         [](DosFile& f, const Text& p) {
             FileStamp stamp;
             int stamped = 0;
             return FileOpenStamped(f, p, stamp, stamped);
         }},
    };
    for (const char* name : {"FIFO", "Zero", "NULL", "adir", "sock"}) {
        for (const auto& [kind, open] : opens) {
            DosFile f;
            EXPECT_EQ(open(f, MakeText(name)), dosAccessDenied) << name << ", " << kind;
            EXPECT_EQ(f.handle, -1) << name << ", " << kind;
            EXPECT_TRUE(LastFileFailure().notRegular) << name << ", " << kind;
            EXPECT_EQ(LastFileFailure().name.View(), name) << name << ", " << kind;
        }
    }
    // A regular file still opens.
    WriteFile("plain", "x");
    DosFile f;
    ASSERT_EQ(FileOpen(f, MakeText("plain"), FileMode::Read), dosOk);
    EXPECT_EQ(FileClose(f), dosOk);
    close(listener);
    alarm(0);
}

// A FIFO put in the name's place between the look-up and the open is opened without waiting
// and turned away by the opened descriptor's own status.
int (*openBeforeSwap)(const char*, int, mode_t) = nullptr;
int SwappingOpen(const char* path, int flags, mode_t mode) {
    if (std::string_view(path).ends_with("swapped")) std::rename("fifo", path);
    return openBeforeSwap(path, flags, mode);
}

TEST_F(Dos, AFifoThatTakesTheNameDuringTheOpenIsRefused) {
    alarm(20);
    WriteFile("swapped", "x");
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    openBeforeSwap = sysCalls.open;
    sysCalls.open = SwappingOpen;
    DosFile f;
    int error = FileOpen(f, MakeText("swapped"), FileMode::Read);
    sysCalls.open = openBeforeSwap;
    EXPECT_EQ(error, dosAccessDenied);
    EXPECT_EQ(FileFailureText(error).View(), "opening swapped, which is not a regular file");
    struct stat info {};
    ASSERT_EQ(stat("swapped", &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));  // the swap did happen before the open
    alarm(0);
}

TEST_F(Dos, InjectedFailuresMapToDosErrors) {
    struct Case {
        SysCall call;
        int error;
        int dos;
    };
    const Case cases[] = {
        {SysCall::Open, EMFILE, dosTooManyFiles}, {SysCall::Open, EACCES, dosAccessDenied},
        {SysCall::Read, EIO, ioHardwareFailure},  {SysCall::Write, ENOSPC, ioDiskWrite},
        {SysCall::Close, EIO, ioHardwareFailure},
    };
    WriteFile("data", "0123456789");
    for (const Case& c : cases) {
        ClearSysCallFaults();
        FailSysCall(c.call, 1, c.error);
        DosFile f;
        int error = FileOpen(f, MakeText("data"), FileMode::ReadWrite);
        char buffer[4];
        if (error == 0) error = FileRead(f, buffer, 4);
        if (error == 0) error = FileWrite(f, "ab", 2);
        if (f.handle >= 0) {
            int closing = FileClose(f);
            if (error == 0) error = closing;
        }
        EXPECT_EQ(error, c.dos) << "errno " << c.error;
    }
}

TEST_F(Dos, TheNthCallFails) {
    WriteFile("data", "x");
    FailSysCall(SysCall::Open, 3, ENOENT);
    DosFile f;
    for (int i = 1; i <= 4; ++i) {
        int error = FileOpen(f, MakeText("data"), FileMode::Read);
        EXPECT_EQ(error, i == 3 ? dosFileNotFound : 0) << "open " << i;
        if (error == 0) FileClose(f);
    }
}

// The lock and the change of directory fail as the other calls do: the errno becomes a DOS
// error number, and nothing is held or changed.
TEST_F(Dos, AFailedLockOrChangeOfDirectoryGivesADosError) {
    std::filesystem::create_directory(directory / "Sub");
    WriteFile("data", "x");
    struct Case {
        const char* what;
        SysCall call;
        int error;
        int dos;
    };
    const Case cases[] = {
        {"the lock", SysCall::Flock, ENOLCK, dosAccessDenied},
        {"the lock", SysCall::Flock, EBADF, dosInvalidHandle},
        {"chdir", SysCall::Chdir, EACCES, dosAccessDenied},
        {"chdir", SysCall::Chdir, ENOTDIR, dosPathNotFound},
    };
    for (const Case& c : cases) {
        ClearSysCallFaults();
        FailSysCall(c.call, 1, c.error);
        int error = 0;
        if (c.call == SysCall::Flock) {
            DosFile f;
            ASSERT_EQ(FileOpen(f, MakeText("data"), FileMode::ReadWrite), 0);
            error = FileLock(f);
            EXPECT_EQ(FileLock(f), 0) << "the next lock is made";
            EXPECT_EQ(FileUnlock(f), 0);
            FileClose(f);
        } else {
            error = ChangeDirectory(MakeText("SUB"));
            EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(directory))
                << "still where it was";
        }
        EXPECT_EQ(error, c.dos) << c.what << ", errno " << c.error;
    }
}

TEST_F(Dos, AWorkingDirectoryThatCannotBeReadIsTheRoot) {
    FailSysCall(SysCall::Getcwd, 1, ENOENT);
    EXPECT_EQ(std::string(CurrentDirectory().View()), "C:\\");
    EXPECT_NE(std::string(CurrentDirectory().View()), "C:\\") << "only the failed call";
}

TEST_F(Dos, DirectorySearchHonoursTheMask) {
    WriteFile("VNTREL.LOG", "x");
    WriteFile(".hidden", "x");
    std::filesystem::create_directory(directory / "SubDir");
    SearchRec found;
    ASSERT_EQ(FindFirst(MakeText("vntrel.log"), faAnyFile, found), 0);
    EXPECT_EQ(std::string(found.name.View()), "VNTREL.LOG");
    EXPECT_EQ(found.attr & faArchive, faArchive);
    EXPECT_EQ(FindNext(found), dosNoMoreFiles);

    EXPECT_EQ(FindFirst(MakeText("subdir"), faArchive, found), dosFileNotFound);
    ASSERT_EQ(FindFirst(MakeText("subdir"), faAnyFile, found), 0);
    EXPECT_EQ(found.attr, faDirectory);
    EXPECT_EQ(FindFirst(MakeText(".HIDDEN"), 0, found), dosFileNotFound);
    EXPECT_EQ(FindFirst(MakeText(".HIDDEN"), faHidden, found), 0);
    EXPECT_EQ(FindFirst(MakeText("nowhere\\x"), faAnyFile, found), dosPathNotFound);

    int count = 0;
    for (int e = FindFirst(MakeText("*.*"), faAnyFile, found); e == 0; e = FindNext(found)) ++count;
    EXPECT_EQ(count, 3);
}

// A name without wildcards is found by its path alone; a miss still tells a missing
// directory (3) from a missing file (2), wherever in the path the miss is.
TEST_F(Dos, SearchForOneNameInAnyDirectory) {
    std::filesystem::create_directories(directory / "Node1" / "Drops");
    WriteFile("Node1/Drops/DOOR.SYS", "x");
    WriteFile("plain", "x");
    struct Case {
        const char* pattern;
        int error;
        const char* name;  // the entry's name as the directory spells it
    };
    const Case cases[] = {
        {"node1\\drops\\door.sys", dosOk, "DOOR.SYS"},
        {"C:NODE1\\Drops\\DOOR.SYS", dosOk, "DOOR.SYS"},
        {"node1\\drops", dosOk, "Drops"},
        {"node1\\drops\\chain.txt", dosFileNotFound, ""},
        {"node1\\missing\\door.sys", dosPathNotFound, ""},
        {"plain\\door.sys", dosPathNotFound, ""},
        {"node1\\drops\\door.*", dosOk, "DOOR.SYS"},
        {"node1\\missing\\*.*", dosPathNotFound, ""},
    };
    for (const Case& c : cases) {
        SearchRec found;
        found.name = MakeText("left over");
        EXPECT_EQ(FindFirst(MakeText(c.pattern), faAnyFile, found), c.error) << c.pattern;
        if (c.error == dosOk) {
            EXPECT_EQ(std::string(found.name.View()), c.name) << c.pattern;
        }
        EXPECT_EQ(FindNext(found), dosNoMoreFiles) << c.pattern;
    }
}

TEST_F(Dos, DriveDirectoryAndEnvironment) {
    std::filesystem::create_directory(directory / "Sub");
    EXPECT_EQ(CurrentDrive(), 2);
    Text here = CurrentDirectory();
    EXPECT_EQ(here.View().substr(0, 3), "C:\\");
    EXPECT_EQ(ChangeDirectory(MakeText("SUB")), 0);
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(directory / "Sub"));
    EXPECT_EQ(ChangeDirectory(here), 0);
    EXPECT_EQ(ChangeDirectory(MakeText("gone")), dosFileNotFound);

    setenv("COMSPEC", "", 1);
    setenv("SHELL", "/bin/bash", 1);
    EXPECT_EQ(std::string(GetEnvironment("COMSPEC").View()), "/bin/bash");
    setenv("COMSPEC", "/bin/dash", 1);
    EXPECT_EQ(std::string(GetEnvironment("COMSPEC").View()), "/bin/dash");
    unsetenv("COMSPEC");
}

}  // namespace
