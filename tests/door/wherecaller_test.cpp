// Where the caller is, when the drop file and the command line disagree: the door follows one
// and says in the log, once, which.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "door/caller.h"
#include "door/logon.h"
#include "platform/machine.h"
#include "platform/notices.h"
#include "support/fixture.h"

namespace {

std::string DemoDoorSys(const std::string& firstLine) {
    std::ifstream in(std::string(VANTREL_SOURCE_DIR) + "/demo/DOOR.SYS", std::ios::binary);
    std::stringstream whole;
    whole << in.rdbuf();
    std::string text = whole.str();
    return firstLine + text.substr(text.find("\r\n"));
}

class WhereTheCallerIs : public DoorTest {};

TEST_F(WhereTheCallerIs, ADisagreementIsNotedOnceForTheLog) {
    struct Row {
        const char* name;
        const char* type;    // configuration line 1
        std::string drop;    // DOOR.SYS's first line, or DOOR32.SYS whole ("%H": a live socket)
        unsigned wired;      // bit n-1: COMn given a line on the command line
        int comPort;         // where the door put the caller
        std::string notice;  // the start of the log's notice; "" for none
    };
    const Row rows[] = {
        {"DOOR.SYS COM1, a line given: they agree", "GAP", "COM1:", 0x1, 1, ""},
        {"DOOR.SYS COM0 (local), a line given", "GAP", "COM0:", 0x1, 0,
         "The drop file says the call is local: the door takes it as local"},
        {"DOOR.SYS COM2, no line given", "GAP", "COM2:", 0, 2,
         "The drop file puts the caller on COM2 and the command line names no line"},
        {"DOOR.SYS COM0, no line: local, as both say", "GAP", "COM0:", 0, 0, ""},
        {"DOOR32.SYS names a socket, a line given", "DOOR32",
         "2\n%H\n38400\nBBS\n17\nTobias Wren\nLantern\n110\n60\n1\n3\n", 0x1, 1,
         "DOOR32.SYS names the caller's descriptor "},
        {"DOOR32.SYS names a socket, no line given: the door takes it", "DOOR32",
         "2\n%H\n38400\nBBS\n17\nTobias Wren\nLantern\n110\n60\n1\n3\n", 0, 1, ""},
    };
    for (const Row& row : rows) {
        ResetMachine();
        ClearMachineNotices();
        WriteFile("door.cfg", std::string(row.type) + "\r\n.\r\nBBS\r\nSysop\r\n0\r\n");
        SetArguments({"door.cfg"});
        int pair[2] = {-1, -1};
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        std::string drop = row.drop;
        if (std::size_t at = drop.find("%H"); at != std::string::npos) {
            drop.replace(at, 2, std::to_string(pair[1]));
        }
        if (std::string(row.type) == "GAP") {
            WriteFile("DOOR.SYS", DemoDoorSys(drop));
        } else {
            WriteFile("DOOR32.SYS", drop);
        }
        SetPortsWiredByOption(row.wired);
        EXPECT_EQ(Run(ReadConfig), 0) << row.name;
        EXPECT_EQ(callerInfo.comPort, row.comPort) << row.name;
        if (row.notice.empty()) {
            EXPECT_EQ(MachineNoticeCount(), 0u) << row.name;
        } else {
            ASSERT_EQ(MachineNoticeCount(), 1u) << row.name;
            EXPECT_EQ(std::string(MachineNotice(0).View()).rfind(row.notice, 0), 0u)
                << row.name << ": " << MachineNotice(0).View();
        }
        std::filesystem::remove(directory / "DOOR.SYS");
        std::filesystem::remove(directory / "DOOR32.SYS");
        ResetMachine();
        ClearMachineNotices();
        ::close(pair[0]);
        if (fcntl(pair[1], F_GETFD) >= 0) ::close(pair[1]);
    }
}

}  // namespace
