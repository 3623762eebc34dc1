// Screen texts: which section a request finds and how its lines reach the caller.
#include "wall/screentext.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "door/caller.h"
#include "platform/host/syscalls.h"
#include "platform/keyboard.h"
#include "support/fixture.h"
#include "wall/codes.h"

namespace {

// The caller without ANSI: colours send nothing, so what arrives is the text and CR LF.
class ShowEntryTest : public DoorTest {
  protected:
    void SetUp() override {
        DoorTest::SetUp();
        ResetDisplayCodes();
        ConnectCaller();
        callerInfo.ansi = false;
    }
    std::string Shown(const std::string& file, const std::string& id, const char* argument = "") {
        WriteFile("VNTREL.STR", file);
        ShowEntryById(MakeText(id), MakeText(argument));
        return CallerReceived();
    }
};

struct SectionCase {
    const char* what;
    const char* file;
    const char* id;
    const char* argument;
    const char* sent;
};
const SectionCase sectionCases[] = {
    {"the first header that begins with the id wins", "~10\r\nten\r\n~1\r\none\r\n~E\r\n", "1", "",
     "ten\r\n"},
    {"what follows the id is not compared", "~18 input colour\r\nx<\r\n~E\r\n", "18", "", "x"},
    {"a longer id never matches a shorter header", "~1\r\none\r\n~E\r\n", "12", "", ""},
    {"ids are compared with case", "~displayscreen\r\nx\r\n~E\r\n", "DISPLAYSCREEN", "", ""},
    {"no header", "~1\r\none\r\n~E\r\n", "2", "", ""},
    {"an empty file", "", "1", "", ""},
    {"the mark becomes the argument", "~2\r\nDeleting post |S now\r\n~E\r\n", "2", "2",
     "Deleting post 2 now\r\n"},
    {"only the first |S; |s is no mark", "~7\r\n|s|S and |S\r\n~E\r\n", "7", "A", "|sA and |S\r\n"},
    {"display codes in the argument act", "~22\r\n[|S]\r\n~E\r\n", "22", "`4grin", "[grin]\r\n"},
    {"< is looked for before the argument goes in", "~2\r\nx|S\r\n~E\r\n", "2", "<", "x<\r\n"},
    {"< ends a line without a line end; an empty line is a line end",
     "~5\r\nno end<\r\n\r\n<\r\nlast\r\n~E\r\n", "5", "", "no end\r\nlast\r\n"},
    {"a header right after the header is shown as a body line", "~6\r\n~7\r\n~8\r\n~E\r\n", "6", "",
     "~7\r\n"},
    {"... and the lines after it, up to the next header", "~6\r\n~7\r\nseven\r\n~E\r\n", "6", "",
     "~7\r\nseven\r\n"},
    {"the file's last line is not shown", "~4\r\nshown\r\nnot shown\r\n", "4", "", "shown\r\n"},
    {"... without a line end either", "~4\r\nshown\r\nnot shown", "4", "", "shown\r\n"},
    {"... unless it is the first body line", "~4\r\nonly", "4", "", "only\r\n"},
    {"a header on the last line shows nothing", "~9\r\nnine\r\n~4\r\n", "4", "", ""},
    {"... also without a line end", "~9\r\nnine\r\n~4", "4", "", ""},
    {"CR, LF and CR LF each end a line", "~1\nA\rB\r\n\r\nC\n~E\n", "1", "", "A\r\nB\r\n\r\nC\r\n"},
    {"1Ah ends the file", "~1\r\nA\r\nB\r\n\x1A~E\r\n", "1", "", "A\r\n"},
    {"1Ah inside a line ends it and the file", "~1\r\nA\r\nB\x1A\r\n~E\r\n", "1", "", "A\r\n"},
};

TEST_F(ShowEntryTest, SectionsAndTheirLines) {
    for (const SectionCase& c : sectionCases) {
        EXPECT_EQ(Visible(Shown(c.file, c.id, c.argument)), Visible(c.sent)) << c.what;
    }
}

TEST_F(ShowEntryTest, LinesAreCutAt255) {
    // The rest of a long line is passed over, a "<" in it too; the argument's line is cut.
    std::string longLine(300, 'L');
    longLine.back() = '<';
    std::string file = "~1\r\n" + longLine + "\r\n" + std::string(250, 'x') + "|S\r\n~E\r\n";
    std::string sent = std::string(255, 'L') + "\r\n" + std::string(250, 'x') + "12345\r\n";
    EXPECT_EQ(Shown(file, "1", "1234567890"), sent);
    // A header is found by its first 255 characters only.
    std::string longId(255, 'i');
    EXPECT_EQ(Shown("~" + longId + "\r\nx\r\n~E\r\n", longId), "");
    EXPECT_EQ(Shown("~" + longId + "\r\nx\r\n~E\r\n", longId.substr(1)), "x\r\n");
}

TEST_F(ShowEntryTest, SectionsAcrossReadBoundaries) {
    // However the file falls into reads of the buffer's size, with a header, a line end
    // or a long line astride the boundary, the same section shows the same lines.
    const std::string section = "~Z comment\r\nfirst |S\r\n" + std::string(300, 'L') +
                                "\r\nends here<\r\n\ncr only\r~E\r\n";
    const std::string sent =
        "first arg\r\n" + std::string(255, 'L') + "\r\nends here\r\ncr only\r\n";
    const std::string filler = "0123456789abcdefghijklmnopqrstuvwxyz\r\n";
    for (std::size_t before = screenTextBufferSize - 320; before <= screenTextBufferSize + 2;
         ++before) {
        std::string file;
        while (file.size() + filler.size() + 2 <= before) file += filler;
        file += std::string(before - file.size() - 2, 'y') + "\r\n";
        ASSERT_EQ(file.size(), before);
        ASSERT_EQ(Shown(file + section, "Z", "arg"), sent) << "section at " << before;
    }
    // One line longer than the buffer is passed over whole.
    EXPECT_EQ(Shown(std::string(3 * screenTextBufferSize, 'y') + "\r\n" + section, "Z", "arg"),
              sent);
}

TEST_F(ShowEntryTest, TheFileIsReadAfreshAtEveryCall) {
    EXPECT_EQ(Shown("~1\r\nold\r\n~E\r\n", "1"), "old\r\n");
    EXPECT_EQ(Shown("~1\r\nnew\r\n~E\r\n", "1"), "new\r\n");
    // Found in whatever case the sysop named it.
    std::filesystem::rename(directory / "VNTREL.STR", directory / "vntrel.str");
    ShowEntry(Section::NotDeletable);
    EXPECT_EQ(CallerReceived(), "new\r\n");
}

TEST_F(ShowEntryTest, MissingFileEndsWithTheDosError) {
    EXPECT_EQ(Run([] { ShowEntry(Section::WallScreen); }), 2);
    // A later call, once the file is there, works: nothing was left open.
    EXPECT_EQ(Shown("~DISPLAYSCREEN\r\nwall\r\n~E\r\n", "DISPLAYSCREEN"), "wall\r\n");
}

// A section shown without an argument repeats the one given last; the lookup by id
// neither uses nor changes it.
TEST_F(ShowEntryTest, TheArgumentGivenLastCarriesOn) {
    WriteFile("VNTREL.STR", "~1\r\n[|S]\r\n~2\r\n(|S)\r\n~E\r\n");
    ShowEntry(Section::NotDeletable);
    ShowEntry(Section::DeletingPost, MakeText("2"));
    ShowEntry(Section::NotDeletable);
    ShowEntryById(MakeText("1"), MakeText("by id"));
    ShowEntry(Section::NotDeletable);
    ResetScreenText();
    ShowEntry(Section::DeletingPost);
    EXPECT_EQ(CallerReceived(), "[]\r\n(2)\r\n[2]\r\n[by id]\r\n[2]\r\n()\r\n");
}

}  // namespace

// VNTREL.STR kept in memory: the tests put the file's modification time well in the past,
// as a file the sysop edited a while ago has, so the door may keep it.
class KeptScreenText : public ShowEntryTest {
  protected:
    // The modification time: a fixed second long past (plus `seconds`), and `nanoseconds`.
    void Age(const char* name, long nanoseconds, time_t seconds = 0) const {
        timespec at{agedSecond + seconds, nanoseconds};
        timespec times[2] = {at, at};
        ASSERT_EQ(utimensat(AT_FDCWD, (directory / name).c_str(), times, 0), 0);
    }
    void Put(const std::string& bytes, long nanoseconds, time_t seconds = 0) {
        WriteFile("VNTREL.STR", bytes);
        Age("VNTREL.STR", nanoseconds, seconds);
    }
    static std::string Show(const char* id) {
        ShowEntryById(MakeText(id), Text{});
        return CallerReceived();
    }
    // Section 1 as the wall asks for it: found in the copy once, then gone to directly.
    static std::string ShowOne() {
        ShowEntry(Section::NotDeletable, Text{});
        return CallerReceived();
    }
    static constexpr time_t agedSecond = 1'700'000'000;
};

TEST_F(KeptScreenText, AnUnchangedFileIsShownWithoutBeingOpened) {
    Put("~1\r\nkept\r\n~E\r\n", 100);
    EXPECT_EQ(Show("1"), "kept\r\n");
    // Any open would fail now: the section comes from the copy.
    FailSysCall(SysCall::Open, 1, EACCES);
    EXPECT_EQ(Show("1"), "kept\r\n");
    ClearSysCallFaults();
    // A file gone is missed at the next section, copy or not.
    std::filesystem::remove(directory / "VNTREL.STR");
    EXPECT_EQ(Run([] { ShowEntry(Section::NotDeletable); }), 2);
}

// With the directory watched, as in the door, and without (a door that cannot watch asks at
// every section): the same changes show at the next section either way.
TEST_F(KeptScreenText, EveryChangeShowsAtTheNextSection) {
    enum class Change {
        NewSecond,
        SameSecond,
        OldTimesBack,
        Renamed,
        JustWritten,
        RemovedAndMade,
        CaseChanged
    };
    struct Case {
        const char* what;
        Change change;
        const char* name;  // the file's name on disk, which the door finds as VNTREL.STR
    };
    // Each leaves the file's size as it was, and moves section 1 to another place in it.
    const Case cases[] = {
        {"edited in place, a later second", Change::NewSecond, "VNTREL.STR"},
        {"edited in place, the same second: the nanoseconds tell", Change::SameSecond,
         "VNTREL.STR"},
        {"edited in place, its old times put back: the change time tells", Change::OldTimesBack,
         "VNTREL.STR"},
        {"replaced by a rename, with the same times", Change::Renamed, "VNTREL.STR"},
        {"written just now, with a time kept by no one yet", Change::JustWritten, "VNTREL.STR"},
        {"removed, then made again with the same times", Change::RemovedAndMade, "VNTREL.STR"},
        {"found in another case, then renamed to a third", Change::CaseChanged, "vntrel.str"},
    };
    const std::string edited = "~1\r\nnew!\r\n~2\r\nxx\r\n~E\r\n";
    for (bool watched : {false, true}) {
        if (watched) WatchDirectory();
        for (const Case& c : cases) {
            std::string what = std::string(c.what) + (watched ? ", watched" : "");
            ResetScreenText();
            for (const char* f : {"VNTREL.STR", "vntrel.str", "Vntrel.Str"}) {
                std::filesystem::remove(directory / f);
            }
            Put("~2\r\nxx\r\n~1\r\nold.\r\n~E\r\n", 100);
            std::filesystem::rename(directory / "VNTREL.STR", directory / c.name);
            ASSERT_EQ(Show("1"), "old.\r\n") << what;
            CountStatsOf("VNTREL.STR");
            ASSERT_EQ(Show("1"), "old.\r\n") << what;  // now from the copy
            ASSERT_EQ(ShowOne(), "old.\r\n") << what;
            ASSERT_EQ(ShowOne(), "old.\r\n") << what;  // from where the copy has it
            EXPECT_EQ(StatsCounted() == 0, watched) << what << ": asked while nothing changed";
            switch (c.change) {
                case Change::NewSecond:
                    Put(edited, 100, 1);
                    break;
                case Change::SameSecond:
                    Put(edited, 101);
                    break;
                case Change::OldTimesBack:
                    Put(edited, 100);
                    break;
                case Change::Renamed:
                    WriteFile("VNTREL.NEW", edited);
                    Age("VNTREL.NEW", 100);
                    std::filesystem::rename(directory / "VNTREL.NEW", directory / "VNTREL.STR");
                    break;
                case Change::JustWritten:
                    WriteFile("VNTREL.STR", edited);
                    break;
                case Change::RemovedAndMade:
                    std::filesystem::remove(directory / "VNTREL.STR");
                    Put(edited, 100);
                    break;
                case Change::CaseChanged:
                    WriteFile("Vntrel.Str", edited);
                    Age("Vntrel.Str", 100);
                    std::filesystem::remove(directory / c.name);
                    break;
            }
            EXPECT_EQ(ShowOne(), "new!\r\n") << what;
            EXPECT_EQ(Show("1"), "new!\r\n") << what;
            EXPECT_EQ(ShowOne(), "new!\r\n") << what;
        }
    }
}

// The sections the wall names are looked for once in each copy of the file: the place found
// follows the same rules as a search by id, and is forgotten with the copy.
TEST_F(KeptScreenText, ASectionsPlaceFollowsTheRulesAndTheCopy) {
    auto section = [](const std::string& id) {
        return id == "DISPLAYSCREEN" ? Section::WallScreen : static_cast<Section>(std::stoi(id));
    };
    time_t second = 0;
    for (const SectionCase& c : sectionCases) {
        Put(c.file, 0, ++second);
        for (int round = 0; round < 3; ++round) {
            ShowEntry(section(c.id), MakeText(c.argument));
            EXPECT_EQ(Visible(CallerReceived()), Visible(c.sent)) << c.what << ", round " << round;
        }
    }
    // A file too large to keep is read through at every section, and so is found anew
    // each time; the copy that follows it is learnt afresh.
    const std::string large = std::string(screenTextBufferSize, 'y') + "\r\n~1\r\nlarge\r\n~E\r\n";
    Put(large, 0, ++second);
    EXPECT_EQ(ShowOne(), "large\r\n");
    Put("~2\r\n~1\r\nkept\r\n~E\r\n", 0, ++second);
    EXPECT_EQ(ShowOne(), "kept\r\n");
    EXPECT_EQ(ShowOne(), "kept\r\n");
    // Forgotten with the copy, as at a new test.
    ResetScreenText();
    Put("~1\r\nfirst\r\n~2\r\n~E\r\n", 0, second);
    EXPECT_EQ(ShowOne(), "first\r\n");
}

// The file rewritten while the door reads it: the torn bytes of that read are neither
// shown nor kept, the file is read again.
ssize_t (*realRead)(int, void*, size_t) = nullptr;
std::filesystem::path rewritten;

ssize_t TearingRead(int fd, void* buffer, size_t count) {
    ssize_t n = realRead(fd, buffer, count);
    const std::string next = "~1\r\nTHE NEW TEXT\r\n~E\r\n";
    if (!rewritten.empty() && n == static_cast<ssize_t>(next.size())) {
        std::FILE* f = std::fopen(rewritten.c_str(), "wb");
        std::fwrite(next.data(), 1, next.size(), f);
        std::fclose(f);
        // The read saw the new bytes' start and the old ones' rest.
        std::memcpy(buffer, next.data(), 8);
        rewritten.clear();
    }
    return n;
}

TEST_F(KeptScreenText, ATornReadIsReadAgain) {
    Put("~1\r\nthe old text\r\n~E\r\n", 100);
    realRead = sysCalls.read;
    rewritten = directory / "VNTREL.STR";
    sysCalls.read = TearingRead;
    std::string shown = Show("1");
    sysCalls.read = realRead;
    EXPECT_TRUE(rewritten.empty());  // the tear did happen
    EXPECT_EQ(shown, "THE NEW TEXT\r\n");
}

// Whether VNTREL.LAN is there is looked up once for all the lines of a section, and again
// after every pause, a field's too: the sysop may have removed it meanwhile.
TEST_F(ShowEntryTest, TheWordListIsLookedForOncePerSectionAndAfterAPause) {
    struct Case {
        const char* what;
        const char* body;
        int lookups;
        int watchedLookups;  // the directory watched: only after a change (each case writes)
    };
    const Case cases[] = {
        {"three lines", "one\r\ntwo\r\nthree\r\n", 1, 1},
        {"fields between", "`UF one\r\n`UF two\r\n", 1, 1},
        {"a pause", "one`PA\r\ntwo\r\n", 2, 1},
        {"a pause inside a field", "`UA one\r\ntwo\r\n", 2, 1},
        {"colours only", "`1`B2\r\n", 0, 0},
    };
    WriteFile("VNTREL.LAN", "ASS\r\n");
    LoadFilterWords();
    callerInfo.firstName = MakeText("Jo");
    callerInfo.alias = MakeText("x`PAy");
    for (bool watched : {false, true}) {
        if (watched) WatchDirectory();
        for (const Case& c : cases) {
            PushKeys("k");
            CountStatsOf("VNTREL.LAN");
            Shown(std::string("~1\r\n") + c.body + "~E\r\n", "1");
            EXPECT_EQ(StatsCounted(), watched ? c.watchedLookups : c.lookups)
                << c.what << (watched ? ", watched" : "");
            while (KeyPressed()) ReadKey();
        }
    }
}
