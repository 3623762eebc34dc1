// The built door with a telnet caller on a TCP socket (raw: the BBS did the telnet part):
// a post of three wrapped lines saved anonymously with an emote, seen at the bottom of the
// wall, deleted again by the sysop, and the files checked afterwards; and a hang-up in the
// middle of the save dialog, which must leave the wall as it was.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "pty_session.h"
#include "socket_caller.h"

namespace {

using e2e::AuthorAt;
using e2e::Caller;
using e2e::Field;
using e2e::HeaderAt;
using e2e::LineAt;
using e2e::Lines;
using e2e::newestSlot;
using e2e::Now;
using e2e::prompt;
using e2e::Slurp;

const std::filesystem::path demo = std::filesystem::path(VANTREL_SOURCE_DIR) / "demo";

// The door, listening on a free port of the loopback for its one caller.
struct Door {
    TempDirectory dir;
    e2e::HeadlessDoor process;  // ended before its directory is removed

    // The demo's door directory, the caller's security level in DOOR.SYS set to `security`.
    explicit Door(int security) {
        for (const char* f : {"VNTREL.STR", "telnet.cfg", "VNTREL.EMO", "VNTREL.LAN"}) {
            std::filesystem::copy_file(demo / f, dir.path / f);
        }
        std::vector<std::string> doorSys = Lines(Slurp(demo / "DOOR.SYS"));
        doorSys[14] = std::to_string(security);  // line 15: the security level
        std::string text;
        for (const std::string& line : doorSys) text += line + "\r\n";
        dir.Write("DOOR.SYS", text);
    }
    void Start(Caller& caller) { process.Start(dir.path, caller); }
    int WaitExit(Caller& caller, double seconds = 15) { return process.WaitExit(caller, seconds); }
};

// Three lines' worth of words: the first two wrap by themselves at their last blank.
const std::string post =
    "The harbour lights came on early tonight and the boats are still out past the "
    "breakwater, so the whole town waits on the pier with lanterns and thermos flasks "
    "full of coffee for them.";
const std::string line1 =
    "The harbour lights came on early tonight and the boats are still out past";
const std::string line2 = "the breakwater, so the whole town waits on the pier with lanterns and";
const std::string line3 = "thermos flasks full of coffee for them.";

std::vector<std::string> Emotes() {
    std::vector<std::string> usable;
    for (const std::string& line : Lines(Slurp(demo / "VNTREL.EMO"))) {
        if (!line.empty() && line[0] != ';') usable.push_back(line.substr(0, 40));
    }
    return usable;
}

TEST(WallEndToEnd, AnonymousPostWithAnEmoteIsShownAndDeletedBySysop) {
    Door door(255);  // telnet.cfg names 255 the sysop's level
    Caller caller;
    door.Start(caller);
    ASSERT_TRUE(caller.WaitFor(prompt)) << caller.Screen();
    caller.Type("e");
    ASSERT_TRUE(caller.WaitFor("Write a post for the wall")) << caller.Screen();
    caller.Type(post + "\r\r");  // Enter ends line 3; Enter on the empty line 4 ends the post
    ASSERT_TRUE(caller.WaitFor("Save this post?")) << caller.Screen();
    EXPECT_EQ(caller.Row(11).substr(2), line1) << caller.Screen();
    // What the wrap carried on is wiped with blanks, not the fill character.
    EXPECT_EQ(caller.Row(12).substr(2), line2) << caller.Screen();
    EXPECT_EQ(caller.Row(13).substr(2, line3.size()), line3) << caller.Screen();
    caller.Type("y");
    ASSERT_TRUE(caller.WaitFor("Post anonymously?")) << caller.Screen();
    caller.Type("y");
    ASSERT_TRUE(caller.WaitFor("Add an emote?")) << caller.Screen();
    caller.Type("\r");
    ASSERT_TRUE(caller.WaitFor("Keep it?")) << caller.Screen();
    caller.Type("y");
    ASSERT_TRUE(caller.WaitFor("The wall is saved.")) << caller.Screen();
    ASSERT_TRUE(caller.WaitFor(prompt)) << caller.Screen();

    // The stored post: slot 3 of the record, header, author and lines.
    std::string record = door.dir.Read("VNTREL.DAT");
    ASSERT_EQ(record.size(), wallRecordSize);
    std::string header = Field(record, HeaderAt(newestSlot));
    std::string emote;
    for (const std::string& e : Emotes()) {
        if (header == "!E!A Quiet Stranger " + e) emote = e;
    }
    EXPECT_FALSE(emote.empty()) << header;
    EXPECT_EQ(Field(record, AuthorAt(newestSlot)), "A Quiet Stranger");
    EXPECT_EQ(Field(record, LineAt(newestSlot, 0)), line1);
    EXPECT_EQ(Field(record, LineAt(newestSlot, 1)), line2);
    EXPECT_EQ(Field(record, LineAt(newestSlot, 2)), line3);
    EXPECT_EQ(Field(record, LineAt(newestSlot, 3)), "");
    EXPECT_EQ(Field(record, HeaderAt(0)), "") << "slots 1 and 2 stay empty";

    // At the bottom of the wall: the header row of slot 3, then its lines.
    std::string wall = caller.Screen();
    EXPECT_NE(caller.Row(17).find("A Quiet Stranger " + emote), std::string::npos) << wall;
    EXPECT_NE(caller.Row(18).find(line1), std::string::npos) << wall;
    EXPECT_NE(caller.Row(19).find(line2), std::string::npos) << wall;
    EXPECT_NE(caller.Row(20).find(line3), std::string::npos) << wall;

    caller.Type("d");
    ASSERT_TRUE(caller.WaitFor("Delete which post?")) << caller.Screen();
    caller.Type("3");
    ASSERT_TRUE(caller.WaitFor("Deleting post 3...")) << caller.Screen();
    ASSERT_TRUE(caller.WaitFor("The wall is saved.")) << caller.Screen();
    ASSERT_TRUE(caller.WaitFor("3) (an empty place)")) << caller.Screen();
    caller.Type("q");
    ASSERT_TRUE(caller.WaitFor(prompt)) << caller.Screen();
    EXPECT_EQ(caller.Row(18).find(line1), std::string::npos) << caller.Screen();
    caller.Type("c");
    EXPECT_EQ(door.WaitExit(caller), 0);

    EXPECT_EQ(door.dir.Read("VNTREL.DAT"), e2e::EmptyRecord()) << "one record, every slot empty";
    std::vector<std::string> log = Lines(door.dir.Read("VNTREL.LOG"));
    ASSERT_EQ(log.size(), 13u);
    EXPECT_EQ(log[0].rfind("\xFE Gil Tanner entered Vantrel at ", 0), 0u) << log[0];
    const std::vector<std::string> middle = {"  Entered post.",
                                             "  Wrote...",
                                             " ",
                                             "\xFA " + line1,
                                             "\xFA " + line2,
                                             "\xFA " + line3,
                                             "\xFA ",
                                             " ",
                                             "  Entered deletion menu.",
                                             "  Deleted post #3."};
    EXPECT_EQ(std::vector<std::string>(log.begin() + 1, log.begin() + 11), middle);
    EXPECT_EQ(log[11].rfind("\xFE Gil Tanner exited Vantrel at ", 0), 0u) << log[11];
    EXPECT_EQ(log[12], "");
}

// --- a save while another process holds the lock ------------------------------------------

// How the wait for VNTREL.LCK ends, while the test holds it as a hung node would.
enum class LockEnding { HeldPastTheLimit, FreedInTime, Sigterm, Sighup, HangUp };

struct LockCase {
    const char* name;
    LockEnding ending;
    int exitCode;
    bool saved;
};

const LockCase lockCases[] = {
    {"HeldPastTheLimit", LockEnding::HeldPastTheLimit, 5, false},
    {"FreedInTime", LockEnding::FreedInTime, 0, true},
    {"Sigterm", LockEnding::Sigterm, 0, false},
    {"Sighup", LockEnding::Sighup, 0, false},
    {"TheCallerHangsUp", LockEnding::HangUp, 0, false},
};

class SaveWhileLocked : public ::testing::TestWithParam<LockCase> {};

TEST_P(SaveWhileLocked, EndsOrSavesAsTheWaitEnds) {
    const LockCase& c = GetParam();
    Door door(50);
    std::string record = e2e::EmptyRecord();
    e2e::PutPost(record, newestSlot, e2e::StoredPost{.header = "!F!Mara Quill"});
    door.dir.Write("VNTREL.DAT", record);
    door.dir.Write("VNTREL.LCK", "");
    int held = open((door.dir.path / "VNTREL.LCK").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    Caller caller;
    door.Start(caller);
    ASSERT_TRUE(caller.WaitFor(prompt)) << caller.Screen();
    caller.Type("e");
    ASSERT_TRUE(caller.WaitFor("Write a post for the wall")) << caller.Screen();
    caller.Type("Held up.\r\r");
    ASSERT_TRUE(caller.WaitFor("Save this post?")) << caller.Screen();
    caller.Type("y");
    ASSERT_TRUE(caller.WaitFor("Post anonymously?")) << caller.Screen();
    caller.Type("n");
    ASSERT_TRUE(caller.WaitFor("Add an emote?")) << caller.Screen();
    caller.Type("n");
    // The saving screen comes right before the save: from then on the door waits for the
    // lock (the post's log lines follow the save, so none is there yet).
    ASSERT_TRUE(caller.WaitFor("Saving your post")) << caller.Screen();
    caller.Pump(500);
    EXPECT_EQ(door.dir.Read("VNTREL.LOG").find("Entered post."), std::string::npos);
    EXPECT_EQ(caller.Screen().find("The wall is saved."), std::string::npos) << caller.Screen();

    switch (c.ending) {
        case LockEnding::HeldPastTheLimit:
            break;
        case LockEnding::FreedInTime:
            close(held);
            held = -1;
            ASSERT_TRUE(caller.WaitFor("The wall is saved.")) << caller.Screen();
            ASSERT_TRUE(caller.WaitFor(prompt)) << caller.Screen();
            caller.Type("c");
            break;
        case LockEnding::Sigterm:
            kill(door.process.pid, SIGTERM);
            break;
        case LockEnding::Sighup:
            kill(door.process.pid, SIGHUP);
            break;
        case LockEnding::HangUp:
            close(caller.socket);
            caller.socket = -1;
            break;
    }
    // Every ending but the limit comes while the test still holds the lock.
    int code = door.WaitExit(caller, 30);
    EXPECT_EQ(code, c.exitCode) << caller.Screen();
    std::string after = door.dir.Read("VNTREL.DAT");
    if (c.saved) {
        EXPECT_EQ(Field(after, HeaderAt(newestSlot - 1)), "!F!Mara Quill");
        EXPECT_EQ(Field(after, HeaderAt(newestSlot)), "!F!Gil Tanner");
    } else {
        EXPECT_EQ(after, record) << "the wall untouched";
    }
    // The log tells a post only once it is on the wall.
    EXPECT_EQ(door.dir.Read("VNTREL.LOG").find("Entered post.") != std::string::npos, c.saved);
    if (c.ending == LockEnding::HeldPastTheLimit) {
        // The visit is closed, with why the door could not go on.
        std::string log = door.dir.Read("VNTREL.LOG");
        std::size_t exited = log.find(" exited Vantrel at ");
        std::size_t why = log.find(
            "\r\n  Error 5 (access denied) locking VNTREL.LCK: the door cannot go on.\r\n");
        EXPECT_NE(exited, std::string::npos) << log;
        EXPECT_TRUE(why != std::string::npos && why > exited) << log;
    }
    EXPECT_FALSE(std::filesystem::exists(door.dir.path / "VNTREL.NEW"));
    if (held >= 0) close(held);
}

INSTANTIATE_TEST_SUITE_P(WallEndToEnd, SaveWhileLocked, ::testing::ValuesIn(lockCases),
                         [](const ::testing::TestParamInfo<LockCase>& p) { return p.param.name; });

TEST(WallEndToEnd, AHangUpInTheSaveDialogSavesNothing) {
    Door door(50);
    std::string record = e2e::EmptyRecord();
    e2e::PutPost(
        record, newestSlot,
        {.header = "!F!Mara Quill", .author = "Mara Quill", .lines = {"The lights are on."}});
    door.dir.Write("VNTREL.DAT", record);
    Caller caller;
    door.Start(caller);
    ASSERT_TRUE(caller.WaitFor(prompt)) << caller.Screen();
    caller.Type("e");
    ASSERT_TRUE(caller.WaitFor("Write a post for the wall")) << caller.Screen();
    caller.Type("Nobody will read this.\r\r");
    ASSERT_TRUE(caller.WaitFor("Save this post?")) << caller.Screen();
    caller.Type("y");
    ASSERT_TRUE(caller.WaitFor("Post anonymously?")) << caller.Screen();
    close(caller.socket);
    caller.socket = -1;
    EXPECT_EQ(door.WaitExit(caller), 0);
    EXPECT_EQ(door.dir.Read("VNTREL.DAT"), record);
    std::string log = door.dir.Read("VNTREL.LOG");
    EXPECT_EQ(log.find("Entered post."), std::string::npos) << log;
    EXPECT_NE(log.find("\xFE Gil Tanner entered Vantrel"), std::string::npos) << log;
    // The hang-up is told from a crash: the visit is closed with its reason.
    std::vector<std::string> lines = Lines(log);
    ASSERT_EQ(lines.size(), 4u) << log;
    EXPECT_EQ(lines[1].rfind("\xFE Gil Tanner exited Vantrel at ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "  Carrier lost.");
    EXPECT_EQ(lines[3], "");
}

// SIGTERM while the door pauses after announcing a deletion: the deletion is carried out and
// logged before the door ends, and the visit is closed with the signal's number.
TEST(WallEndToEnd, AStopInTheDeletionPauseWaitsForTheDeletionAndItsLine) {
    Door door(255);
    std::string record = e2e::EmptyRecord();
    e2e::PutPost(
        record, newestSlot,
        {.header = "!F!Mara Quill", .author = "Mara Quill", .lines = {"The lights are on."}});
    door.dir.Write("VNTREL.DAT", record);
    Caller caller;
    door.Start(caller);
    ASSERT_TRUE(caller.WaitFor(prompt)) << caller.Screen();
    caller.Type("d");
    ASSERT_TRUE(caller.WaitFor("Delete which post?")) << caller.Screen();
    caller.Type("3");
    ASSERT_TRUE(caller.WaitFor("Deleting post 3...")) << caller.Screen();
    kill(door.process.pid, SIGTERM);
    EXPECT_EQ(door.WaitExit(caller), 0);
    EXPECT_EQ(door.dir.Read("VNTREL.DAT"), e2e::EmptyRecord());
    std::vector<std::string> log = Lines(door.dir.Read("VNTREL.LOG"));
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[1], "  Entered deletion menu.");
    EXPECT_EQ(log[2], "  Deleted post #3.");
    EXPECT_EQ(log[3].rfind("\xFE Gil Tanner exited Vantrel at ", 0), 0u) << log[3];
    EXPECT_EQ(log[4], "  Stopped by signal 15.");
    EXPECT_EQ(log[5], "");
}

// The sysop edits VNTREL.STR while the caller sits at the wall: the screen the caller's next
// key asks for shows the edit, however it was made, though the door keeps the file's texts and
// their look-ups while nothing in its directory changes.
TEST(WallEndToEnd, TheSysopsEditShowsAtTheNextKey) {
    Door door(255);
    const std::filesystem::path texts = door.dir.path / "VNTREL.STR";
    const std::string original = Slurp(texts);
    const std::string heading = "Write a post for the wall";
    ASSERT_NE(original.find(heading), std::string::npos);
    // Edited long ago, as a door's texts are: the door may keep them.
    const timespec agedTimes[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
    auto age = [&agedTimes](const std::filesystem::path& p) {
        ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), agedTimes, 0), 0);
    };
    auto withHeading = [&](const std::string& next) {
        std::string text = original;
        return text.replace(text.find(heading), heading.size(), next);
    };
    age(texts);
    Caller caller;
    door.Start(caller);
    ASSERT_TRUE(caller.WaitFor(prompt)) << caller.Screen();
    caller.Type("e");
    ASSERT_TRUE(caller.WaitFor(heading)) << caller.Screen();
    caller.Type("\r");  // an empty first line: back to the wall
    ASSERT_TRUE(caller.WaitFor(prompt)) << caller.Screen();

    // In place, the same size, and the old times put back: only the change time differs.
    std::ofstream(texts, std::ios::binary) << withHeading("Write a note for the wall");
    age(texts);
    caller.Type("e");
    EXPECT_TRUE(caller.WaitFor("Write a note for the wall", 5)) << caller.Screen();
    caller.Type("\r");
    ASSERT_TRUE(caller.WaitFor(prompt)) << caller.Screen();

    // A new file renamed over it, with the same times.
    const std::filesystem::path next = door.dir.path / "VNTREL.NEW";
    std::ofstream(next, std::ios::binary) << withHeading("Write a line for the wall");
    age(next);
    std::filesystem::rename(next, texts);
    caller.Type("e");
    EXPECT_TRUE(caller.WaitFor("Write a line for the wall", 5)) << caller.Screen();
    caller.Type("\r");
    ASSERT_TRUE(caller.WaitFor(prompt)) << caller.Screen();
    caller.Type("c");
    EXPECT_EQ(door.WaitExit(caller), 0);
}

}  // namespace
