// The demo's screens byte for byte: every section of its VNTREL.STR, the wall with three
// posts, and the post editor, as the caller receives them and as the sysop's screen shows
// them. Each is pinned by a digest, so a change in how output is made that alters a single
// byte sent or a single cell drawn fails here, naming the screen.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "door/caller.h"
#include "door/config.h"
#include "platform/console.h"
#include "support/fixture.h"
#include "wall/codes.h"
#include "wall/posts.h"
#include "wall/screentext.h"
#include "wall/wall.h"

namespace {

uint64_t Digest(const std::string& bytes) {
    uint64_t h = 0xcbf29ce484222325u;  // FNV-1a
    for (char c : bytes) {
        h ^= static_cast<uint8_t>(c);
        h *= 0x100000001b3u;
    }
    return h;
}

// Every cell, character and attribute, and the cursor.
std::string Screen() {
    ConsoleView view = ConsoleState();
    std::string cells(reinterpret_cast<const char*>(view.cells),
                      std::size_t{screenColumns} * screenRows * 2);
    return cells + std::to_string(view.cursorColumn) + "," + std::to_string(view.cursorRow);
}

std::string Hex(uint64_t value) {
    std::ostringstream out;
    out << std::hex << value;
    return out.str();
}

class DemoScreens : public DoorTest {
  protected:
    void SetUp() override {
        DoorTest::SetUp();
        std::filesystem::path demo = std::filesystem::path(VANTREL_SOURCE_DIR) / "demo";
        for (const char* f : {"VNTREL.STR", "VNTREL.LAN", "VNTREL.TWT", "VNTREL.EMO"}) {
            std::filesystem::copy_file(demo / f, directory / f);
            timespec past[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
            utimensat(AT_FDCWD, (directory / f).c_str(), past, 0);
        }
        ConnectCaller();
        callerInfo.ansi = true;
        callerInfo.userName = MakeText("Ann Reader");
        callerInfo.firstName = MakeText("Ann");
        callerInfo.alias = MakeText("Darn Heck");
        callerInfo.doorTitle = MakeText("Vantrel 4.0");
        doorConfig.showPostDates = 'Y';
        doorConfig.fieldFillChar = '\xFA';
        doorConfig.filterMaskChar = '*';
        doorConfig.bbsName = MakeText("Harbour Lights BBS");
        LoadFilterWords();
    }

    // The ids of the demo's sections, in file order.
    static std::vector<std::string> DemoIds() {
        std::ifstream in(std::filesystem::path(VANTREL_SOURCE_DIR) / "demo" / "VNTREL.STR",
                         std::ios::binary);
        std::vector<std::string> ids;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty() && line[0] == '~') ids.push_back(line.substr(1));
        }
        return ids;
    }
};

struct Pinned {
    const char* screen;
    uint64_t sent;   // the caller's bytes
    uint64_t drawn;  // the sysop's screen after them
};

void ExpectPinned(const Pinned& pinned, const std::string& sent) {
    std::string drawn = Screen();

    EXPECT_EQ(Hex(Digest(sent)), Hex(pinned.sent))
        << pinned.screen << " sent " << sent.size() << " bytes: " << Visible(sent);
    EXPECT_EQ(Hex(Digest(drawn)), Hex(pinned.drawn)) << pinned.screen << " drawn";
}

TEST_F(DemoScreens, EverySectionWithItsCodesAndTheFilter) {
    // Each section by its id twice: with an argument that carries codes and listed words,
    // then with a field code whose text holds them.
    const Pinned pinned[] = {
        {"~1", 0x4fb743640a754cc4, 0x20c14f0e8e6769b5},
        {"~1 again", 0x4fb743640a754cc4, 0x2ca14e14fa0800f9},
        {"~2", 0x72649f7afec82be0, 0xf0678797b6225c1d},
        {"~2 again", 0x596635a2e45d7f3, 0x6f89b06f52ff1e30},
        {"~4", 0x9923b46826d4a125, 0xd43d2bd062e110cf},
        {"~4 again", 0x9923b46826d4a125, 0xbda381c04bd0c676},
        {"~5", 0xe0c7511d954aeb0, 0x65e8ff52d8dde58b},
        {"~5 again", 0xe0c7511d954aeb0, 0x4c05b396cc78c477},
        {"~6", 0xf0759813a6cc6f9d, 0x8aad87fcd1810ebe},
        {"~6 again", 0xaa71eb021c9e5480, 0xfe2fb4399a380615},
        {"~7", 0x37517c016f5382d9, 0x66a627f0a019f46f},
        {"~7 again", 0x352bb967f7cc7544, 0xa44234f50869aef6},
        {"~8", 0xc6815c702df95bf5, 0x6e6813c97ae0e937},
        {"~8 again", 0xc6815c702df95bf5, 0xc07046fce9e7dfcd},
        {"~9", 0xaa0f3d98482edaa9, 0xa48f8aa0c52af1b5},
        {"~9 again", 0xaa0f3d98482edaa9, 0x4573f0dda5e80ae0},
        {"~10", 0xaa4de7d18eb0edc5, 0x5ffcc4921fc82d84},
        {"~10 again", 0xaa4de7d18eb0edc5, 0x41a1ae75a2f229b5},
        {"~11", 0x5de43fc6a62c2c76, 0x263be8330675c6},
        {"~11 again", 0x5de43fc6a62c2c76, 0x21c9f4a4bb9b1c66},
        {"~12", 0x3aca49b15477cecd, 0xb2b32aaa0f4d6a11},
        {"~12 again", 0xb4f26eed5d87e68f, 0xf4a402ada314094e},
        {"~13", 0xae7200573fb6bc75, 0xf0c90ba2b4997eda},
        {"~13 again", 0xae7200573fb6bc75, 0x1728025ab76cdbf3},
        {"~14", 0x431e0754789fbe60, 0x7606d4922d9daea7},
        {"~14 again", 0x431e0754789fbe60, 0x7606d4922d9daea7},
        {"~15", 0xa1bf41df9d5d26be, 0xd1ad492a5eb68b1a},
        {"~15 again", 0xa1bf41df9d5d26be, 0x78ae674ca47c8159},
        {"~16", 0xdd22433fcb246668, 0x78ae674ca47c8159},
        {"~16 again", 0xdd22433fcb246668, 0x78ae674ca47c8159},
        {"~17", 0xfbe0a5ec95330734, 0x697459d51f640e8e},
        {"~17 again", 0xfbe0a5ec95330734, 0xdaf691b1d9136760},
        {"~18", 0x27450c4208a4856d, 0xdaf691b1d9136760},
        {"~18 again", 0xd743f77847272ab9, 0xdaf691b1d9136760},
        {"~19", 0xd4e0d327aa436, 0x9ffd011c013807f4},
        {"~19 again", 0xd4e0d327aa436, 0xb4e84ea201d986a2},
        {"~20", 0x8f100c4281377d94, 0x955cd3f65b84f72e},
        {"~20 again", 0x8f100c4281377d94, 0xd5ffff473dc3d1c8},
        {"~21", 0x4f486ec230d1a3ed, 0xe74fbbc196bed2ea},
        {"~21 again", 0x7a3924a1c1ad9564, 0x6482104af0f166b7},
        {"~22", 0x580f112803248061, 0x6a9d608ce233d1d4},
        {"~22 again", 0x6282e47696bab617, 0x2bd684fa2bd89792},
        {"~23", 0x6d42ea69927cd347, 0x83d01613d85b0346},
        {"~23 again", 0x6d42ea69927cd347, 0x2e76a6d7e9e3d175},
        {"~24", 0x35168367bbbbccfc, 0x81e627640ebde526},
        {"~24 again", 0x35168367bbbbccfc, 0xfa62017dd295cbec},
        {"~25", 0x6fbc1301b8308960, 0xa693fc6ae032105},
        {"~25 again", 0xccb0aee1a4be24be, 0xf9c31c48971b00bb},
        {"~26", 0xb3549a734842f111, 0x22c169e83b63ad8a},
        {"~26 again", 0xb3549a734842f111, 0xdcabb8998115dd0c},
        {"~27", 0xeb1d8f8c2c6c24f8, 0x8fa67182035c9abd},
        {"~27 again", 0x83cd945579c2064e, 0xf3414d97605e4cc2},
        {"~28", 0xa59694e7865cf893, 0x473aefc8f2491e0c},
        {"~28 again", 0xa59694e7865cf893, 0x793e4baf1228a21},
        {"~29", 0x9cbcbc794fca3b93, 0x793e4baf1228a21},
        {"~29 again", 0x9cbcbc794fca3b93, 0x793e4baf1228a21},
        {"~30", 0x2f15f63a04c2b3da, 0x793e4baf1228a21},
        {"~30 again", 0x2f15f63a04c2b3da, 0x793e4baf1228a21},
        {"~31", 0xdd14233fcb17f2ac, 0x793e4baf1228a21},
        {"~31 again", 0xdd14233fcb17f2ac, 0x793e4baf1228a21},
        {"~32", 0x9d7b2919b3f0d717, 0xfd0e7fe43fc1335},
        {"~32 again", 0x9d7b2919b3f0d717, 0x3b8d7208f36883b7},
        {"~33", 0x8310449b91005aee, 0x719a51ac6a60d128},
        {"~33 again", 0x8310449b91005aee, 0x29453863538e44e8},
        {"~34", 0x531cf041cd590208, 0x7bffb50077a1d000},
        {"~34 again", 0x531cf041cd590208, 0x796844e861edacfc},
        {"~35", 0x89ecd1f22aa4482b, 0xca23e86d54e2e095},
        {"~35 again", 0x89ecd1f22aa4482b, 0xbb97a6eae71d0c4d},
        {"~36", 0xd4dba8bffa84b163, 0xe2b8a36ec8dc4161},
        {"~36 again", 0xd4dba8bffa84b163, 0xbe47fa7d8106efa3},
        {"~37", 0x6d4278ebf62838e1, 0xb6d60c63596b05ba},
        {"~37 again", 0x6d4278ebf62838e1, 0xa84377c8b22b3e81},
        {"~38", 0xaa501bc8e6db7cd1, 0x87e459098055c93b},
        {"~38 again", 0xaa501bc8e6db7cd1, 0xe014659521b6c0ac},
        {"~39", 0x937bd10944927d2a, 0x86e6409b70b9ec5},
        {"~39 again", 0x937bd10944927d2a, 0xa930df2bbaa65ae7},
        {"~40", 0xb60ec1e60c454d59, 0xa930df2bbaa65ae7},
        {"~40 again", 0xc9394d5a379f1a25, 0xa930df2bbaa65ae7},
        {"~DISPLAYSCREEN", 0x25c9b70e41f20adb, 0x51af017d91f31969},
        {"~DISPLAYSCREEN again", 0x25c9b70e41f20adb, 0x51af017d91f31969},
        {"~ENTERSCREEN", 0x995ec4e542e3b599, 0xc5c7a8cd94aec10f},
        {"~ENTERSCREEN again", 0x995ec4e542e3b599, 0xc5c7a8cd94aec10f},
        {"~END (the last section needs a line after it)", 0xcbf29ce484222325, 0xc5c7a8cd94aec10f},
        {"~END (the last section needs a line after it) again", 0xcbf29ce484222325,
         0xc5c7a8cd94aec10f},
    };
    std::vector<std::string> ids = DemoIds();
    ASSERT_EQ(ids.size() * 2, std::size(pinned)) << "the demo's sections changed";
    const Pinned* row = pinned;
    for (const std::string& id : ids) {
        ASSERT_EQ(row->screen, "~" + id) << "the demo's sections changed";
        ShowEntryById(MakeText(id), MakeText("`42 darn`7 heck|S"));
        ExpectPinned(*row++, CallerReceived());
        ShowEntryById(MakeText(id), MakeText("`UA"));
        ExpectPinned(*row++, CallerReceived());
    }
    // Every section the wall names, twice over, as the wall asks for them.
    for (const char* round : {"every section by its enumerator", "... and again"}) {
        ShowEntry(Section::NotDeletable, MakeText("3"));
        for (int s = 2; s <= static_cast<int>(Section::EntryScreen); ++s) {
            ShowEntry(static_cast<Section>(s));
        }
        ExpectPinned({round, 0x1eff181f856ba019, 0xc5c7a8cd94aec10f}, CallerReceived());
    }
}

TEST_F(DemoScreens, TheWallAndTheEditor) {
    // Three posts: plain, with an emote, and plain with codes and listed words in every line.
    const char* headers[] = {"!F!Ann Reader", "!E!Bo Lantern `#(grins)", "!F!`9Cy Harbour"};
    for (int slot = 0; slot < wallSlots; ++slot) {
        wallRecord.headers[slot] = MakeText(headers[slot]);
        wallRecord.dates[slot] = MakeText("03/07/97");
        wallRecord.times[slot] = MakeText(slot == 1 ? "" : "21:05");
        for (int i = 0; i < linesPerPost; ++i) {
            wallRecord.lines[slot * linesPerPost + i] = MakeText(
                i == 3 ? "" : "`%The tide came in early, darn it; the boats are `$HeCk `*home`PA.");
        }
    }
    ShowEntry(Section::WallScreen);
    ShowWall();
    ShowEntry(Section::MenuWithDelete);
    ExpectPinned({"the wall", 0x9e7d25c4c7926dd7, 0x159dad78bf9a8f4c}, CallerReceived());
    CallerTypes("Hello `4darn`0 world, HECK\r`UNsecond\r\r");
    EXPECT_EQ(Run([] { EnterPost(); }), 0);
    ExpectPinned({"the editor", 0xfdb135ac13230e89, 0x30e8a3bdc4d1a5c5}, CallerReceived());
}

}  // namespace
