// Whether the sysop's console opens: a host that hands the door its caller keeps its terminal
// under --console=auto, a door that owns its call shows the console there.
#include "platform/callerfiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/line/line.h"
#include "support/fixture.h"

namespace {

class CallerFilesTest : public DoorTest {
  protected:
    void TearDown() override {
        Name({});
        // Naming a line wires its port: the ports go back to no line for the tests after this.
        for (int com = 1; com <= 4; ++com) WireLine(com, LineSpec{});
        DoorTest::TearDown();
    }

    // Names the lines as the machine options would.
    void Name(std::vector<std::string> arguments) {
        held = std::move(arguments);
        std::vector<char*> argv{program.data()};
        for (std::string& a : held) argv.push_back(a.data());
        argv.push_back(config.data());
        MachineOptions options;
        int exitCode = -1;
        ASSERT_GE(
            ParseMachineOptions(static_cast<int>(argv.size()), argv.data(), options, exitCode), 0);
    }

    std::string program = "vantrel";
    std::string config = "door.cfg";
    std::vector<std::string> held;
};

TEST_F(CallerFilesTest, HostHandsCallerOnlyOnTheLinesAHostGives) {
    struct Case {
        std::vector<std::string> lines;
        bool handed;
    };
    const Case cases[] = {
        {{}, false},  // a local logon, or the default serial devices
        {{"--line=stdio"}, true},
        {{"--line=stdio,utf8"}, true},
        {{"--line=fd:5"}, true},
        {{"--line=connect:127.0.0.1:2323"}, true},
        {{"--line=connect:unix:/run/bbs/node1"}, true},
        {{"--line=listen:127.0.0.1:2323"}, false},
        {{"--line=/dev/ttyUSB0"}, false},
        {{"--line=none"}, false},
        {{"--com1=/dev/ttyUSB0", "--com2=fd:5"}, true},
        {{"--com1=listen:127.0.0.1:2323", "--com3=none"}, false},
    };
    for (const Case& c : cases) {
        Name(c.lines);
        std::string named;
        for (const std::string& line : c.lines) named += line + " ";
        EXPECT_EQ(HostHandsCaller(), c.handed) << named;
    }
}

TEST(ConsoleChoiceMatrix, AutoOpensOnlyForACallTheDoorOwns) {
    struct Case {
        ConsoleMode mode;
        bool handed;
        bool refused;  // the terminal carries a caller, is missing, or the door is not in front
        ConsoleChoice choice;
    };
    using enum ConsoleChoice;
    const Case cases[] = {
        {ConsoleMode::Auto, false, false, Open},     {ConsoleMode::Auto, false, true, Headless},
        {ConsoleMode::Auto, true, false, Headless},  {ConsoleMode::Auto, true, true, Headless},
        {ConsoleMode::Tty, false, false, Open},      {ConsoleMode::Tty, false, true, Refuse},
        {ConsoleMode::Tty, true, false, Open},       {ConsoleMode::Tty, true, true, Refuse},
        {ConsoleMode::None, false, false, Headless}, {ConsoleMode::None, false, true, Headless},
        {ConsoleMode::None, true, false, Headless},  {ConsoleMode::None, true, true, Headless},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChooseConsole(c.mode, c.handed, c.refused), c.choice)
            << "mode " << static_cast<int>(c.mode) << ", handed " << c.handed << ", refused "
            << c.refused;
    }
}

}  // namespace
