// After the machine has started, the door allocates nothing: start-up, output and logging
// run on static storage alone. malloc itself is counted, so the C library's hidden
// allocations (directory streams, time zones, stdio) count too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "display/log.h"
#include "display/output.h"
#include "display/status.h"
#include "door/caller.h"
#include "door/config.h"
#include "platform/halt.h"
#include "platform/keyboard.h"
#include "platform/line/line.h"
#include "platform/machine.h"
#include "support/fixture.h"
#include "support/peer.h"
#include "wall/codes.h"
#include "wall/doorkit.h"
#include "wall/wall.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);
}

namespace {
bool counting = false;
long allocations = 0;
}  // namespace

extern "C" {
void* malloc(size_t size) {
    if (counting) ++allocations;
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    if (counting) ++allocations;
    return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
    if (counting) ++allocations;
    return __libc_realloc(p, size);
}
void* memalign(size_t alignment, size_t size) {
    if (counting) ++allocations;
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
    if (counting) ++allocations;
    *out = __libc_memalign(alignment, size);
    return *out == nullptr ? 12 : 0;
}
void* aligned_alloc(size_t alignment, size_t size) {
    if (counting) ++allocations;
    return __libc_memalign(alignment, size);
}
void free(void* p) {
    __libc_free(p);
}
}

class NoHeap : public DoorTest {};

void StartUpOutputAndLog() {
    DoorInit();
    SetColor(14, 1);
    PrintLine(MakeText("A line in yellow on blue"));
    GotoXY(10, 5);
    ClearScreen();
    ReadDate();
    ReadTime();
    Text entry = MakeText("\xFE Sysop entered Vantrel at ");
    Append(entry, TimeWithSeconds());
    Append(entry, " on ");
    Append(entry, DateWithSlashes());
    WriteLog(entry);
    WriteLog(Text{});
    DrawStatusLine(true);
}

TEST_F(NoHeap, TheCounterSeesTheCLibrary) {
    allocations = 0;
    counting = true;
    void* p = malloc(16);
    counting = false;
    free(p);
    EXPECT_EQ(allocations, 1);
}

TEST_F(NoHeap, StartUpOutputAndLoggingAllocateNothing) {
    WriteFile("vantrel.cfg", "GAP\r\nDROPS\r\nThe BBS\r\nThe Sysop\r\n0\r\n");
    SetArguments({"vantrel.cfg", "/L"});
    PushKeys("Sysop\r");
    allocations = 0;
    counting = true;
    struct Body {
        static void Run() {
            StartUpOutputAndLog();
            counting = false;  // the ending may allocate: it throws
        }
    };
    int code = Run(Body::Run);
    counting = false;
    EXPECT_EQ(code, 0);
    EXPECT_EQ(allocations, 0);
    EXPECT_NE(ReadFile("VNTREL.LOG").find("entered Vantrel"), std::string::npos);
}

// A whole visit through the wall: the background, the posts, the menu, a key, the goodbye.
TEST_F(NoHeap, AScriptedSessionAllocatesNothing) {
    std::ifstream in(std::string(VANTREL_SOURCE_DIR) + "/demo/VNTREL.STR", std::ios::binary);
    std::stringstream screens;
    screens << in.rdbuf();
    WriteFile("VNTREL.STR", screens.str());
    WriteFile("VNTREL.LAN", "DARN\r\n");
    WriteFile("vantrel.cfg",
              "GAP\r\n.\r\nThe BBS\r\nThe Sysop\r\n0\r\n\r\n10\r\n255\r\nY\r\nY\r\n"
              "Y\r\nY\r\nY\r\n.\r\n*\r\nAnonymous\r\n");
    SetArguments({"vantrel.cfg", "/L"});
    PushKeys("Sysop\rzE\rc");  // E, and Enter on the empty first line cancels the post
    allocations = 0;
    counting = true;
    struct Body {
        static void Run() {
            DoorInit();
            LoadDisplaySettings();
            LoadWallSettings();
            LoadFilterWords();
            RunWall();
            ShowGoodbye();
            counting = false;
        }
    };
    int code = Run(Body::Run);
    counting = false;
    EXPECT_EQ(code, 0);
    EXPECT_EQ(allocations, 0);
    EXPECT_TRUE(leaveRequested);
}

// Posts written, saved with emotes, and a thousand deletion-menu choices: the composer,
// the save dialog and the menus repeat on static storage alone. The keys go in batches
// that fit the receive ring (1024 bytes), as a caller typing ahead would be held to.
std::string postKeys, firstChoices, moreChoices;

void Feed(const std::string& keys) {
    PeerFeed(1, reinterpret_cast<const uint8_t*>(keys.data()), keys.size());
}

TEST_F(NoHeap, WritingAndDeletingPostsAllocateNothing) {
    std::ifstream in(std::string(VANTREL_SOURCE_DIR) + "/demo/VNTREL.STR", std::ios::binary);
    std::stringstream screens;
    screens << in.rdbuf();
    WriteFile("VNTREL.STR", screens.str());
    WriteFile("VNTREL.EMO", "; emotes\r\n\r\nwaves\r\n;no\r\nsmiles\r\n");
    ResetWall();
    ConnectCaller();
    doorConfig.emotesEnabled = 'Y';
    doorConfig.anonymousAllowed = 'Y';
    doorConfig.fieldFillChar = '.';
    doorConfig.sysopSecurity = 255;
    callerInfo.securityLevel = 255;
    callerInfo.minutesLeft = 30000;  // each deletion pauses four seconds
    callerInfo.userName = MakeText("Gil Tanner");
    postKeys.clear();
    for (int i = 0; i < 3; ++i) {
        postKeys += "A post that wraps at its last blank: " + std::string(50, 'w') + " and on\r\r";
        postKeys += "yn\rnnnnn";  // saved, not anonymous, five emotes drawn
    }
    // Slot 3 deleted three times (the older posts move down), then refusals, delete-all
    // answered no, ignored keys; 500 choices a visit to the menu.
    const char* rounds[] = {"1", "2", "3", "a\r", "an", "x4d"};
    auto choices = [&rounds](std::string keys) {
        for (int i = 0, n = static_cast<int>(keys.size()); n < 500; ++i, ++n) keys += rounds[i % 6];
        return keys;
    };
    firstChoices = choices("333") + "q";
    moreChoices = choices("") + "ayq";
    allocations = 0;
    counting = true;
    struct Body {
        static void Run() {
            Feed(postKeys);
            for (int i = 0; i < 3; ++i) {
                FinishPost(EnterPost());
            }
            Feed(firstChoices);
            SysopDeleteMenu();
            Feed(moreChoices);
            SysopDeleteMenu();
            counting = false;
        }
    };
    int code = Run(Body::Run);
    counting = false;
    EXPECT_EQ(code, 0);
    EXPECT_EQ(allocations, 0);
    EXPECT_FALSE(Exists("VNTREL.DAT")) << "the last choice deleted every post";
    std::string log = ReadFile("VNTREL.LOG");
    EXPECT_NE(log.find("  Deleted post #3."), std::string::npos);
    EXPECT_NE(log.find("  Deleted all posts."), std::string::npos);
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
