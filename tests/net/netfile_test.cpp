// VNTREL.NET as a sysop writes it: the README's example reads as printed, and every fault is a
// start-up error that names its line.
#include "net/netfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/fixture.h"

namespace {

// The indented block under the README's "A wall shared by many boards" that names VNTREL.NET.
std::string ReadmeExample() {
    std::ifstream in(std::string(VANTREL_SOURCE_DIR) + "/README.md");
    std::string line, block;
    bool inSection = false, inBlock = false;
    while (std::getline(in, line)) {
        if (line.rfind("## ", 0) == 0) inSection = line == "## A wall shared by many boards";
        if (!inSection) continue;
        if (line.rfind("    ", 0) == 0) {
            inBlock = true;
            block += line.substr(4) + "\r\n";
        } else if (inBlock) {
            break;  // the first block is VNTREL.NET's
        }
    }
    return block;
}

class NetFile : public DoorTest {
  protected:
    void TearDown() override {
        ResetNetwork();
        DoorTest::TearDown();
    }
};

TEST_F(NetFile, TheReadmesExampleReadsAsPrinted) {
    std::string example = ReadmeExample();
    ASSERT_NE(example.find("address"), std::string::npos) << example;
    // Its directories, made where the example names them, relative to the door's directory.
    for (const char* keyword : {"outbound", "inbound"}) {
        std::size_t at = example.find(std::string(keyword) + " ");
        std::string rest = example.substr(at + std::string(keyword).size());
        std::string path = rest.substr(rest.find_first_not_of(' '));
        path = path.substr(0, path.find('\r'));
        std::string local = "." + path;
        std::filesystem::create_directories(directory / local);
        example.replace(example.find(path), path.size(), local);
    }
    WriteFile("VNTREL.NET", example);
    EXPECT_EQ(Run(ReadNetworkFile), 0);
    EXPECT_TRUE(networkOn) << ScreenRow(1);
    EXPECT_EQ(netConfig.linkCount, 1u);
    EXPECT_EQ(std::string(netConfig.area.View()), "WALL");
    EXPECT_EQ(std::string(netConfig.origin.View()), "The Harbour BBS");
}

TEST_F(NetFile, EveryFaultIsAStartUpErrorThatNamesItsLine) {
    std::filesystem::create_directories(directory / "OUT");
    std::filesystem::create_directories(directory / "IN");
    const std::string good =
        "address 21:1/101\r\narea WALL\r\nlink 21:1/100 secret\r\noutbound OUT\r\ninbound IN\r\n";
    struct Case {
        std::string file;
        std::string message;  // after the bullet
    };
    const Case cases[] = {
        {"address 21:1\r\n", "VNTREL.NET line 1: not an address (zone:net/node[.point][@domain])"},
        {"area WALL\r\nwall WALL\r\n", "VNTREL.NET line 2: unknown keyword"},
        {"; a comment\r\narea\r\n", "VNTREL.NET line 2: no value"},
        {good + "link 21:1/102\r\n", "VNTREL.NET line 6: link needs an address and a password"},
        {good + "link 21:1/102 muchtoolong\r\n",
         "VNTREL.NET line 6: link password not printable or over 8 characters"},
        {good + "area WALL2\r\n", "VNTREL.NET line 6: given twice"},
        {good + "outbound NONE\r\n", "VNTREL.NET line 6: given twice"},
        {"address 21:1/101\r\narea WALL\r\nlink 21:1/100 s\r\noutbound NONE\r\n",
         "VNTREL.NET line 4: no such directory"},
        {"address 21:1/101\r\narea WALL\r\noutbound OUT\r\ninbound IN\r\n",
         "VNTREL.NET: no link line"},
    };
    for (const Case& c : cases) {
        ResetMachine();
        ResetNetwork();
        WriteFile("VNTREL.NET", c.file);
        EXPECT_EQ(Run(ReadNetworkFile), 0) << c.message;
        std::string first = ScreenRow(1);
        first.erase(first.find_last_not_of(' ') + 1);
        EXPECT_EQ(first, "\xFE " + c.message) << c.file;
        EXPECT_FALSE(networkOn) << c.message;
    }
}

}  // namespace
