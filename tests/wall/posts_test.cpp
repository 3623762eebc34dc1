// The post file: its bytes, the moves of the four operations, failures that must leave the
// old wall, and nodes saving at the same moment.
#include "wall/posts.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/halt.h"
#include "platform/host/syscalls.h"
#include "platform/line/line.h"
#include "support/fixture.h"
#include "support/peer.h"
#include "wall/codes.h"
#include "wall/screentext.h"

namespace {

struct StoredPost {
    std::string header, author, date, time, lines[4];
};

void Put(std::string& bytes, std::size_t offset, const std::string& text) {
    bytes[offset] = static_cast<char>(text.size());
    bytes.replace(offset + 1, text.size(), text);
}

// A record built from the layout's offsets, field by field. `fill` stands in for whatever
// older contents lie after a text's length.
std::string StoredRecord(const StoredPost (&slots)[3], char fill = '\0') {
    std::string bytes(1383, fill);
    for (std::size_t k = 0; k < 3; ++k) {
        const StoredPost& p = slots[k];
        Put(bytes, 0 + 71 * k, p.header);
        Put(bytes, 213 + 71 * k, p.author);
        Put(bytes, 426 + 9 * k, p.date);
        Put(bytes, 453 + 6 * k, p.time);
        for (std::size_t i = 0; i < 4; ++i) Put(bytes, 471 + 304 * k + 76 * i, p.lines[i]);
    }
    return bytes;
}

// A post as the tests add it: its line 1 names it too, so a line that moves without its
// header shows.
StoredPost Post(const std::string& name) {
    return {"!F!" + name, name, "03/07/97", "09:05", {"line of " + name, "", "", "end"}};
}

void Add(const std::string& name) {
    StoredPost p = Post(name);
    AddPost(MakeText(p.header), MakeText(p.author), MakeText(p.lines[0]), MakeText(p.lines[1]),
            MakeText(p.lines[2]), MakeText(p.lines[3]));
}

// One slot of a record: "" for an empty slot, else the name, checked against its lines.
std::string SlotName(const WallRecord& r, int slot) {
    if (r.headers[slot].Empty()) return "";
    std::string name(r.authors[slot].View());
    const Text* lines = &r.lines[static_cast<std::size_t>(slot) * 4];
    bool whole = r.headers[slot] == "!F!" + name && lines[0] == "line of " + name &&
                 lines[3] == std::string_view("end");
    return whole ? name : "torn:" + std::string(r.headers[slot].View());
}

std::string Slots(const WallRecord& r) {
    return SlotName(r, 0) + "," + SlotName(r, 1) + "," + SlotName(r, 2);
}

class PostFile : public DoorTest {
  protected:
    void SetUp() override {
        DoorTest::SetUp();
        ConsoleWindow(1, 1, 80, 23);
        ResetDisplayCodes();
        ResetPosts();
        WriteFile("VNTREL.STR", "~28\r\n[empty]<\r\n~E\r\n");
    }
    // The wall as the file holds it.
    std::string FileSlots() {
        if (!Exists("VNTREL.DAT")) return "no file";
        std::string bytes = ReadFile("VNTREL.DAT");
        if (bytes.size() != wallRecordSize) return "size " + std::to_string(bytes.size());
        static WallRecord r;
        DecodeWallRecord(reinterpret_cast<const uint8_t*>(bytes.data()), r);
        return Slots(r);
    }
    void Fill(const std::string& a, const std::string& b, const std::string& c) {
        const StoredPost slots[3] = {a.empty() ? StoredPost{} : Post(a),
                                     b.empty() ? StoredPost{} : Post(b),
                                     c.empty() ? StoredPost{} : Post(c)};
        WriteFile("VNTREL.DAT", StoredRecord(slots));
    }
};

TEST_F(PostFile, SavingIntoAMissingFileWritesTheRecordByteForByte) {
    std::string longText(80, 'h');
    std::string longLine(90, 'l');
    AddPost(MakeText("!E!Joe " + longText), MakeText(longText), MakeText("one"), Text{},
            MakeText(longLine), MakeText("`4four"));
    // Slots 1 and 2 empty; the header and author cut to 70, the line to 75; zeros after
    // every text.
    const StoredPost slots[3] = {{},
                                 {},
                                 {("!E!Joe " + longText).substr(0, 70),
                                  longText.substr(0, 70),
                                  "03/07/97",
                                  "09:05",
                                  {"one", "", longLine.substr(0, 75), "`4four"}}};
    EXPECT_EQ(Visible(ReadFile("VNTREL.DAT")), Visible(StoredRecord(slots)));
    // The record in memory is what the file holds.
    uint8_t bytes[wallRecordSize];
    EncodeWallRecord(wallRecord, bytes);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), sizeof bytes), StoredRecord(slots));
}

TEST_F(PostFile, TheStampIsTheClockAtSaving) {
    struct Case {
        int year, month, day, hour, minute;
        const char* date;
        const char* time;
    };
    const Case cases[] = {
        {2005, 12, 31, 23, 59, "12/31/05", "23:59"},
        {1999, 1, 2, 0, 7, "01/02/99", "00:07"},
    };
    for (const Case& c : cases) {
        UseVirtualClock(LocalMicros(c.year, c.month, c.day, c.hour, c.minute, 30));
        Add("x");
        EXPECT_EQ(wallRecord.dates[2], std::string_view(c.date));
        EXPECT_EQ(wallRecord.times[2], std::string_view(c.time));
    }
}

TEST_F(PostFile, ReadingTakesEachTextWithinItsField) {
    // Older contents after the lengths are ignored; a length beyond the field's maximum
    // (a file from elsewhere) is taken as the maximum; what follows the record is not read.
    const StoredPost slots[3] = {{}, Post("B"), Post("C")};
    std::string bytes = StoredRecord(slots, 'z');
    bytes[0] = static_cast<char>(200);
    WriteFile("VNTREL.DAT", bytes + "trailing");
    LoadPosts();
    EXPECT_EQ(wallRecord.headers[0].View(), std::string(70, 'z'));
    EXPECT_EQ(SlotName(wallRecord, 1) + "," + SlotName(wallRecord, 2), "B,C");
    EXPECT_EQ(wallRecord.lines[1].View(), "");
}

TEST_F(PostFile, AddingShiftsTheWallUp) {
    Add("A");
    EXPECT_EQ(FileSlots(), ",,A");
    Add("B");
    Add("C");
    EXPECT_EQ(FileSlots(), "A,B,C");
    Add("D");
    EXPECT_EQ(FileSlots(), "B,C,D");
    EXPECT_EQ(Slots(wallRecord), "B,C,D");
}

TEST_F(PostFile, AddingReadsWhatOtherNodesSavedMeanwhile) {
    Add("A");
    Fill("", "X", "Y");  // another node's wall, saved after this one was read
    Add("B");
    EXPECT_EQ(FileSlots(), "X,Y,B");
    // A file with an empty top slot (written elsewhere) shifts just the same.
    Fill("", "", "Y");
    Add("C");
    EXPECT_EQ(FileSlots(), ",Y,C");
}

TEST_F(PostFile, RemovingASlotClosesTheGapFromTheTop) {
    struct Case {
        const char* wall[3];
        int slot;
        const char* after;
    };
    const Case cases[] = {
        {{"A", "B", "C"}, 1, ",B,C"}, {{"A", "B", "C"}, 2, ",A,C"}, {{"A", "B", "C"}, 3, ",A,B"},
        {{"", "B", "C"}, 3, ",,B"},   {{"", "", "C"}, 3, ",,"},     {{"A", "B", "C"}, 4, "A,B,C"},
    };
    for (const Case& c : cases) {
        Fill(c.wall[0], c.wall[1], c.wall[2]);
        LoadPosts();
        RemoveSlot(c.slot);
        EXPECT_EQ(FileSlots(), c.after)
            << "slot " << c.slot << " of " << c.wall[0] << "," << c.wall[1] << "," << c.wall[2];
        EXPECT_EQ(Slots(wallRecord), c.after);
    }
}

TEST_F(PostFile, RemovingTakesTheChosenPostWhereverItIsNow) {
    // The caller chose a post; before the removal, other nodes changed the wall. Removing
    // by slot number alone would delete another caller's post or bring back a deleted one.
    struct Case {
        const char* what;
        const char* chosen[3];  // the wall as this node read it
        int slot;
        const char* now[3];  // the file when the removal is made ("-": no file)
        const char* after;
        bool removed;
    };
    const Case cases[] = {
        {"a post was added: the chosen one moved up",
         {"A", "B", "C"},
         2,
         {"B", "C", "D"},
         ",C,D",
         true},
        {"a post was deleted: the chosen one moved down",
         {"A", "B", "C"},
         1,
         {"", "A", "C"},
         ",,C",
         true},
        {"the chosen post is gone", {"A", "B", "C"}, 2, {"", "A", "C"}, ",A,C", false},
        {"the wall was erased", {"A", "B", "C"}, 3, {"-", "", ""}, "no file", false},
    };
    for (const Case& c : cases) {
        Fill(c.chosen[0], c.chosen[1], c.chosen[2]);
        LoadPosts();
        if (std::string(c.now[0]) == "-") {
            std::filesystem::remove(directory / "VNTREL.DAT");
        } else {
            Fill(c.now[0], c.now[1], c.now[2]);
        }
        EXPECT_EQ(RemoveSlot(c.slot), c.removed) << c.what;
        EXPECT_EQ(FileSlots(), c.after) << c.what;
        EXPECT_EQ(Slots(wallRecord), c.after == std::string("no file") ? ",," : c.after) << c.what;
    }
}

TEST_F(PostFile, ErasingRemovesTheFileAndTheWallShowsEmptySlots) {
    Add("A");
    ErasePosts();
    EXPECT_FALSE(Exists("VNTREL.DAT"));
    EXPECT_EQ(Slots(wallRecord), ",,");
    // Another node erased it already: nothing to do, no failure.
    EXPECT_EQ(Run(ErasePosts), 0);
    LoadPosts();
    for (int row : {5, 11, 17}) EXPECT_EQ(ScreenText(row, 7, 8), "[empty] ") << "row " << row;
}

TEST_F(PostFile, LoadingWithoutAFileKeepsTheRecord) {
    Add("A");
    std::filesystem::remove(directory / "VNTREL.DAT");
    LoadPosts();
    EXPECT_EQ(Slots(wallRecord), ",,A");
    // Found in whatever case it is named, and rewritten under that name.
    Fill("", "", "B");
    std::filesystem::rename(directory / "VNTREL.DAT", directory / "vntrel.dat");
    LoadPosts();
    EXPECT_EQ(Slots(wallRecord), ",,B");
    Add("C");
    EXPECT_FALSE(Exists("VNTREL.DAT"));
    EXPECT_EQ(ReadFile("vntrel.dat").size(), wallRecordSize);
}

// A redraw shows the wall it read last while VNTREL.DAT is that version of the file, and
// reads the file again after any change: another node's save in place or by rename, this
// door's own save, a wall erased. The reads under the lock always read.
int opensOfTheWall = 0;
int (*realOpen)(const char*, int, mode_t) = nullptr;
int CountingOpen(const char* path, int flags, mode_t mode) {
    if (std::string_view(path).find("VNTREL.DAT") != std::string_view::npos) ++opensOfTheWall;
    return realOpen(path, flags, mode);
}

TEST_F(PostFile, ARedrawReadsTheWallAgainOnlyWhenItChanged) {
    realOpen = sysCalls.open;
    sysCalls.open = CountingOpen;
    auto age = [this](int secondsAgo) {
        struct timespec times[2] = {{time(nullptr) - secondsAgo, 0},
                                    {time(nullptr) - secondsAgo, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (directory / "VNTREL.DAT").c_str(), times, 0), 0);
    };
    auto load = [](const char* what) {
        opensOfTheWall = 0;
        LoadPosts();
        return Slots(wallRecord) + (opensOfTheWall > 0 ? " read" : " kept") + " (" + what + ")";
    };
    Fill("A", "B", "C");
    age(3600);
    EXPECT_EQ(load("first"), "A,B,C read (first)");
    EXPECT_EQ(load("unchanged"), "A,B,C kept (unchanged)");
    Fill("A", "B", "D");  // another node, in place, the same size
    age(3600);
    EXPECT_EQ(load("in place"), "A,B,D read (in place)");
    EXPECT_EQ(load("unchanged"), "A,B,D kept (unchanged)");
    WriteFile("VNTREL.NEW", ReadFile("VNTREL.DAT"));
    std::filesystem::rename(directory / "VNTREL.NEW", directory / "VNTREL.DAT");
    age(3600);
    EXPECT_EQ(load("renamed over"), "A,B,D read (renamed over)");
    Fill("", "", "E");
    EXPECT_EQ(load("just written"), ",,E read (just written)");
    EXPECT_EQ(load("not settled"), ",,E read (not settled)");
    age(3600);
    EXPECT_EQ(load("settled"), ",,E read (settled)");
    Add("F");  // this door's save
    EXPECT_EQ(load("own save"), ",E,F read (own save)");
    age(3600);
    load("settled again");
    opensOfTheWall = 0;
    Add("G");  // under the lock: read whatever was kept
    EXPECT_EQ(opensOfTheWall, 1);
    std::filesystem::remove(directory / "VNTREL.DAT");
    wallRecord = WallRecord{};
    EXPECT_EQ(load("erased"), ",, kept (erased)");
    sysCalls.open = realOpen;
}

TEST_F(PostFile, FilesThatCannotServeEndTheProgram) {
    // A record cut short, and a wall the sysop made read-only: nothing is changed.
    WriteFile("VNTREL.DAT", std::string(1382, '\0'));
    EXPECT_EQ(Run(LoadPosts), 100);
    EXPECT_EQ(Run([] { Add("A"); }), 100);
    EXPECT_EQ(ReadFile("VNTREL.DAT").size(), 1382u);

    Fill("A", "B", "C");
    std::string before = ReadFile("VNTREL.DAT");
    chmod((directory / "VNTREL.DAT").c_str(), 0444);
    EXPECT_EQ(Run(LoadPosts), 0);
    EXPECT_EQ(Run([] { Add("D"); }), 5);
    EXPECT_EQ(Run([] { RemoveSlot(1); }), 5);
    EXPECT_EQ(Run(ErasePosts), 5);
    EXPECT_EQ(ReadFile("VNTREL.DAT"), before);
}

TEST_F(PostFile, AFailedRewriteLeavesTheOldWall) {
    struct Case {
        SysCall call;
        int nth;  // of the calls of its kind the save makes
        int error;
        int exitCode;
    };
    // A save opens the lock file, VNTREL.DAT and the replacement, in this order, and
    // closes VNTREL.DAT, the replacement and the lock file.
    const Case cases[] = {
        {SysCall::Open, 1, EACCES, 5},    {SysCall::Open, 3, EMFILE, 4},
        {SysCall::Write, 1, ENOSPC, 101}, {SysCall::Fsync, 1, EIO, 162},
        {SysCall::Close, 2, EIO, 162},    {SysCall::Rename, 1, EXDEV, 17},
    };
    for (const Case& c : cases) {
        Fill("A", "B", "C");
        std::string before = ReadFile("VNTREL.DAT");
        FailSysCall(c.call, c.nth, c.error);
        EXPECT_EQ(Run([] { Add("D"); }), c.exitCode) << "call " << static_cast<int>(c.call);
        ClearSysCallFaults();
        EXPECT_EQ(ReadFile("VNTREL.DAT"), before) << "call " << static_cast<int>(c.call);
        EXPECT_FALSE(Exists("VNTREL.NEW")) << "call " << static_cast<int>(c.call);
        // The lock was given up: the next save does not wait for ever.
        Add("E");
        EXPECT_EQ(FileSlots(), "B,C,E");
    }
    // The directory's sync comes after the rename: a failure there ends the door, the post
    // renamed into place already.
    Fill("A", "B", "C");
    FailSysCall(SysCall::Fsync, 2, EIO);
    EXPECT_EQ(Run([] { Add("D"); }), 162);
    EXPECT_EQ(FileSlots(), "B,C,D");
    EXPECT_FALSE(Exists("VNTREL.NEW"));
    // Removing rewrites the same way; erasing that fails keeps the file.
    Fill("A", "B", "C");
    LoadPosts();
    FailSysCall(SysCall::Rename, 1, EIO);
    EXPECT_EQ(Run([] { RemoveSlot(2); }), 162);
    FailSysCall(SysCall::Unlink, 1, EACCES);
    EXPECT_EQ(Run(ErasePosts), 5);
    EXPECT_EQ(FileSlots(), "A,B,C");
}

// --- the lock held by another process ------------------------------------------------------

// Another opening of VNTREL.LCK holds the lock, as another node or program would; the door's
// tries of it go through the table, each one the holder's next moment: the virtual clock
// moves a tenth of a second a try, and at its appointed try the holder lets go or the
// caller hangs up.
struct Holder {
    int fd = -1;
    int tries = 0;
    int freesAt = 0;    // 0: never
    int hangsUpAt = 0;  // 0: never
};
Holder holder;

int HeldFlock(int fd, int operation) {
    if (fd != holder.fd && (operation & LOCK_NB) != 0) {
        ++holder.tries;
        AdvanceVirtualClock(100000);
        if (holder.tries == holder.freesAt) ::flock(holder.fd, LOCK_UN);
        if (holder.tries == holder.hangsUpAt) PeerSetCarrier(1, false);
    }
    return ::flock(fd, operation);
}

TEST_F(PostFile, ALockHeldElsewhereIsWaitedForTenSecondsAtMost) {
    struct Case {
        const char* what;
        int freesAt, hangsUpAt;
        bool remote;
        int exitCode;
        const char* wall;  // the file afterwards
        int triesAtLeast, triesAtMost;
    };
    // A try a tenth of a second: the 100th try is the tenth second.
    const Case cases[] = {
        {"freed in time", 99, 0, false, 0, "B,C,D", 99, 99},
        {"freed at once", 1, 0, false, 0, "B,C,D", 1, 1},
        {"held past the limit", 0, 0, false, 5, "A,B,C", 100, 102},
        {"freed too late", 150, 0, false, 5, "A,B,C", 100, 102},
        {"the caller hangs up", 0, 30, true, 0, "A,B,C", 30, 30},
        {"a local caller has no line to lose", 40, 0, false, 0, "B,C,D", 40, 40},
    };
    SysCallTable real = sysCalls;
    for (const Case& c : cases) {
        ResetMachine();
        ResetPosts();
        if (c.remote) ConnectCaller();
        Fill("A", "B", "C");
        WriteFile("VNTREL.LCK", "");
        holder = Holder{open("VNTREL.LCK", O_RDWR | O_CLOEXEC), 0, c.freesAt, c.hangsUpAt};
        ASSERT_GE(holder.fd, 0);
        ASSERT_EQ(::flock(holder.fd, LOCK_EX), 0);
        sysCalls.flock = HeldFlock;
        int64_t before = ClockNow();
        EXPECT_EQ(Run([] { Add("D"); }), c.exitCode) << c.what;
        int64_t waited = ClockNow() - before;
        sysCalls = real;
        EXPECT_EQ(FileSlots(), c.wall) << c.what;
        EXPECT_FALSE(Exists("VNTREL.NEW")) << c.what;
        EXPECT_GE(holder.tries, c.triesAtLeast) << c.what;
        EXPECT_LE(holder.tries, c.triesAtMost) << c.what;
        if (c.exitCode == 5) {
            EXPECT_GE(waited, 10000000) << c.what;
            EXPECT_LT(waited, 11000000) << c.what;
        }
        // Whatever the ending, the door let the file go: once the holder has, a save goes
        // through at once.
        ::flock(holder.fd, LOCK_UN);
        close(holder.fd);
        ResetMachine();
        ResetPosts();
        Add("E");
        EXPECT_EQ(FileSlots().substr(FileSlots().size() - 1), "E") << c.what;
    }
}

// --- what a killed door leaves, and what a power loss would take -----------------------------

TEST_F(PostFile, AReplacementLeftBehindIsRemovedByTheNextSave) {
    struct Case {
        const char* what;
        void (*plant)(const std::filesystem::path& at);
    };
    const Case cases[] = {
        {"a half-written one",
         [](const std::filesystem::path& at) { std::ofstream(at) << "half a rec"; }},
        {"a read-only one",
         [](const std::filesystem::path& at) {
             std::ofstream(at) << std::string(wallRecordSize, 'x');
             chmod(at.c_str(), 0444);
         }},
        {"a link to another file",
         [](const std::filesystem::path& at) {
             std::filesystem::create_symlink(at.parent_path() / "precious", at);
         }},
    };
    for (const Case& c : cases) {
        Fill("A", "B", "C");
        WriteFile("precious", "the sysop's");
        c.plant(directory / "VNTREL.NEW");
        EXPECT_EQ(Run([] { Add("D"); }), 0) << c.what;
        EXPECT_EQ(FileSlots(), "B,C,D") << c.what;
        EXPECT_FALSE(std::filesystem::is_symlink(directory / "VNTREL.DAT")) << c.what;
        EXPECT_FALSE(
            std::filesystem::exists(std::filesystem::symlink_status(directory / "VNTREL.NEW")))
            << c.what;
        EXPECT_EQ(ReadFile("precious"), "the sysop's") << c.what;
    }
}

// The calls that reach the disk, in order: "sync file", "rename", "unlink", "sync directory".
std::vector<std::string> diskCalls;
SysCallTable realCalls;

int RecordedFsync(int fd) {
    struct stat info {};
    fstat(fd, &info);
    diskCalls.push_back(S_ISDIR(info.st_mode) ? "sync directory" : "sync file");
    return realCalls.fsync(fd);
}
int RecordedRename(const char* from, const char* to) {
    diskCalls.push_back("rename");
    return realCalls.rename(from, to);
}
int RecordedUnlink(const char* path) {
    if (std::string(path).find("VNTREL.DAT") != std::string::npos) diskCalls.push_back("unlink");
    return realCalls.unlink(path);
}

TEST_F(PostFile, EveryChangeOfTheDirectoryIsSyncedAfterIt) {
    realCalls = sysCalls;
    sysCalls.fsync = RecordedFsync;
    sysCalls.rename = RecordedRename;
    sysCalls.unlink = RecordedUnlink;
    using Calls = std::vector<std::string>;
    Fill("A", "B", "C");
    LoadPosts();
    diskCalls.clear();
    Add("D");
    EXPECT_EQ(diskCalls, (Calls{"sync file", "rename", "sync directory"}));
    LoadPosts();
    diskCalls.clear();
    RemoveSlot(2);
    EXPECT_EQ(diskCalls, (Calls{"sync file", "rename", "sync directory"}));
    diskCalls.clear();
    ErasePosts();
    EXPECT_EQ(diskCalls, (Calls{"unlink", "sync directory"}));
    sysCalls = realCalls;
    // A file system that keeps no directory to sync saves all the same.
    FailSysCall(SysCall::Fsync, 2, EINVAL);
    EXPECT_EQ(Run([] { Add("E"); }), 0);
    EXPECT_EQ(FileSlots(), ",,E");
}

// --- several nodes at once ---------------------------------------------------------------

constexpr int postsPerNode = 60;
constexpr int readsPerReader = 400;
int nodeNumber;

// Each save writes a line "previous newest" to the node's log: the post now in slot 2
// and its own post in slot 3.
void SavingNode() {
    std::string log = "node" + std::to_string(nodeNumber) + ".log";
    for (int n = 0; n < postsPerNode; ++n) {
        Add("n" + std::to_string(nodeNumber) + "p" + std::to_string(n));
        std::FILE* f = std::fopen(log.c_str(), "a");
        std::string previous = SlotName(wallRecord, 1);
        std::fprintf(f, "%s %s\n", previous.empty() ? "-" : previous.c_str(),
                     SlotName(wallRecord, 2).c_str());
        std::fclose(f);
    }
}

// Reads the wall over and over while the others save: every read is one whole record.
void ReadingNode() {
    for (int n = 0; n < readsPerReader; ++n) {
        LoadPosts();
        if (Slots(wallRecord).find("torn") != std::string::npos) Halt(77);
    }
}

pid_t StartNode(int number, void (*body)()) {
    pid_t pid = fork();
    if (pid == 0) {
        nodeNumber = number;
        _exit(RunProgram(body));
    }
    return pid;
}

TEST_F(PostFile, NodesSavingAtOnceLoseNoPost) {
    pid_t nodes[] = {StartNode(1, SavingNode), StartNode(2, SavingNode), StartNode(3, ReadingNode)};
    for (pid_t pid : nodes) {
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "node exit " << status;
    }
    // The saves form one chain: each found the one before it in slot 3 and moved it to
    // slot 2. A save that overwrote another would share its predecessor with it.
    std::set<std::string> saved, predecessors;
    for (int node : {1, 2}) {
        std::ifstream log(directory / ("node" + std::to_string(node) + ".log"));
        std::string before, own;
        while (log >> before >> own) {
            EXPECT_TRUE(saved.insert(own).second) << own << " saved twice";
            EXPECT_TRUE(predecessors.insert(before).second)
                << own << " and another save both followed " << before;
        }
    }
    EXPECT_EQ(saved.size(), 2u * postsPerNode);
    EXPECT_EQ(predecessors.size(), 2u * postsPerNode);
    EXPECT_EQ(predecessors.count("-"), 1u);  // only the first save found an empty wall
    std::string last = FileSlots();
    EXPECT_EQ(last.find("torn"), std::string::npos) << last;
    EXPECT_EQ(saved.count(last.substr(last.rfind(',') + 1)), 1u) << last;
}

}  // namespace
