// The machine options the door's start depends on: --drop, --dir, --name, --attach and help,
// every refusal, and what --drop gives the door in place of configuration line 2.
#include "platform/options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "door/config.h"
#include "support/fixture.h"

namespace {

class Options : public DoorTest {
  protected:
    void TearDown() override {
        Parse({});  // no --drop left behind for the tests after this one
        DoorTest::TearDown();
    }

    // Parses "vantrel" and `arguments`; the index of the door's first argument or -1.
    int Parse(std::vector<std::string> arguments) {
        held = std::move(arguments);
        std::vector<char*> argv{program.data()};
        for (std::string& a : held) argv.push_back(a.data());
        exitCode = -1;
        options = MachineOptions{};
        return ParseMachineOptions(static_cast<int>(argv.size()), argv.data(), options, exitCode);
    }

    std::string program = "vantrel";
    std::vector<std::string> held;  // argv points into these, as into the real argv
    MachineOptions options;
    int exitCode = -1;
};

TEST_F(Options, ParseTable) {
    struct Case {
        std::vector<std::string> arguments;
        int first;            // -1: the door does not start
        int exitCode;         // when it does not
        const char* printed;  // a part of standard output or error
    };
    const Case cases[] = {
        {{"-h"}, -1, 0, "Examples, one for each way of starting"},
        {{"--help"}, -1, 0, "Exit codes:"},
        {{"--mono", "-h", "door.cfg"}, -1, 0, "--drop=PATH"},
        {{"--drop=/bbs/node1", "--dir=/bbs/doors", "door.cfg", "-h"}, 3, -1, ""},
        {{"--", "-h"}, 2, -1, ""},
        {{"--", "-v", "/L"}, 2, -1, ""},
        {{"--mono", "--", "--bogus"}, 3, -1, ""},
        {{"door.cfg", "-v", "--bogus"}, 1, -1, ""},  // the door's arguments are the door's
    };
    for (const Case& c : cases) {
        std::string shown = c.arguments.empty() ? "" : c.arguments[0];
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int first = Parse(c.arguments);
        std::string printed = testing::internal::GetCapturedStdout();
        printed += testing::internal::GetCapturedStderr();
        EXPECT_EQ(first, c.first) << shown;
        if (c.first < 0) {
            EXPECT_EQ(exitCode, c.exitCode) << shown;
        }
        EXPECT_NE(printed.find(c.printed), std::string::npos) << shown << ": " << printed;
    }
    Parse({"--drop=/bbs/node1", "--dir=/bbs/doors", "door.cfg"});
    EXPECT_STREQ(options.dropPath, "/bbs/node1");
    EXPECT_STREQ(options.directory, "/bbs/doors");
}

TEST_F(Options, MonitorAndAttach) {
    struct Case {
        std::vector<std::string> arguments;
        int first;
        const char* monitor;
        const char* attach;
        bool force;
    };
    const Case cases[] = {
        {{"--monitor=/run/vt/", "door.cfg"}, 2, "/run/vt/", nullptr, false},
        {{"--attach", "/run/vt/node1.sock"}, 3, nullptr, "/run/vt/node1.sock", false},
        {{"--attach", "--force", "/run/vt/"}, 4, nullptr, "/run/vt/", true},
        {{"--force", "--attach=/run/vt/"}, 3, nullptr, "/run/vt/", true},
        // The order the usage and the manual print.
        {{"--attach", "/run/vt/", "--force"}, 4, nullptr, "/run/vt/", true},
        {{"--attach=/run/vt/", "--force"}, 3, nullptr, "/run/vt/", true},
        {{"--attach", "--", "-odd.sock"}, 4, nullptr, "-odd.sock", false},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.arguments) shown += a + " ";
        testing::internal::CaptureStderr();
        int first = Parse(c.arguments);
        std::string printed = testing::internal::GetCapturedStderr();
        ASSERT_EQ(first, c.first) << shown << printed;
        EXPECT_STREQ(options.monitor, c.monitor) << shown;
        EXPECT_STREQ(options.attach, c.attach) << shown;
        EXPECT_EQ(options.force, c.force) << shown;
    }
}

// Every refusal: exit code 2, the reason on standard error, and nothing on standard output.
TEST_F(Options, Refusals) {
    struct Case {
        std::vector<std::string> arguments;
        const char* reason;  // a part of standard error
    };
    const std::string tooLong = "--drop=/" + std::string(dropPathLimit, 'n');
    const Case cases[] = {
        {{"--drop=", "door.cfg"}, "--drop=: no path given"},
        {{"--dir=", "door.cfg"}, "--dir=: no directory given"},
        {{tooLong, "door.cfg"}, "the path is too long"},
        {{"--monitor=", "door.cfg"}, "--monitor=: no path given"},
        {{"--attach"}, "--attach: no path given"},
        {{"--force", "--attach"}, "--attach: no path given"},
        // An unknown option is not the configuration file's name.
        {{"-v", "door.cfg"}, "unknown machine option '-v' (see --help)"},
        {{"--bogus", "door.cfg"}, "unknown machine option '--bogus'"},
        {{"--mono", "-x"}, "unknown machine option '-x'"},
        {{"-"}, "goes after --"},
        {{"--console=maybe", "door.cfg"}, "unknown machine option '--console=maybe'"},
        {{"--name=nick", "door.cfg"}, "--name=nick: the name is real or alias"},
        {{"--name=", "door.cfg"}, "--name=: the name is real or alias"},
        {{"--line=tcp:1", "door.cfg"}, "--line=tcp:1: "},
        // After --attach PATH only --force.
        {{"--attach", "/run/vt/", "--bogus"}, "--attach: '--bogus' after the path is not --force"},
        {{"--attach", "/run/vt/", "--force", "-v"}, "'-v' after the path is not --force"},
        {{"--attach=/run/vt/", "door.cfg"}, "'door.cfg' after the path is not --force"},
        {{"--attach", "-v"}, "unknown machine option '-v'"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.arguments) shown += a + " ";
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int first = Parse(c.arguments);
        std::string out = testing::internal::GetCapturedStdout();
        std::string error = testing::internal::GetCapturedStderr();
        EXPECT_EQ(first, -1) << shown;
        EXPECT_EQ(exitCode, 2) << shown;
        EXPECT_NE(error.find(c.reason), std::string::npos) << shown << ": " << error;
        EXPECT_EQ(error.find("vantrel: "), 0u) << shown << ": " << error;
        EXPECT_EQ(out, "") << shown;
    }
}

TEST_F(Options, NameTakesRealOrAlias) {
    EXPECT_EQ(Parse({"door.cfg"}), 1);
    EXPECT_FALSE(CallerKnownByAlias());
    EXPECT_EQ(Parse({"--name=alias", "door.cfg"}), 2);
    EXPECT_TRUE(CallerKnownByAlias());
    EXPECT_EQ(Parse({"--name=alias", "--name=real", "door.cfg"}), 3);
    EXPECT_FALSE(CallerKnownByAlias()) << "the last one given counts";
    Parse({"--name=alias", "door.cfg"});
    Parse({"door.cfg"});
    EXPECT_FALSE(CallerKnownByAlias()) << "each parse starts from the default";
}

TEST_F(Options, DropTakesTheDirectoryOfAnExistingFile) {
    std::filesystem::create_directory("node1");
    WriteFile("node1/DOOR.SYS", "COM1:\r\n");
    WriteFile("DOOR.SYS", "COM1:\r\n");
    struct Case {
        const char* drop;
        const char* directory;
    };
    const Case cases[] = {
        {"node1/DOOR.SYS", "node1"},
        {"node1", "node1"},
        {"node1/", "node1/"},
        {"DOOR.SYS", "."},
        {"/missing/node9", "/missing/node9"},
    };
    for (const Case& c : cases) {
        Parse({std::string("--drop=") + c.drop});
        Text taken;
        ASSERT_TRUE(DropDirectoryOption(taken)) << c.drop;
        EXPECT_EQ(std::string(taken.View()), c.directory) << c.drop;
    }
    Parse({});
    Text untouched = MakeText("kept");
    EXPECT_FALSE(DropDirectoryOption(untouched));
    EXPECT_EQ(std::string(untouched.View()), "kept");
}

TEST_F(Options, DropReplacesConfigurationLine2) {
    WriteFile("door.cfg", "GAP\r\n/srv/bbs/node1\r\nBBS\r\nSysop\r\n0\r\n");
    SetArguments({"door.cfg"});
    struct Case {
        std::vector<std::string> arguments;
        const char* line2;
        const char* messagePath;  // DOOR.SYS as a message outside the console names it
    };
    const Case cases[] = {
        {{}, "/srv/bbs/node1", "/srv/bbs/node1/DOOR.SYS"},
        {{"--drop=/srv/bbs/temp/3/"}, "/srv/bbs/temp/3/", "/srv/bbs/temp/3/DOOR.SYS"},
        {{"--drop=C:\\BBS\\NODE2"}, "C:\\BBS\\NODE2", "C:\\BBS\\NODE2\\DOOR.SYS"},
    };
    for (const Case& c : cases) {
        Parse(c.arguments);
        EXPECT_EQ(Run(LoadKitSettings), 0);
        EXPECT_EQ(std::string(doorConfig.dropFilePath.View()), c.line2);
        EXPECT_EQ(std::string(DropPathAsConfigured("DOOR.SYS").View()), c.messagePath);
    }
}

}  // namespace
