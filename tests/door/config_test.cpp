// The configuration file's wall settings, the one-character settings and the door's
// command line.
#include "door/config.h"

#include "support/fixture.h"

namespace {

class Configuration : public DoorTest {};

TEST_F(Configuration, WallSettings) {
    WriteFile("door.cfg",
              "GAP\r\n\r\nBBS\r\nSysop\r\n0\r\nunused\r\n10\r\n99999\r\nn\r\ny\r\nYes\r\nY\r\n"
              "\r\n.\r\n*\r\n" +
                  std::string(90, 'A') + "\r\nline 17\r\n");
    SetArguments({"door.cfg"});
    EXPECT_EQ(Run(LoadWallSettings), 0);
    EXPECT_EQ(doorConfig.minSecurity, 10);
    EXPECT_EQ(doorConfig.sysopSecurity, 32767);  // clamped to the field
    EXPECT_TRUE(SettingIs(doorConfig.ownDeleteAllowed, 'N'));
    EXPECT_TRUE(SettingIs(doorConfig.emotesEnabled, 'Y'));
    EXPECT_TRUE(SettingIs(doorConfig.anonymousAllowed, 'Y'));
    EXPECT_EQ(doorConfig.bellCodeAllowed, 0);  // line 12 is the display's
    EXPECT_FALSE(SettingIs(doorConfig.showPostDates, 'Y'));
    EXPECT_FALSE(SettingIs(doorConfig.showPostDates, 'N'));
    EXPECT_EQ(doorConfig.fieldFillChar, '.');
    EXPECT_EQ(doorConfig.filterMaskChar, 0);
    EXPECT_EQ(std::string(doorConfig.anonymousName.View()), std::string(70, 'A'));
}

TEST_F(Configuration, FiveLineConfigurationGivesEmptyWallSettings) {
    WriteFile("door.cfg", "GAP\r\n\r\nHarbour Lights BBS\r\nMara Quill\r\n0\r\n");
    SetArguments({"door.cfg"});
    EXPECT_EQ(Run(LoadWallSettings), 0);
    EXPECT_EQ(doorConfig.minSecurity, 0);
    EXPECT_EQ(doorConfig.sysopSecurity, 0);
    EXPECT_EQ(doorConfig.ownDeleteAllowed, 0);
    EXPECT_TRUE(doorConfig.anonymousName.Empty());
}

// Start-up reads the file once when its first read takes it whole: a file changed between the
// passes gives the values it had at the first. One too long for that read is read by every
// pass, each taking its own lines.
TEST_F(Configuration, LaterPassesReadWhatTheFirstRead) {
    auto config = [](const std::string& line6, const char* minimum) {
        return "GAP\r\n\r\nBBS\r\nSysop\r\n0\r\n" + line6 + "\r\n" + minimum + "\r\n20\r\nY\r\n";
    };
    struct Case {
        const char* name;
        std::string line6;
        int16_t minimum;  // line 7 as LoadWallSettings gives it
    };
    const Case cases[] = {
        {"one read takes it", "short", 10},
        {"longer than one read", std::string(600, 'x'), 99},
    };
    for (const Case& c : cases) {
        ResetMachine();
        WriteFile("door.cfg", config(c.line6, "10"));
        SetArguments({"door.cfg"});
        ASSERT_EQ(Run(LoadKitSettings), 0) << c.name;
        WriteFile("door.cfg", config(c.line6, "99"));
        EXPECT_EQ(Run(LoadWallSettings), 0) << c.name;
        EXPECT_EQ(doorConfig.minSecurity, c.minimum) << c.name;
        EXPECT_EQ(doorConfig.sysopSecurity, 20) << c.name;
    }
    ResetMachine();
    SetArguments({"door.cfg"});
    EXPECT_EQ(Run(LoadWallSettings), 0);
    EXPECT_EQ(doorConfig.minSecurity, 99) << "a pass with no first read before it reads the file";
}

TEST(OneCharacterSettings, YesAndNo) {
    EXPECT_TRUE(SettingIs('y', 'Y'));
    EXPECT_TRUE(SettingIs('N', 'N'));
    EXPECT_FALSE(SettingIs(0, 'Y'));
    EXPECT_FALSE(SettingIs('x', 'Y'));
}

TEST_F(Configuration, InterruptLineArgumentIsANumberOrZero) {
    struct Case {
        const char* argument;
        int32_t line;
    };
    const Case cases[] = {{"5", 5}, {"$A", 10}, {"-1", -1}, {"/L", 0}, {"abc", 0}, {"", 0}};
    for (const Case& c : cases) {
        SetArguments({"door.cfg", c.argument});
        EXPECT_EQ(InterruptLineArgument(), c.line) << "'" << c.argument << "'";
    }
    SetArguments({"door.cfg"});
    EXPECT_EQ(InterruptLineArgument(), 0) << "no argument 2";
}

}  // namespace
