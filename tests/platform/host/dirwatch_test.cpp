// Look-ups of names in the current directory answered from memory while its watch tells of no
// change: what may be kept, where nothing is, and every change seen at the next look-up.
#include "platform/host/dirwatch.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/dos.h"
#include "platform/host/syscalls.h"
#include "support/fixture.h"

namespace {

class DirWatch : public DoorTest {
  protected:
    void SetUp() override {
        DoorTest::SetUp();
        WatchDirectory();
    }
    // The stat calls a look-up of `name` made (of paths ending in its last component), after
    // one look-up that may keep its answer.
    static int StatsOfSecondLookUp(const std::string& name) {
        FileStamp stamp;
        StampOfPath(MakeText(name), stamp);
        std::string last = name.substr(name.find_last_of(":\\/") + 1);
        CountStatsOf(last.c_str());
        StampOfPath(MakeText(name), stamp);
        return StatsCounted();
    }
    static int StampError(const std::string& name, FileStamp& stamp) {
        return StampOfPath(MakeText(name), stamp);
    }
};

int (*realStatfs)(const char*, struct statfs*) = nullptr;
int64_t fakedType = 0;

int FakedStatfs(const char* path, struct statfs* info) {
    int result = realStatfs(path, info);
    info->f_type = fakedType;
    return result;
}

TEST_F(DirWatch, OnlyALastingAnswerIsKept) {
    WriteFile("PLAIN.TXT", "x");
    WriteFile("lower.txt", "x");
    WriteFile("LINKED.TXT", "x");
    std::filesystem::create_hard_link(directory / "LINKED.TXT", directory / "OTHER.TXT");
    WriteFile("TARGET.TXT", "x");
    std::filesystem::create_symlink("TARGET.TXT", directory / "SYMLINK.TXT");
    std::filesystem::create_symlink("NOWHERE.TXT", directory / "DANGLING.TXT");
    std::filesystem::create_directory(directory / "SUB");
    WriteFile("SUB/INNER.TXT", "x");
    struct Row {
        const char* name;
        int stats;  // of the second look-up
    };
    const Row rows[] = {
        {"PLAIN.TXT", 0},
        {"C:PLAIN.TXT", 0},
        {"ABSENT.TXT", 0},
        {"LOWER.TXT", 0},       // found in another case
        {"LINKED.TXT", 1},      // a write through its other name tells this directory nothing
        {"SYMLINK.TXT", 1},     // its target may change anywhere
        {"DANGLING.TXT", 2},    // missing, then matched by its own name
        {"SUB", 1},             // a directory
        {"SUB\\INNER.TXT", 1},  // in another directory
        {".\\PLAIN.TXT", 1},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(StatsOfSecondLookUp(row.name), row.stats) << row.name;
    }
    // "1:" is no drive: that name is missing, and its answer is not the bare name's.
    FileStamp stamp;
    EXPECT_EQ(StampError("1:PLAIN.TXT", stamp), dosFileNotFound);
    EXPECT_EQ(StampError("1:PLAIN.TXT", stamp), dosFileNotFound);
    EXPECT_EQ(StampError("PLAIN.TXT", stamp), dosOk);
}

TEST_F(DirWatch, NothingIsKeptWhereTheAnswersCannotBeTrusted) {
    struct Row {
        const char* what;
        std::function<void()> arm;
        bool kept;
    };
    const Row rows[] = {
        {"a local file system", [] { fakedType = EXT4_SUPER_MAGIC; }, true},
        {"a network file system", [] { fakedType = NFS_SUPER_MAGIC; }, false},
        {"FUSE", [] { fakedType = 0x65735546; }, false},
        {"an overlay", [] { fakedType = OVERLAYFS_SUPER_MAGIC; }, false},
        {"one not known", [] { fakedType = 0x12345678; }, false},
        {"a failure planned", [] { FailSysCall(SysCall::Open, 5, EIO); }, false},
        {"another table",
         [] { sysCalls.getdents = [](int, void*, size_t) -> ssize_t { return 0; }; }, false},
        {"no signal to watch with", [] { UseDirectoryWatch(0); }, false},
    };
    WriteFile("PLAIN.TXT", "x");
    CountStatsOf("PLAIN.TXT");  // the table as each row starts
    const SysCallTable real = sysCalls;
    realStatfs = sysCalls.statfs;
    for (const Row& row : rows) {
        fakedType = EXT4_SUPER_MAGIC;
        sysCalls.statfs = FakedStatfs;
        WatchDirectory();
        ForgetDirectoryWatch();  // the next look-up makes the watch anew
        row.arm();
        EXPECT_EQ(StatsOfSecondLookUp("PLAIN.TXT"), row.kept ? 0 : 1) << row.what;
        ClearSysCallFaults();
        sysCalls = real;
    }
}

TEST_F(DirWatch, EveryChangeIsSeenAtTheNextLookUp) {
    struct Row {
        const char* what;
        const char* name;    // as the door asks for it
        const char* before;  // the file there first, or nullptr
        std::function<void(const std::filesystem::path&)> change;
        const char* after;  // the name found then, or nullptr for none
        bool newVersion;    // a change the file's stamp tells (a mode alone may not)
    };
    const Row rows[] = {
        {"made where none was", "NEW.TXT", nullptr,
         [](const auto& d) { std::ofstream(d / "NEW.TXT") << "x"; }, "NEW.TXT", true},
        {"made in another case", "NEW.TXT", nullptr,
         [](const auto& d) { std::ofstream(d / "new.txt") << "x"; }, "new.txt", true},
        {"removed", "OLD.TXT", "OLD.TXT",
         [](const auto& d) { std::filesystem::remove(d / "OLD.TXT"); }, nullptr, true},
        {"renamed to another case", "OLD.TXT", "old.txt",
         [](const auto& d) { std::filesystem::rename(d / "old.txt", d / "Old.Txt"); }, "Old.Txt",
         false},
        {"a file of the exact name beside the one in another case", "OLD.TXT", "old.txt",
         [](const auto& d) { std::ofstream(d / "OLD.TXT") << "x"; }, "OLD.TXT", true},
        {"touched", "OLD.TXT", "OLD.TXT",
         [](const auto& d) {
             timespec times[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
             utimensat(AT_FDCWD, (d / "OLD.TXT").c_str(), times, 0);
         },
         "OLD.TXT", true},
        {"written", "OLD.TXT", "OLD.TXT",
         [](const auto& d) { std::ofstream(d / "OLD.TXT", std::ios::app) << "more"; }, "OLD.TXT",
         true},
        {"replaced by a rename", "OLD.TXT", "OLD.TXT",
         [](const auto& d) {
             std::ofstream(d / "NEXT.TXT") << "x";
             std::filesystem::rename(d / "NEXT.TXT", d / "OLD.TXT");
         },
         "OLD.TXT", true},
        {"moved in from another directory", "NEW.TXT", nullptr,
         [](const auto& d) {
             std::filesystem::create_directory(d / "ELSEWHERE");
             std::ofstream(d / "ELSEWHERE" / "NEW.TXT") << "x";
             std::filesystem::rename(d / "ELSEWHERE" / "NEW.TXT", d / "NEW.TXT");
         },
         "NEW.TXT", true},
        {"moved out to another directory", "OLD.TXT", "OLD.TXT",
         [](const auto& d) {
             std::filesystem::create_directory(d / "ELSEWHERE");
             std::filesystem::rename(d / "OLD.TXT", d / "ELSEWHERE" / "OLD.TXT");
         },
         nullptr, true},
        {"cut short", "OLD.TXT", "OLD.TXT",
         [](const auto& d) { std::filesystem::resize_file(d / "OLD.TXT", 0); }, "OLD.TXT", true},
        {"given another mode", "OLD.TXT", "OLD.TXT",
         [](const auto& d) {
             std::filesystem::permissions(d / "OLD.TXT", std::filesystem::perms::owner_read);
         },
         "OLD.TXT", false},
    };
    for (const Row& row : rows) {
        for (const char* f : {"NEW.TXT", "new.txt", "OLD.TXT", "old.txt", "Old.Txt", "NEXT.TXT"}) {
            std::filesystem::remove(directory / f);
        }
        std::filesystem::remove_all(directory / "ELSEWHERE");
        if (row.before != nullptr) WriteFile(row.before, "x");
        SearchRec found;
        FindFirst(MakeText(row.name), faAnyFile, found);
        FileStamp before;
        StampError(row.name, before);
        CountStatsOf(row.name);
        StampError(row.name, before);
        ASSERT_EQ(StatsCounted(), 0) << row.what << ": kept";
        row.change(directory);
        int error = FindFirst(MakeText(row.name), faAnyFile, found);
        if (row.after == nullptr) {
            EXPECT_EQ(error, dosFileNotFound) << row.what;
            continue;
        }
        ASSERT_EQ(error, dosOk) << row.what;
        EXPECT_EQ(std::string(found.name.data, found.name.length), row.after) << row.what;
        FileStamp after;
        ASSERT_EQ(StampError(row.name, after), dosOk) << row.what;
        EXPECT_EQ(after.size,
                  static_cast<int64_t>(std::filesystem::file_size(directory / row.after)))
            << row.what;
        if (row.newVersion && row.before != nullptr) {
            EXPECT_FALSE(SameVersion(before, after)) << row.what;
        }
        auto mode = std::filesystem::status(directory / row.after).permissions();
        bool writable =
            (mode & std::filesystem::perms::owner_write) != std::filesystem::perms::none;
        EXPECT_EQ(found.attr & faReadOnly, writable ? 0 : faReadOnly) << row.what;
    }
}

int (*realLstat)(const char*, struct stat*) = nullptr;

int LstatOfALink(const char* path, struct stat* info) {
    int result = realLstat(path, info);
    info->st_mode = S_IFLNK | 0777;
    return result;
}

// Whether a name is a symbolic link is asked through the system-call table too: the table's
// answer decides what is kept.
TEST_F(DirWatch, TheLinkCheckIsTheTables) {
    WriteFile("PLAIN.TXT", "x");
    ASSERT_EQ(StatsOfSecondLookUp("PLAIN.TXT"), 0) << "kept on the system's answer";
    NoteDirectoryDoubt();  // what was kept is dropped
    realLstat = sysCalls.lstat;
    sysCalls.lstat = LstatOfALink;
    TrustSysCallTable();
    int stats = StatsOfSecondLookUp("PLAIN.TXT");
    sysCalls.lstat = realLstat;
    TrustSysCallTable();
    EXPECT_EQ(stats, 1) << "a name the table calls a link is asked about again";
}

// A change of directory, a lost signal, the door's own writes, and the directory removed
// under the door: each drops what was kept.
TEST_F(DirWatch, WhatDropsTheKeptAnswers) {
    struct Row {
        const char* what;
        std::function<void(const std::filesystem::path&)> event;
    };
    const Row rows[] = {
        {"a lost signal", [](const std::filesystem::path&) { NoteDirectoryDoubt(); }},
        {"the door's own write",
         [](const std::filesystem::path&) {
             DosFile log;
             ASSERT_EQ(FileAppendCreating(log, MakeText("VNTREL.LOG")), dosOk);
             ASSERT_EQ(FileWrite(log, "x", 1), dosOk);
             ASSERT_EQ(FileClose(log), dosOk);
         }},
        {"a change of directory and back",
         [](const std::filesystem::path& home) {
             ASSERT_EQ(ChangeDirectory(MakeText("SUB")), dosOk);
             ASSERT_EQ(ChangeDirectory(MakeText(home.string())), dosOk);
         }},
    };
    WriteFile("PLAIN.TXT", "x");
    std::filesystem::create_directory(directory / "SUB");
    for (const Row& row : rows) {
        EXPECT_EQ(StatsOfSecondLookUp("PLAIN.TXT"), 0) << row.what;
        row.event(directory);
        CountStatsOf("PLAIN.TXT");
        FileStamp stamp;
        EXPECT_EQ(StampError("PLAIN.TXT", stamp), dosOk) << row.what;
        EXPECT_EQ(StatsCounted(), 1) << row.what;
    }
}

TEST_F(DirWatch, ADirectoryLeftOrRemovedIsAskedAboutAgain) {
    std::filesystem::create_directory(directory / "SUB");
    WriteFile("PLAIN.TXT", "top");
    WriteFile("SUB/PLAIN.TXT", "in sub");
    FileStamp stamp;
    ASSERT_EQ(StampError("PLAIN.TXT", stamp), dosOk);
    ASSERT_EQ(StampError("PLAIN.TXT", stamp), dosOk);
    EXPECT_EQ(stamp.size, 3);
    ASSERT_EQ(ChangeDirectory(MakeText("SUB")), dosOk);
    ASSERT_EQ(StampError("PLAIN.TXT", stamp), dosOk);
    EXPECT_EQ(stamp.size, 6) << "the answer kept for the directory left";
    EXPECT_EQ(StatsOfSecondLookUp("PLAIN.TXT"), 0) << "kept again in the new one";
    // The directory removed under the door: its watch ends, and every look-up asks.
    std::filesystem::remove_all(directory / "SUB");
    EXPECT_EQ(StampError("PLAIN.TXT", stamp), dosFileNotFound);
    EXPECT_EQ(StatsOfSecondLookUp("PLAIN.TXT"), 1);
    ASSERT_EQ(ChangeDirectory(MakeText(directory.string())), dosOk);
    EXPECT_EQ(StampError("PLAIN.TXT", stamp), dosOk);
    EXPECT_EQ(stamp.size, 3);
}

}  // namespace
