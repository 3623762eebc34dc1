// The deletion menus: the sysop's and the authors', their keys and echoes, DeletePost's
// sections and log lines, and a choice made while another node changed the wall.
#include <gtest/gtest-spi.h>

#include <cerrno>
#include <vector>

#include "door/caller.h"
#include "door/config.h"
#include "platform/host/syscalls.h"
#include "support/fixture.h"
#include "wall/posts.h"
#include "wall/wall.h"

namespace {

// Every section shows its id in brackets; the item sections show their slot too.
std::string ScreenTexts() {
    std::string s;
    for (const char* id :
         {"1", "2", "4", "5", "8", "10", "29", "30", "31", "33", "34", "35", "36"}) {
        s += std::string("~") + id + "\r\n[" + id + "]<\r\n";
    }
    for (const char* id : {"6", "7", "25"}) s += std::string("~") + id + "\r\n[" + id + ":|S]<\r\n";
    return s + "~END\r\n";
}

// Posts named by their author; "" is an empty slot.
WallRecord Wall(const char* a, const char* b, const char* c) {
    WallRecord r;
    const char* names[3] = {a, b, c};
    for (std::size_t k = 0; k < 3; ++k) {
        if (*names[k] == '\0') continue;
        r.headers[k] = Concat("!F!", names[k]);
        r.authors[k] = MakeText(names[k]);
        r.dates[k] = MakeText("03/07/97");
        r.times[k] = MakeText("09:05");
        r.lines[k * 4] = Concat("line of ", names[k]);
    }
    return r;
}

// The authors in slot order; a post whose line does not go with its author shows as torn.
std::string Slots(const WallRecord& r) {
    std::string s;
    for (std::size_t k = 0; k < 3; ++k) {
        std::string author(r.authors[k].View());
        std::string line(r.lines[k * 4].View());
        s += (k > 0 ? "," : "") + author;
        if (line != (author.empty() ? "" : "line of " + author)) s += "(torn)";
    }
    return s;
}

class Delete : public DoorTest {
  protected:
    void SetUp() override {
        DoorTest::SetUp();
        WriteFile("VNTREL.STR", ScreenTexts());
    }
    // The wall as the menu draws it, the file as other nodes left it (nullptr: none).
    void Prepare(const WallRecord& shown, const WallRecord* file, int16_t level,
                 const std::string& keys) {
        ResetMachine();
        ResetWall();
        std::filesystem::remove(directory / "VNTREL.DAT");
        std::filesystem::remove(directory / "VNTREL.LOG");
        if (file != nullptr) WriteFile("VNTREL.DAT", Bytes(*file));
        wallRecord = shown;
        doorConfig.sysopSecurity = 255;
        callerInfo.securityLevel = level;
        callerInfo.userName = MakeText("Gil");
        ConnectCaller();
        CallerTypes(keys);
    }
    static std::string Bytes(const WallRecord& r) {
        std::string bytes(wallRecordSize, '\0');
        EncodeWallRecord(r, reinterpret_cast<uint8_t*>(bytes.data()));
        return bytes;
    }
    std::string StoredSlots() const {
        if (!Exists("VNTREL.DAT")) return "no file";
        WallRecord r;
        std::string bytes = ReadFile("VNTREL.DAT");
        DecodeWallRecord(reinterpret_cast<const uint8_t*>(bytes.data()), r);
        return Slots(r);
    }
};

struct MenuCase {
    const char* name;
    void (*menu)();
    int16_t level;  // 255 is the sysop
    const char* keys;
    bool withFile;
    WallRecord wall;
    std::string after;  // the file's slots afterwards
    std::vector<std::string> log;
    std::vector<std::string> shows;  // in this order
};

TEST_F(Delete, MenusTheirKeysSectionsAndLog) {
    const WallRecord full = Wall("Ann", "Bea", "Cy");
    const WallRecord gils = Wall("Mara", "Ann", "Gil");  // the caller is Gil
    const std::vector<MenuCase> cases = {
        // The sysop's menu.
        {"slot 3 of a full wall",
         SysopDeleteMenu,
         255,
         "3q",
         true,
         full,
         ",Ann,Bea",
         {"  Deleted post #3."},
         {"[5][7:1][29]Ann", "[7:A][33][8]3", "[2]", "[4]", "[5][6:1][7:2][29]Ann", "[8]Q"}},
        {"Enter to delete-all means no",
         SysopDeleteMenu,
         255,
         "a\rq",
         true,
         full,
         "Ann,Bea,Cy",
         {},
         {"[8]A", "[35]N\x1B", "[5]"}},
        {"N to delete-all",
         SysopDeleteMenu,
         255,
         "Anq",
         true,
         full,
         "Ann,Bea,Cy",
         {},
         {"[35]N\x1B"}},
        {"delete-all",
         SysopDeleteMenu,
         255,
         "ayq",
         true,
         full,
         "no file",
         {"  Deleted all posts."},
         {"[35]Y\x1B", "[34]", "[4]", "[5][6:1][6:2][6:3][7:A]"}},
        // With no file the log line comes before the section.
        {"delete-all without a file",
         SysopDeleteMenu,
         255,
         "ayq",
         false,
         full,
         "no file",
         {"  Attempted to delete all posts."},
         {"[35]Y\x1B", "[36]", "[5][6:1][6:2][6:3]"}},
        {"an empty slot is refused",
         SysopDeleteMenu,
         255,
         "1q",
         true,
         Wall("", "Bea", "Cy"),
         ",Bea,Cy",
         {"  Attempted to delete post #1."},
         {"[6:1]", "[8]1", "[1]", "[8]Q"}},
        // The file gone since the wall was drawn: nothing is deletable.
        {"a slot of a wall erased meanwhile is refused",
         SysopDeleteMenu,
         255,
         "2q",
         false,
         full,
         "no file",
         {"  Attempted to delete post #2."},
         {"[8]2", "[1]"}},
        {"other keys are ignored without echo",
         SysopDeleteMenu,
         255,
         "4dx\x1Bq",
         true,
         full,
         "Ann,Bea,Cy",
         {},
         {"[8]Q"}},
        // The authors' menu: every item shows its own slot number.
        {"another caller's slot is refused",
         OwnDeleteMenu,
         50,
         "1q",
         true,
         gils,
         "Mara,Ann,Gil",
         {"  Attempted to delete post #1."},
         {"[10][25:1][25:2][7:3][29]Gil", "[8]1", "[1]", "[8]q"}},
        {"the caller's own slot",
         OwnDeleteMenu,
         50,
         "3Q",
         true,
         gils,
         ",Mara,Ann",
         {"  Deleted post #3."},
         {"[8]3", "[2]", "[4]", "[10][6:1][25:2][25:3][8]Q"}},
        {"no delete-all here, and q echoes as typed",
         OwnDeleteMenu,
         50,
         "a4q",
         true,
         gils,
         "Mara,Ann,Gil",
         {},
         {"[8]q"}},
    };
    for (const MenuCase& c : cases) {
        Prepare(c.wall, c.withFile ? &c.wall : nullptr, c.level, c.keys);
        EXPECT_EQ(Run(c.menu), 0) << c.name;
        EXPECT_EQ(StoredSlots(), c.after) << c.name;
        EXPECT_EQ(LogLines(), c.log) << c.name;
        std::string shown = CallerReceived();
        std::size_t at = 0;
        for (const std::string& part : c.shows) {
            at = shown.find(part, at);
            ASSERT_NE(at, std::string::npos) << c.name << ": " << part << " in " << Visible(shown);
        }
    }
}

// The menus wait for a key until one they take comes: a script that runs out before the
// menu is left fails the test rather than hang it.
TEST_F(Delete, AScriptThatRunsOutFailsTheTest) {
    const WallRecord wall = Wall("Ann", "Bea", "Gil");
    Prepare(wall, &wall, 255, "3");
    EXPECT_NONFATAL_FAILURE(Run(SysopDeleteMenu), "did not give");
    Prepare(wall, &wall, 50, "x");
    EXPECT_NONFATAL_FAILURE(Run(OwnDeleteMenu), "did not give");
}

// A deletion the disk refuses ends the door without its line: the log names only what the
// file shows.
TEST_F(Delete, AFailedDeletionIsNotLogged) {
    struct Case {
        const char* name;
        const char* keys;
        SysCall call;
        int error;
        int exitCode;
    };
    const Case cases[] = {
        {"one post, disk full", "3", SysCall::Write, ENOSPC, 101},
        {"all posts, delete refused", "ay", SysCall::Unlink, EACCES, 5},
    };
    const WallRecord full = Wall("Ann", "Bea", "Cy");
    for (const Case& c : cases) {
        Prepare(full, &full, 255, c.keys);
        std::string before = ReadFile("VNTREL.DAT");
        FailSysCall(c.call, 1, c.error);
        EXPECT_EQ(Run(SysopDeleteMenu), c.exitCode) << c.name;
        ClearSysCallFaults();
        EXPECT_EQ(ReadFile("VNTREL.DAT"), before) << c.name;
        EXPECT_EQ(ReadFile("VNTREL.LOG"), "") << c.name;
    }
}

// A refused choice leaves the file's bytes as they were.
TEST_F(Delete, ARefusalTouchesNothing) {
    const WallRecord wall = Wall("Mara", "Ann", "Gil");
    Prepare(wall, &wall, 50, "2q");
    std::string before = ReadFile("VNTREL.DAT");
    Run(OwnDeleteMenu);
    EXPECT_EQ(ReadFile("VNTREL.DAT"), before);
}

// An emote header shows its name and emote between sections "30" and "31".
TEST_F(Delete, EmoteHeadersInTheList) {
    WallRecord wall = Wall("Ann", "", "Gil");
    wall.headers[2] = MakeText("!E!Gil waves from the harbour wall");
    Prepare(wall, &wall, 255, "q");
    Run(SysopDeleteMenu);
    std::string shown = CallerReceived();
    EXPECT_NE(shown.find("[7:1][29]Ann\x1B"), std::string::npos) << Visible(shown);
    EXPECT_NE(shown.find("[7:3][30]Gil waves from the harbour wall[31]"), std::string::npos)
        << Visible(shown);
}

// The headers in the list are callers' text: clear and pause show as typed and wait for
// no key (the script holds only the Q that leaves).
TEST_F(Delete, ACallersClearAndPauseShowAsTypedInTheList) {
    struct Case {
        const char* name;
        int16_t level;
        void (*menu)();
    };
    const Case cases[] = {{"the sysop's menu", 255, SysopDeleteMenu},
                          {"the authors' menu", 50, OwnDeleteMenu}};
    WallRecord wall = Wall("Gil", "", "Gil");
    wall.headers[0] = MakeText("!F!Gil`PA`*");
    wall.headers[2] = MakeText("!E!Gil `*waves`pa");
    for (const Case& c : cases) {
        Prepare(wall, &wall, c.level, "q");
        EXPECT_EQ(Run(c.menu), 0) << c.name;
        std::string shown = CallerReceived();
        EXPECT_NE(shown.find("[7:1][29]Gil`PA`*\x1B"), std::string::npos)
            << c.name << ": " << Visible(shown);
        EXPECT_NE(shown.find("[7:3][30]Gil `*waves`pa[31]"), std::string::npos)
            << c.name << ": " << Visible(shown);
        EXPECT_EQ(shown.find("\x1B[2J"), std::string::npos) << c.name << ": " << Visible(shown);
    }
}

// Between drawing the menu and the choice another node saved a post, so every post moved
// up a slot. The number the caller chose names the post the menu showed, not the one that
// moved into its slot: nobody else's post is deleted in its place.
TEST_F(Delete, TheChosenPostIsTheOneShownEvenAfterAnotherNodeSaved) {
    struct Case {
        const char* name;
        int16_t level;
        void (*menu)();
        const char* keys;
        std::string after;
    };
    const Case cases[] = {
        {"the sysop chooses Bea", 255, SysopDeleteMenu, "2q", ",Cy,Dot"},
        {"Gil chooses his own post", 50, OwnDeleteMenu, "3q", ",Cy,Dot"},
    };
    for (const Case& c : cases) {
        const WallRecord shown =
            c.level == 255 ? Wall("Ann", "Bea", "Cy") : Wall("Ann", "Cy", "Gil");
        const WallRecord file =
            c.level == 255 ? Wall("Bea", "Cy", "Dot") : Wall("Cy", "Gil", "Dot");
        Prepare(shown, &file, c.level, c.keys);
        EXPECT_EQ(Run(c.menu), 0) << c.name;
        EXPECT_EQ(StoredSlots(), c.after) << c.name;
    }
}

}  // namespace
