// Two callers, one after the other, on the same door directory: what the first leaves on
// the wall reaches the second only as text. A post's clear and pause codes show as typed
// and take none of the reader's keys; the header made from a drop-file name that holds
// ESC and BEL sends neither to the reader's terminal.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "pty_session.h"
#include "socket_caller.h"

namespace {

using e2e::AuthorAt;
using e2e::Caller;
using e2e::Field;
using e2e::HeaderAt;
using e2e::LineAt;
using e2e::Lines;
using e2e::newestSlot;
using e2e::Now;
using e2e::prompt;
using e2e::Slurp;

const std::filesystem::path demo = std::filesystem::path(VANTREL_SOURCE_DIR) / "demo";

// The demo's door directory, shared by both calls.
void PrepareDirectory(const TempDirectory& dir) {
    for (const char* f : {"VNTREL.STR", "telnet.cfg", "VNTREL.EMO", "VNTREL.LAN"}) {
        std::filesystem::copy_file(demo / f, dir.path / f);
    }
}

// The host's DOOR.SYS for this call: the demo's, with the caller's name (line 10) and
// security level (line 15) put in.
void WriteDoorSys(const TempDirectory& dir, const std::string& name, int security) {
    std::vector<std::string> doorSys = Lines(Slurp(demo / "DOOR.SYS"));
    doorSys[9] = name;
    doorSys[14] = std::to_string(security);
    std::string text;
    for (const std::string& line : doorSys) text += line + "\r\n";
    dir.Write("DOOR.SYS", text);
}

// The host filled the first caller's name with an OSC title and a clear screen; the post
// plants a pause and a clear.
const std::string plantedName = "Gil\x1B]0;owned\x07 \x1B[2JTanner";
const std::string shownName = "Gil]0;owned [2JTanner";
const std::string plantedLine = "`PAwait `*gone `4red";
const std::string shownLine = "`PAwait `*gone red";

TEST(OthersEndToEnd, WhatOneCallerLeftReachesTheNextOnlyAsText) {
    TempDirectory dir;
    PrepareDirectory(dir);

    WriteDoorSys(dir, plantedName, 50);
    {
        e2e::HeadlessDoor call;
        Caller first;
        call.Start(dir.path, first);
        ASSERT_TRUE(first.WaitFor(prompt)) << first.Screen();
        first.Type("e");
        ASSERT_TRUE(first.WaitFor("Write a post for the wall")) << first.Screen();
        first.Type(plantedLine + "\r\r");
        ASSERT_TRUE(first.WaitFor("Save this post?")) << first.Screen();
        first.Type("y");
        ASSERT_TRUE(first.WaitFor("Post anonymously?")) << first.Screen();
        first.Type("n");
        ASSERT_TRUE(first.WaitFor("Add an emote?")) << first.Screen();
        first.Type("n");
        ASSERT_TRUE(first.WaitFor("The wall is saved.")) << first.Screen();
        ASSERT_TRUE(first.WaitFor(prompt)) << first.Screen();
        first.Type("c");
        ASSERT_EQ(call.WaitExit(first), 0);
    }
    std::string record = dir.Read("VNTREL.DAT");
    ASSERT_EQ(record.size(), wallRecordSize);
    EXPECT_EQ(Field(record, HeaderAt(newestSlot)), "!F!" + shownName) << "the header";
    EXPECT_EQ(Field(record, AuthorAt(newestSlot)), shownName) << "the author";
    EXPECT_EQ(Field(record, LineAt(newestSlot, 0)), plantedLine);

    // The second caller is the sysop, so the deletion menu lists the post too. The wall
    // and the menu come up without a key: no pause waits in them.
    WriteDoorSys(dir, "Ann Marsh", 255);
    e2e::HeadlessDoor call;
    Caller second;
    call.Start(dir.path, second);
    ASSERT_TRUE(second.WaitFor(prompt)) << second.Screen();
    EXPECT_NE(second.Row(17).find(shownName), std::string::npos) << second.Screen();
    EXPECT_NE(second.Row(18).find(shownLine), std::string::npos) << second.Screen();
    std::size_t wallEnd = second.received.size();
    second.Type("d");
    ASSERT_TRUE(second.WaitFor("Delete which post?")) << second.Screen();
    EXPECT_NE(second.Screen().find(shownName), std::string::npos) << second.Screen();
    second.Type("q");
    ASSERT_TRUE(second.WaitFor(prompt)) << second.Screen();
    EXPECT_NE(second.Row(18).find(shownLine), std::string::npos)
        << "the q left the menu, no pause ate it\n"
        << second.Screen();
    second.Type("c");
    EXPECT_EQ(call.WaitExit(second), 0);

    const std::string& bytes = second.received;
    EXPECT_EQ(bytes.find("\x1B]"), std::string::npos) << "no OSC reached the second caller";
    EXPECT_EQ(bytes.find("owned\x07"), std::string::npos) << "nor the BEL that ended it";
    EXPECT_EQ(bytes.find("\x1B[2JTanner"), std::string::npos) << "nor the name's clear";
    // The post's line and the menu: no clear between the wall's first line and its prompt.
    std::size_t line = bytes.find("`PAwait `*gone ");
    ASSERT_NE(line, std::string::npos);
    EXPECT_EQ(bytes.substr(line, wallEnd - line).find("\x1B[2J"), std::string::npos);
}

}  // namespace
