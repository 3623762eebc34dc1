// --name: the name the door knows the caller by, the drop file's name or its alias (handle)
// where the format has one; the first name follows it, the real name stays for the lock-out
// list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/caller.h"
#include "platform/keyboard.h"
#include "platform/options.h"
#include "support/fixture.h"
#include "wall/doorkit.h"

namespace {

// A file of `count` lines, "x" but where `lines` says (line numbers from 1; those past the
// end are left out).
std::string Lines(int count, const std::vector<std::pair<int, std::string>>& lines) {
    std::vector<std::string> all(static_cast<std::size_t>(count), "x");
    for (const auto& [number, text] : lines) {
        if (number <= count) all[static_cast<std::size_t>(number - 1)] = text;  // a short file
    }
    std::string s;
    for (const std::string& line : all) s += line + "\r\n";
    return s;
}

// Local callers all (port 0, speed 0), so that no line is needed.
std::string DoorSys(const std::string& alias, int count = 38) {
    return Lines(count, {{1, "COM0:"},
                         {2, "0"},
                         {4, "1"},
                         {10, "Tobias Wren"},
                         {15, "10"},
                         {19, "30"},
                         {20, "GR"},
                         {36, alias}});
}

class CallerName : public DoorTest {
  protected:
    void TearDown() override {
        ParseOptions({});
        DoorTest::TearDown();
    }
    static void ParseOptions(std::vector<std::string> arguments) {
        static std::vector<std::string> held;
        held = std::move(arguments);
        held.insert(held.begin(), "vantrel");
        std::vector<char*> argv;
        for (std::string& a : held) argv.push_back(a.data());
        MachineOptions options;
        int exitCode = 0;
        ParseMachineOptions(static_cast<int>(argv.size()), argv.data(), options, exitCode);
    }
};

TEST_F(CallerName, AliasWhereTheFormatHasOneElseTheName) {
    struct Case {
        const char* what;
        const char* type;
        const char* file;
        std::string bytes;
        const char* alias;      // userName with --name=alias
        const char* firstName;  // with --name=alias
    };
    const Case cases[] = {
        {"DOOR.SYS line 36", "GAP", "DOOR.SYS", DoorSys("Lantern"), "Lantern", "Lantern"},
        {"DOOR.SYS in its short form has none", "GAP", "DOOR.SYS", DoorSys("", 31), "Tobias Wren",
         "Tobias"},
        {"DOOR.SYS with blanks for an alias has none", "GAP", "DOOR.SYS", DoorSys("   "),
         "Tobias Wren", "Tobias"},
        {"CHAIN.TXT line 2", "WWIV", "CHAIN.TXT",
         Lines(21, {{1, "17"},
                    {2, "LANTERN"},
                    {3, "Tobias Wren"},
                    {11, "60"},
                    {14, "1"},
                    {16, "5400"},
                    {20, "0"},
                    {21, "0"}}),
         "LANTERN", "LANTERN"},
        {"DOOR32.SYS line 7; the first name follows the alias", "DOOR32", "DOOR32.SYS",
         Lines(11, {{1, "0"},
                    {2, "-1"},
                    {3, "0"},
                    {5, "17"},
                    {6, "Tobias Wren"},
                    {7, "Night Owl"},
                    {8, "110"},
                    {9, "546"},
                    {10, "1"},
                    {11, "3"}}),
         "Night Owl", "Night"},
        {"TRIBBS.SYS line 19", "TRIBBS", "TRIBBS.SYS",
         Lines(19, {{1, "17"},
                    {2, "Tobias Wren"},
                    {4, "60"},
                    {6, "Y"},
                    {7, "45"},
                    {11, "2"},
                    {12, "0"},
                    {13, "0"},
                    {16, "N"},
                    {19, "Lantern"}}),
         "Lantern", "Lantern"},
        {"DORINFO1.DEF has none (its name lines may hold a handle)", "RBBS", "DORINFO1.DEF",
         Lines(12, {{4, "COM0"},
                    {5, "0 BAUD,N,8,1"},
                    {7, "TOBIAS"},
                    {8, "WREN"},
                    {10, "1"},
                    {11, "10"},
                    {12, "30"}}),
         "TOBIAS WREN", "TOBIAS"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(directory / "bbs");
        std::filesystem::create_directory(directory / "bbs");
        WriteFile("bbs/" + std::string(c.file), c.bytes);
        WriteFile("door.cfg", std::string(c.type) + "\r\nbbs\r\nBBS\r\nSysop\r\n0\r\n");
        SetArguments({"door.cfg"});
        for (bool alias : {false, true}) {
            ResetMachine();
            ParseOptions(alias ? std::vector<std::string>{"--name=alias"}
                               : std::vector<std::string>{});
            std::string shown = std::string(c.what) + (alias ? ", --name=alias" : ", real");
            EXPECT_EQ(Run(DoorInit), 0) << shown;
            std::string real = c.type == std::string("RBBS") ? "TOBIAS WREN" : "Tobias Wren";
            EXPECT_EQ(std::string(callerInfo.userName.View()), alias ? c.alias : real) << shown;
            EXPECT_EQ(std::string(callerInfo.firstName.View()),
                      alias ? c.firstName : real.substr(0, real.find(' ')))
                << shown;
            EXPECT_EQ(std::string(callerInfo.realName.View()), real) << shown;
        }
    }
}

TEST_F(CallerName, ALocalLogonIsTheNameTyped) {
    WriteFile("door.cfg", "GAP\r\n\r\nBBS\r\nSysop\r\n0\r\n");
    SetArguments({"door.cfg", "/L"});
    ParseOptions({"--name=alias"});
    PushKeys("Mara Quill\r");
    EXPECT_EQ(Run(DoorInit), 0);
    EXPECT_EQ(std::string(callerInfo.userName.View()), "Mara Quill");
    EXPECT_EQ(std::string(callerInfo.realName.View()), "");
}

}  // namespace
