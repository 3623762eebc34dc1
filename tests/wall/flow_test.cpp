// The log's last lines of a visit after each way a call can end, run in-process: the exit
// line, the reason when the door ended the call itself, the empty line; nothing more after a
// failed file operation.
#include <filesystem>
#include <string>
#include <vector>

#include "display/log.h"
#include "platform/keyboard.h"
#include "platform/line/line.h"
#include "platform/machine.h"
#include "platform/model/bus.h"
#include "platform/model/keyboard.h"
#include "platform/signals.h"
#include "support/fixture.h"
#include "support/peer.h"
#include "wall/codes.h"
#include "wall/doorkit.h"
#include "wall/wall.h"

namespace {

constexpr uint8_t scanF6 = 0x40;
constexpr uint8_t scanF9 = 0x43;

// Sections that show nothing but a line end: only the log is looked at here.
std::string ScreenTexts() {
    std::string s;
    for (int id = 1; id <= 40; ++id) s += "~" + std::to_string(id) + "\r\n\r\n";
    return s + "~DISPLAYSCREEN\r\n\r\n~ENTERSCREEN\r\n\r\n~END\r\n";
}

const char* config =
    "GAP\r\n.\r\nHarbour Lights BBS\r\nMara Quill\r\n0\r\n-\r\n10\r\n100\r\nY\r\nN\r\nN\r\nN\r\n"
    "Y\r\n.\r\n*\r\nA Quiet Stranger\r\n";

// A telnet caller on COM1 with 45 minutes left.
const char* doorSys =
    "COM1:\r\n38400\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\nTobias Wren\r\nHarbour Town, ME\r\n"
    "207-555-0134\r\n\r\n\r\n110\r\n0\r\n\r\n\r\n45\r\nGR\r\n";

void Door() {
    DoorInit();
    LoadDisplaySettings();
    WallMain();
}

class Flow : public DoorTest {
  protected:
    void SetUp() override {
        DoorTest::SetUp();
        WriteFile("VNTREL.STR", ScreenTexts());
        WriteFile("door.cfg", config);
        WriteFile("DOOR.SYS", doorSys);
    }
};

enum class Way { LocalKeys, HangUp, SignalAtTheFirstPrompt, NoScreenTexts };

TEST_F(Flow, EveryEndingClosesTheVisitInTheLog) {
    struct Case {
        const char* name;
        Way way;
        std::vector<std::pair<char, uint8_t>> keys;  // after the local logon's name
        bool keyboardLive;  // the limits are met on the clock while the keyboard waits
        int exitCode;
        std::vector<std::string> after;  // the lines after the exit line; none: no exit line
    };
    const Case cases[] = {
        {"the caller leaves", Way::LocalKeys, {{'c', 0}}, false, 0, {""}},
        {"F9", Way::LocalKeys, {{0, scanF9}}, false, 0, {"  Ended by the sysop.", ""}},
        {"no time left after F6",
         Way::LocalKeys,
         std::vector<std::pair<char, uint8_t>>(13, {0, scanF6}),
         true,
         0,
         {"  Time expired.", ""}},
        {"three idle minutes", Way::LocalKeys, {}, true, 0, {"  Idle time expired.", ""}},
        {"hang-up", Way::HangUp, {}, true, 0, {"  Carrier lost.", ""}},
        {"SIGTERM", Way::SignalAtTheFirstPrompt, {}, true, 0, {"  Stopped by signal 15.", ""}},
        {"VNTREL.STR missing",
         Way::NoScreenTexts,
         {},
         false,
         2,
         {"  Error 2 (file not found) opening VNTREL.STR: the door cannot go on.", ""}},
    };
    for (const Case& c : cases) {
        ResetMachine();
        std::filesystem::remove(directory / "VNTREL.LOG");
        WriteFile("VNTREL.STR", ScreenTexts());
        bool remote = c.way == Way::HangUp || c.way == Way::SignalAtTheFirstPrompt;
        SetArguments(remote ? std::initializer_list<std::string>{"door.cfg"}
                            : std::initializer_list<std::string>{"door.cfg", "/l"});
        if (!remote) PushKeys("Mara Quill\r");
        for (auto [character, scan] : c.keys) PushKey(character, scan);
        SetKeyboardEnded(!c.keyboardLive);
        // The test's peer on COM1 stands for the line a sysop names on the command line.
        if (remote) SetPortsWiredByOption(0x1);
        if (c.way == Way::HangUp) PeerSetCarrier(1, false);
        if (c.way == Way::NoScreenTexts) std::filesystem::remove(directory / "VNTREL.STR");
        if (c.way == Way::SignalAtTheFirstPrompt) {
            // The first look at the modem lines once the visit is in the log.
            SetPortTrace([](uint16_t port, uint8_t, bool write) {
                if (!write && port == 0x3FE && std::filesystem::exists("VNTREL.LOG")) {
                    RequestStop(15);
                }
            });
        }
        EXPECT_EQ(Run(Door), c.exitCode) << c.name;
        SetPortTrace(nullptr);
        std::vector<std::string> log = LogLines();
        const std::string name = remote ? "Tobias Wren" : "Mara Quill";
        ASSERT_EQ(log.size(), c.after.empty() ? 1u : 2u + c.after.size()) << c.name;
        EXPECT_EQ(log[0].rfind("\xFE " + name + " entered Vantrel at ", 0), 0u) << c.name;
        if (c.after.empty()) continue;
        EXPECT_EQ(log[1].rfind("\xFE " + name + " exited Vantrel at ", 0), 0u) << c.name;
        EXPECT_EQ(std::vector<std::string>(log.begin() + 2, log.end()), c.after) << c.name;
    }
}

}  // namespace
