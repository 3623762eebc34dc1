// The start-up messages on the local console: their form, the bells of an error and the
// exit code it ends with.
#include "door/startup.h"

#include "platform/console.h"
#include "support/fixture.h"

namespace {

class Startup : public DoorTest {
  protected:
    void SetUp() override {
        DoorTest::SetUp();
        ConsoleWindow(1, 1, 80, 23);
    }
};

TEST_F(Startup, MessagesPromptsAndErrors) {
    struct Case {
        const char* name;
        void (*write)();
        int exitCode;
        uint32_t bells;
        std::string row1;  // what rows 1 and 2 begin with
        std::string row2;
        int column, row;  // the cursor afterwards
    };
    const Case cases[] = {
        {"a message ends its line", [] { StartupMessage(MakeText("Local Logon")); }, 0, 0,
         "\xFE Local Logon", " ", 1, 2},
        {"a prompt leaves the cursor after it", [] { StartupPrompt(MakeText("Name: ")); }, 0, 0,
         "\xFE Name:  ", " ", 9, 1},
        {"an error rings twice and ends with exit code 0",
         [] {
             StartupError(MakeText("ERROR: x"));
             StartupMessage(MakeText("never shown"));
         },
         0, 2, "\xFE ERROR: x", " ", 1, 2},
    };
    for (const Case& c : cases) {
        ResetMachine();
        ConsoleWindow(1, 1, 80, 23);
        uint32_t bellsBefore = ConsoleState().bells;
        EXPECT_EQ(Run(c.write), c.exitCode) << c.name;
        EXPECT_EQ(ConsoleState().bells - bellsBefore, c.bells) << c.name;
        EXPECT_EQ(ScreenRow(1).substr(0, c.row1.size()), c.row1) << c.name;
        EXPECT_EQ(ScreenRow(2).substr(0, c.row2.size()), c.row2) << c.name;
        EXPECT_EQ(ConsoleWhereX(), c.column) << c.name;
        EXPECT_EQ(ConsoleWhereY(), c.row) << c.name;
    }
}

// Headless, as under a host: the error also goes to standard error as a line a log can hold,
// and the console's copy keeps its bells and bullet.
TEST_F(Startup, ErrorWithNoTerminalIsAlsoAPlainLineOnStandardError) {
    struct Case {
        const char* name;
        void (*write)();
        const char* stderrText;
    };
    const Case cases[] = {
        {"one text", [] { StartupError(MakeText("ERROR: Unable to open file 'x.cfg'!")); },
         "* ERROR: Unable to open file 'x.cfg'!\n"},
        {"the path as configured",
         [] { StartupError(MakeText("ERROR: /SRV/NODE1\\X!"), MakeText("ERROR: /srv/node1/X!")); },
         "* ERROR: /srv/node1/X!\n"},
    };
    for (const Case& c : cases) {
        ResetMachine();
        ConsoleWindow(1, 1, 80, 23);
        uint32_t bellsBefore = ConsoleState().bells;
        testing::internal::CaptureStderr();
        EXPECT_EQ(Run(c.write), 0) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderrText) << c.name;
        EXPECT_EQ(ConsoleState().bells - bellsBefore, 2u) << c.name;
        EXPECT_EQ(ScreenRow(1).substr(0, 8), "\xFE ERROR:") << c.name;
    }
}

}  // namespace
