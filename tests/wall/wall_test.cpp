// The wall's main line, its display and its access check, run in-process on the virtual
// machine with a small VNTREL.STR whose sections name themselves.
#include "wall/wall.h"

#include <filesystem>

#include "door/caller.h"
#include "door/config.h"
#include "platform/keyboard.h"
#include "support/fixture.h"
#include "wall/codes.h"
#include "wall/doorkit.h"
#include "wall/posts.h"

namespace {

// Every section shows its id in brackets, without a line end; a few show more.
std::string ScreenTexts() {
    std::string s;
    const char* ids[] = {"1",  "2",  "4",  "5",  "6",  "7",  "8",  "9",  "10", "11",
                         "12", "13", "14", "15", "16", "17", "18", "19", "20", "21",
                         "22", "23", "24", "25", "26", "27", "28", "29", "30", "31",
                         "32", "33", "34", "35", "36", "37", "38", "39", "40"};
    for (const char* id : ids) s += std::string("~") + id + "\r\n[" + id + "]<\r\n";
    s += "~DISPLAYSCREEN\r\n`*[DISPLAYSCREEN]\r\n~ENTERSCREEN\r\n[ENTERSCREEN]\r\n~END\r\n";
    return s;
}

const char* config16 =
    "GAP\r\n.\r\nHarbour Lights BBS\r\nMara Quill\r\n0\r\n-\r\n10\r\n100\r\nY\r\nN\r\nN\r\nN\r\n"
    "Y\r\n.\r\n*\r\nA Quiet Stranger\r\n";

void Door() {
    DoorInit();
    LoadDisplaySettings();
    WallMain();
}

class Wall : public DoorTest {
  protected:
    void SetUp() override {
        DoorTest::SetUp();
        ResetWall();
        WriteFile("VNTREL.STR", ScreenTexts());
        WriteFile("door.cfg", config16);
    }
    // Everything shown on the local screen, rows joined.
    static std::string Shown() {
        std::string s;
        for (int row = 1; row <= 23; ++row) s += ScreenRow(row) + "\n";
        return s;
    }
};

TEST_F(Wall, LocalLogonShowsTheWallAndLeavesWithC) {
    SetArguments({"door.cfg", "/l"});
    PushKeys("Mara Quill\rc");
    EXPECT_EQ(Run(Door), 0);
    EXPECT_EQ(callerInfo.securityLevel, 100) << "the local user is the sysop";
    std::vector<std::string> log = LogLines();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], "\xFE Mara Quill entered Vantrel at 09:05:03 on 03/07/1997");
    EXPECT_EQ(log[1].substr(0, 33), "\xFE Mara Quill exited Vantrel at 09");
    EXPECT_EQ(log[2], "");
}

TEST_F(Wall, WithoutAnsiOnlySection32AndExitCode1) {
    WriteFile("door.cfg", std::string("RBBS") + std::string(config16).substr(3));
    WriteFile("DORINFO1.DEF",
              "BBS\r\nMARA\r\nQUILL\r\nCOM0\r\n0\r\n0\r\nJOHN\r\nDOE\r\nTown\r\n0\r\n"
              "50\r\n45\r\n");
    SetArguments({"door.cfg"});
    EXPECT_EQ(Run(Door), 1);
    std::string shown = Shown();
    EXPECT_NE(shown.find("[32]"), std::string::npos);
    EXPECT_EQ(shown.find("[DISPLAYSCREEN]"), std::string::npos);
    std::vector<std::string> log = LogLines();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].substr(0, 27), "\xFE JOHN DOE entered Vantrel ");
    EXPECT_EQ(log[1], "  User didn't have ANSI.");
    EXPECT_EQ(log[2].substr(0, 26), "\xFE JOHN DOE Exited Vantrel ");
    EXPECT_EQ(log[3], "");
}

TEST_F(Wall, BelowMinimumSecurityIsTurnedAwayAndSeesTheGoodbye) {
    WriteFile("door.cfg", std::string("RBBS") + std::string(config16).substr(3));
    WriteFile("DORINFO1.DEF",
              "BBS\r\nMARA\r\nQUILL\r\nCOM0\r\n0\r\n0\r\nJOHN\r\nDOE\r\nTown\r\n1\r\n"
              "9\r\n45\r\n");
    SetArguments({"door.cfg"});
    PushKeys("x");
    EXPECT_EQ(Run(Door), 0);
    std::vector<std::string> log = LogLines();
    ASSERT_EQ(log.size(), 3u) << "entry, exit, empty: nothing logged for the refusal";
    EXPECT_NE(Shown().find("[17]"), std::string::npos);
    EXPECT_NE(Shown().find("Harbour Lights BBS."), std::string::npos);
}

TEST_F(Wall, AccessAndMenuChoice) {
    struct Case {
        const char* name;
        int16_t level;
        const char* user;
        const char* alias;
        char ownDelete;
        const char* author;   // of slot 3
        const char* lockOut;  // VNTREL.TWT, nullptr for none
        const char* shows;
        bool leaves;
        const char* realName = "";  // the drop file's name where --name=alias took the alias
    };
    const Case cases[] = {
        {"equal to the minimum", 10, "Mara", "", 'Y', "", nullptr, "[11]", false},
        {"one below", 9, "Mara", "", 'Y', "", nullptr, "[9]", true},
        {"the sysop", 100, "Mara", "", 'N', "", nullptr, "[15]", false},
        {"above the sysop is not the sysop", 200, "Mara", "", 'N', "Mara", nullptr, "[11]", false},
        {"an author may delete", 50, "Mara", "", 'Y', "Mara", nullptr, "[15]", false},
        {"author case matters", 50, "Mara", "", 'Y', "mara", nullptr, "[11]", false},
        {"own delete off", 50, "Mara", "", 'n', "Mara", nullptr, "[11]", false},
        {"locked out by name", 50, "John Smith", "", 'Y', "", "; list\r\njohn smith\r\n", "[9]",
         true},
        {"a trailing blank does not match", 50, "John Smith", "", 'Y', "", "john smith \r\n",
         "[11]", false},
        {"locked out by alias", 50, "John Smith", "Jack", 'Y', "", "\r\nJACK\r\n", "[9]", true},
        {"comments and empty lines lock nobody", 50, ";x", "", 'Y', "", ";x\r\n\r\n", "[11]",
         false},
        {"known by the alias, locked out by the real name", 50, "Lantern", "Lantern", 'Y', "",
         "tobias wren\r\n", "[9]", true, "Tobias Wren"},
        {"known by the alias, an author by it", 50, "Lantern", "Lantern", 'Y', "Lantern", nullptr,
         "[15]", false, "Tobias Wren"},
    };
    for (const Case& c : cases) {
        ResetMachine();
        ResetWall();
        std::filesystem::remove(directory / "VNTREL.TWT");
        std::filesystem::remove(directory / "VNTREL.LOG");
        if (c.lockOut != nullptr) WriteFile("VNTREL.TWT", c.lockOut);
        doorConfig.minSecurity = 10;
        doorConfig.sysopSecurity = 100;
        doorConfig.ownDeleteAllowed = c.ownDelete;
        callerInfo.securityLevel = c.level;
        callerInfo.userName = MakeText(c.user);
        callerInfo.alias = MakeText(c.alias);
        callerInfo.realName = MakeText(c.realName);
        wallRecord.headers[2] = MakeText("!F!someone");
        wallRecord.authors[2] = MakeText(c.author);
        ConnectCaller();  // what the caller saw: a refusal blanks its row on the screen
        PushKeys("zC");   // an ignored key, then leave
        EXPECT_EQ(Run(CheckAccess), 0) << c.name;
        std::string row = CallerReceived();
        EXPECT_NE(row.find(c.shows), std::string::npos) << c.name << ": " << row;
        EXPECT_TRUE(leaveRequested) << c.name;
        bool lockedOut = std::string(c.shows) == "[9]" && c.level >= 10;
        EXPECT_EQ(Exists("VNTREL.LOG"), lockedOut) << c.name;
        if (!c.leaves) {
            EXPECT_NE(row.find("[12]"), std::string::npos) << c.name;
        }
    }
}

// The whole decision of the access check: every level against the minimum and the sysop's,
// locked out or not, every own-delete setting, an author of a post on the wall or not.
// B: below the minimum, L: locked out, S: the sysop's menu, A: the menu with D leading to
// the authors' deletion menu, W: the menu without D.
TEST(AccessMatrix, ChooseMenu) {
    struct Row {
        const char* name;
        int16_t level, minimum, sysop;
        bool lockedOut;
        // For the settings Y, y, N, n, empty and X in turn: an author, then not an author.
        const char* menus;
    };
    const Row rows[] = {
        {"one below the minimum", 9, 10, 100, false, "BBBBBBBBBBBB"},
        {"below the minimum and locked out", 9, 10, 100, true, "BBBBBBBBBBBB"},
        {"at the minimum", 10, 10, 100, false, "AWAWWWWWAWAW"},
        {"at the minimum, locked out", 10, 10, 100, true, "LLLLLLLLLLLL"},
        {"the sysop", 100, 10, 100, false, "SSSSSSSSSSSS"},
        {"the sysop, locked out", 100, 10, 100, true, "LLLLLLLLLLLL"},
        {"above the sysop", 200, 10, 100, false, "AWAWWWWWAWAW"},
        {"the sysop's level below the minimum", 5, 10, 5, false, "BBBBBBBBBBBB"},
    };
    const char settings[] = {'Y', 'y', 'N', 'n', '\0', 'X'};
    auto letter = [](AccessMenu menu) {
        switch (menu) {
            case AccessMenu::BelowMinimum:
                return 'B';
            case AccessMenu::LockedOut:
                return 'L';
            case AccessMenu::Sysop:
                return 'S';
            case AccessMenu::Author:
                return 'A';
            case AccessMenu::WithoutDelete:
                return 'W';
        }
        return '?';
    };
    for (const Row& row : rows) {
        std::string menus;
        for (char setting : settings) {
            for (bool author : {true, false}) {
                AccessFacts facts;
                facts.securityLevel = row.level;
                facts.minSecurity = row.minimum;
                facts.sysopSecurity = row.sysop;
                facts.lockedOut = row.lockedOut;
                facts.ownDeleteAllowed = setting;
                facts.authorOfAPost = author;
                menus += letter(ChooseMenu(facts));
            }
        }
        EXPECT_EQ(menus, row.menus) << row.name;
    }
}

// A caller turned away by the level alone never has the lock-out list read: an
// unreadable list ends the door only for the others.
TEST_F(Wall, TheLockOutListIsReadOnlyWhenTheLevelIsEnough) {
    std::filesystem::create_directory(directory / "VNTREL.TWT");
    for (int16_t level : {int16_t{9}, int16_t{10}}) {
        ResetMachine();
        doorConfig.minSecurity = 10;
        doorConfig.sysopSecurity = 100;
        callerInfo.securityLevel = level;
        PushKeys("xc");
        int code = Run(CheckAccess);
        if (level < 10) {
            EXPECT_EQ(code, 0);
        } else {
            EXPECT_NE(code, 0);
        }
    }
}

TEST_F(Wall, MenusTakeLowerCaseAndEnter) {
    struct Case {
        const char* keys;
        int16_t level;
        const char* shows;
    };
    const Case cases[] = {{"\r", 100, "[12]"}, {"c", 100, "[12]"}, {"e\r", 100, "[13]"},
                          {"dq", 100, "[14]"}, {"dC", 50, "[12]"}, {"e\r", 50, "[13]"}};
    for (const Case& c : cases) {
        ResetMachine();
        ResetWall();
        doorConfig.sysopSecurity = 100;
        doorConfig.ownDeleteAllowed = 'Y';
        callerInfo.securityLevel = c.level;
        callerInfo.userName = MakeText("Mara");
        PushKeys(c.keys);
        Run(CheckAccess);
        std::string rows = ScreenRow(22) + ScreenRow(23);
        EXPECT_NE(rows.find(c.shows), std::string::npos) << c.keys << ": " << rows;
    }
}

TEST_F(Wall, ShowWallPlacesPostsAndStamps) {
    doorConfig.showPostDates = 'y';
    wallRecord.headers[1] = MakeText("!F!Mara Quill");
    wallRecord.authors[1] = MakeText("Mara Quill");
    wallRecord.dates[1] = MakeText("03/07/97");
    wallRecord.times[1] = MakeText("21:05");
    wallRecord.lines[4] = MakeText("first line");
    wallRecord.lines[7] = MakeText("`4red line");
    wallRecord.headers[2] = MakeText("!E!Gil waves");
    wallRecord.lines[8] = MakeText("newest");
    EXPECT_EQ(Run(ShowWall), 0);
    EXPECT_EQ(ScreenText(5, 7, 4), "[28]");
    EXPECT_EQ(ScreenText(11, 7, 14), "[29]Mara Quill");
    EXPECT_EQ(ScreenText(12, 3, 14), "[16]first line");
    EXPECT_EQ(ScreenText(15, 3, 8), "red line");
    EXPECT_EQ(AttributeAt(3, 15), 0x04);
    EXPECT_EQ(ScreenText(16, 3, 4), "[39]");
    EXPECT_EQ(ScreenText(16, 16, 12), "[37]03/07/97");
    EXPECT_EQ(ScreenText(16, 28, 9), "[38]21:05");
    EXPECT_EQ(ScreenText(17, 7, 17), "[30]Gil waves[31]");
    EXPECT_EQ(ScreenText(18, 3, 10), "[16]newest");
    EXPECT_EQ(ScreenText(22, 3, 4), "    ") << "no date, no stamp";
}

// Posts are callers' text: their clear and pause codes show as typed on every reader's
// wall and take no key, while their colours still act.
TEST_F(Wall, ACallersClearAndPauseShowAsTypedOnTheWall) {
    wallRecord.headers[0] = MakeText("!F!Gil`*`PA");
    wallRecord.headers[1] = MakeText("!E!Ann `pa waves`*");
    wallRecord.lines[0] = MakeText("`*cleared?");
    wallRecord.lines[5] = MakeText("`PAwaiting? `4red");
    PushKeys("k");
    EXPECT_EQ(Run(ShowWall), 0);
    EXPECT_EQ(ScreenText(5, 7, 12), "[29]Gil`*`PA");
    EXPECT_EQ(ScreenText(6, 3, 10), "`*cleared?");
    EXPECT_EQ(ScreenText(11, 7, 23), "[30]Ann `pa waves`*[31]");
    EXPECT_EQ(ScreenText(13, 3, 15), "`PAwaiting? red");
    EXPECT_EQ(AttributeAt(15, 13), 0x04);
    EXPECT_EQ(ReadKey(), 'k') << "the wall waited for no key";
}

// The wall's twenty-odd texts share one look for the word list; the next wall looks again,
// so a list the sysop removed meanwhile no longer masks. With the directory watched, as in the
// door, the next wall looks only when something in the directory changed.
TEST_F(Wall, TheWordListIsLookedForOnceAWall) {
    for (bool watched : {false, true}) {
        const char* mode = watched ? "watched" : "not watched";
        if (watched) WatchDirectory();
        WriteFile("VNTREL.LAN", "ASS\r\n");
        LoadFilterWords();
        doorConfig.filterMaskChar = '*';
        wallRecord.headers[0] = MakeText("!F!Bassett");
        wallRecord.lines[0] = MakeText("a glass");
        wallRecord.lines[4] = MakeText("brass");
        CountStatsOf("VNTREL.LAN");
        EXPECT_EQ(Run(ShowWall), 0);
        // Watched, the look when the list was loaded still holds.
        EXPECT_EQ(StatsCounted(), watched ? 0 : 1) << mode;
        EXPECT_EQ(ScreenText(5, 7, 11), "[29]B***ett");
        EXPECT_EQ(ScreenText(6, 3, 7), "a gl***");
        EXPECT_EQ(ScreenText(12, 3, 9), "[16]br***");
        CountStatsOf("VNTREL.LAN");
        EXPECT_EQ(Run(ShowWall), 0);
        EXPECT_EQ(StatsCounted(), watched ? 0 : 1) << mode << ": nothing changed";
        EXPECT_EQ(ScreenText(6, 3, 7), "a gl***");
        std::filesystem::remove(directory / "VNTREL.LAN");
        CountStatsOf("VNTREL.LAN");
        EXPECT_EQ(Run(ShowWall), 0);
        EXPECT_EQ(StatsCounted(), 1) << mode;
        EXPECT_EQ(ScreenText(6, 3, 7), "a glass");
    }
}

TEST_F(Wall, NoStampsWithoutTheSetting) {
    for (char setting : {'N', '\0'}) {
        ResetMachine();
        ResetWall();
        doorConfig.showPostDates = setting;
        wallRecord.headers[2] = MakeText("!F!");
        wallRecord.dates[2] = MakeText("03/07/97");
        Run(ShowWall);
        EXPECT_EQ(ScreenText(22, 3, 4), "    ");
        EXPECT_EQ(ScreenText(17, 7, 8), "[29][16]") << "slot 1's colour section follows at once";
    }
}

}  // namespace

// What each section put in place of "|S", in the order shown: a section shown without an
// argument of its own repeats the one given last, so a sysop's text may carry the slot
// number or the emote on into the lines that follow. Every section here shows its id and
// the argument; the caller is the sysop and the run visits every dialog.
TEST_F(Wall, SectionsWithoutAnArgumentOfTheirOwnRepeatTheLastOne) {
    std::string texts;
    for (int id = 1; id <= 40; ++id) {
        texts += "~" + std::to_string(id) + "\r\n[" + std::to_string(id) + ":|S]<\r\n";
    }
    texts += "~DISPLAYSCREEN\r\n[D:|S]<\r\n~ENTERSCREEN\r\n[E:|S]<\r\n~END\r\n";
    WriteFile("VNTREL.STR", texts);
    WriteFile("VNTREL.EMO", "waves\r\nsmiles\r\n");
    doorConfig.minSecurity = 10;
    doorConfig.sysopSecurity = 100;
    doorConfig.emotesEnabled = 'Y';
    doorConfig.anonymousAllowed = 'Y';
    doorConfig.showPostDates = 'Y';
    callerInfo.securityLevel = 100;
    callerInfo.userName = MakeText("Mara");
    callerInfo.ansi = false;
    ConnectCaller();
    // The wall: slot 1 empty, an emote post and a plain post.
    WallRecord r;
    r.headers[1] = MakeText("!E!Ann waves");
    r.authors[1] = MakeText("Ann");
    r.dates[1] = MakeText("03/07/97");
    r.times[1] = MakeText("09:05");
    r.headers[2] = MakeText("!F!Bea");
    r.authors[2] = MakeText("Bea");
    std::string bytes(wallRecordSize, '\0');
    EncodeWallRecord(r, reinterpret_cast<uint8_t*>(bytes.data()));
    WriteFile("VNTREL.DAT", bytes);
    // Delete: the empty slot 1 (refused), slot 2, delete-all answered no, back. Then a post
    // of one line, saved, not anonymous, the first emote rejected and the second kept.
    // Then leave.
    CallerTypes(
        "d12anq"
        "ehi\r\r"
        "yny"
        "ny"
        "c");
    EXPECT_EQ(Run(RunWall), 0);
    std::string shown = CallerReceived();
    std::string sections;
    for (std::size_t at = shown.find('['); at != std::string::npos; at = shown.find('[', at + 1)) {
        std::size_t end = shown.find(']', at);
        std::string token = shown.substr(at + 1, end - at - 1);
        if (token.find(':') == std::string::npos) continue;
        sections += (sections.empty() ? "" : " ") + token;
    }
    const std::string expected =
        // The first pass: nothing given yet.
        "D: 39: 37: 38: 28: 30: 31: 29: 16: 16: 16: 15: 14: "
        // The sysop's menu: each item its slot, then "A" for delete-all and what follows.
        "5: 6:1 7:2 30:2 31:2 7:3 29:3 7:A 33:A 8:A 1:A "
        "5:A 6:1 7:2 30:2 31:2 7:3 29:3 7:A 33:A 8:A 2:2 4:2 "
        "5:2 6:1 6:2 7:3 29:3 7:A 33:A 8:A 35:A "
        "5:A 6:1 6:2 7:3 29:3 7:A 33:A 8:A "
        // The next pass and the composer still show "A".
        "D:A 28:A 28:A 29:A 16:A 16:A 16:A 15:A 13:A E:A 40:A 40:A 40:A 40:A "
        "18:A 18:A 18:A 18:A 18:A 18:A 18:A 19:A 26:A 20:A 21:A "
        // From the first emote on, the emote.
        "22:waves 23:waves 21:waves 22:waves 23:waves 24:waves 4:waves "
        "D:waves 39:waves 37:waves 38:waves 28:waves 29:waves 30:waves 31:waves 16:waves "
        "16:waves 16:waves 15:waves 12:waves";
    EXPECT_EQ(sections, expected);
}
