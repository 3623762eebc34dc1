#include "support/fixture.h"

#include <csignal>
#include <fstream>
#include <sstream>

#include "control/chat.h"
#include "display/ansi.h"
#include "display/log.h"
#include "display/status.h"
#include "door/caller.h"
#include "link/serial.h"
#include "net/netfile.h"
#include "net/spool.h"
#include "net/toss.h"
#include "platform/halt.h"
#include "platform/host/dirwatch.h"
#include "platform/host/syscalls.h"
#include "platform/keyboard.h"
#include "platform/line/line.h"
#include "platform/machine.h"
#include "platform/model/clock.h"
#include "platform/model/uart.h"
#include "platform/pc.h"
#include "support/peer.h"
#include "wall/codes.h"
#include "wall/doorkit.h"
#include "wall/screentext.h"
#include "wall/wall.h"

void DoorTest::SetUp() {
    previous = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-test-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    ASSERT_NE(mkdtemp(buffer.data()), nullptr);
    directory = buffer.data();
    std::filesystem::current_path(directory);
    ForgetDirectoryWatch();  // the directory changed under the door
    SetArguments({});
    ResetMachine();
}

void DoorTest::ResetMachine() {
    MachineTestMode();
    ClearSysCallFaults();
    SetExitHandler(nullptr);
    ResetDoorKit();
    ResetEmulator();
    ResetDisplayCodes();
    ResetStatusLine();
    ResetSerialDriver();
    ResetChat();
    // The wall's modules.
    ResetScreenText();
    ResetWall();
    ResetAccessCheck();
    ResetComposer();
    ResetSaveDialog();
    ResetDeleteMenus();
    ResetNetwork();
    ResetSpool();
    ResetToss();
    SetVirtualUtcOffset(0);
    LineSpec peer = PeerLine();
    WireLine(1, peer);
    PeerSetCarrier(1, true);
    PeerSetCts(1, true);
    CallerReceived();  // nothing left over from an earlier test
    timeStamp = TimeStamp{};
}

void DoorTest::ConnectCaller(int32_t speed) {
    callerInfo.baudRate = speed;
    callerInfo.comPort = 1;
    if (callerInfo.irq != 0) UartSetIrq(1, callerInfo.irq);  // the card jumpered to match
    OpenPort(1);
    SetLine(speed, 8, 0, 1);
    CallerReceived();
}

std::string DoorTest::CallerReceived() {
    LineFlushAll();
    std::string all;
    uint8_t buffer[4096];
    std::size_t n;
    while ((n = PeerTake(1, buffer, sizeof buffer)) > 0)
        all.append(reinterpret_cast<char*>(buffer), n);
    return all;
}

void DoorTest::CallerTypes(const std::string& bytes) {
    PeerFeed(1, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

namespace {

int (*realStat)(const char*, struct stat*) = nullptr;
std::string countedName;
int statsCounted = 0;

int CountingStat(const char* path, struct stat* info) {
    std::string_view p = path;
    if (p.ends_with(countedName)) ++statsCounted;
    return realStat(path, info);
}

}  // namespace

void DoorTest::CountStatsOf(const char* name) {
    if (realStat == nullptr) {
        realStat = sysCalls.stat;
        sysCalls.stat = CountingStat;
        TrustSysCallTable();  // it only counts: the door may keep answers over it
    }
    countedName = name;
    statsCounted = 0;
}

int DoorTest::StatsCounted() {
    return statsCounted;
}

namespace {

struct sigaction handlerBefore {};
bool watching = false;

// What the machine's handler does with the watch's signals.
void OnWatchSignal(int, siginfo_t* info, void*) {
    if (!NoteDirectoryChange(info->si_fd)) NoteDirectoryDoubt();
}

}  // namespace

void DoorTest::WatchDirectory() {
    if (!watching) {
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        action.sa_sigaction = OnWatchSignal;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigaction(SIGRTMIN, &action, &handlerBefore);
        watching = true;
    }
    UseDirectoryWatch(SIGRTMIN);
}

void DoorTest::TearDown() {
    // Before the directory goes: its removal must signal no one.
    UseDirectoryWatch(0);
    if (watching) {
        sigaction(SIGRTMIN, &handlerBefore, nullptr);
        watching = false;
    }
    if (realStat != nullptr) {
        sysCalls.stat = realStat;
        realStat = nullptr;
    }
    ClearSysCallFaults();
    std::filesystem::current_path(previous);
    std::error_code ignored;
    std::filesystem::permissions(directory, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(directory, ignored);
}

void DoorTest::SetArguments(std::initializer_list<std::string> arguments) {
    argumentStore.assign(arguments.begin(), arguments.end());
    argumentPointers.clear();
    for (std::string& a : argumentStore) argumentPointers.push_back(a.data());
    SetDoorArguments(static_cast<int>(argumentPointers.size()), argumentPointers.data());
}

bool DoorTest::ScreenShowsGuardEnding() {
    // What the guard shows when a wait for a key ends the call: the caller idle too long,
    // or no time left (in most tests the call started at midnight by the caller record, so
    // any wait finds the hour used up). Read without a std::string, so that the allocation
    // test can count around a run.
    static constexpr std::string_view endings[] = {"Keyboard input time has expired!",
                                                   "Sorry, your time has expired!"};
    char row[80];
    for (int y = 0; y < 25; ++y) {
        for (int x = 0; x < 80; ++x) {
            row[x] = static_cast<char>(
                PeekByte(colourVideoSegment, static_cast<uint16_t>(y * 160 + x * 2)));
        }
        std::string_view text(row, sizeof row);
        for (std::string_view ending : endings) {
            if (text.find(ending) != std::string_view::npos) return true;
        }
    }
    return false;
}

int DoorTest::Run(void (*body)()) {
    bool shownBefore = ScreenShowsGuardEnding();
    int code = RunProgram(body);
    // While the keyboard has no source left, the keys a test scripted are all there is to
    // type, and on the virtual clock a wait runs into the guard's limits at once: a run that
    // ends there waited for a key the script never gave. Tests of the limits themselves
    // give the keyboard a source (SetKeyboardEnded(false)).
    if (KeyboardEnded() && !shownBefore && ScreenShowsGuardEnding()) {
        ADD_FAILURE() << "the door waited for a key the script did not give, and the guard "
                         "ended the call";
    }
    return code;
}

void DoorTest::WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream out(directory / name, std::ios::binary);
    out << bytes;
}

std::string DoorTest::ReadFile(const std::string& name) const {
    std::ifstream in(directory / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> DoorTest::LogLines() const {
    std::vector<std::string> lines;
    std::string log = ReadFile("VNTREL.LOG");
    for (std::size_t at = 0; at < log.size();) {
        std::size_t end = log.find("\r\n", at);
        if (end == std::string::npos) end = log.size();
        lines.push_back(log.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

bool DoorTest::Exists(const std::string& name) const {
    return std::filesystem::exists(directory / name);
}

std::string DoorTest::ScreenRow(int row) {
    return ScreenText(row, 1, 80);
}

std::string DoorTest::ScreenText(int row, int column, int length) {
    std::string s;
    for (int x = column; x < column + length; ++x) {
        s += static_cast<char>(
            PeekByte(colourVideoSegment, static_cast<uint16_t>((row - 1) * 160 + (x - 1) * 2)));
    }
    return s;
}

uint8_t DoorTest::AttributeAt(int column, int row) {
    return PeekByte(colourVideoSegment,
                    static_cast<uint16_t>((row - 1) * 160 + (column - 1) * 2 + 1));
}

std::string Visible(const std::string& bytes) {
    std::string s;
    for (char byte : bytes) {
        auto c = static_cast<unsigned char>(byte);
        if (c == 0x1B) {
            s += "\\e";
        } else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            s += hex;
        } else {
            s += static_cast<char>(c);
        }
    }
    return s;
}
