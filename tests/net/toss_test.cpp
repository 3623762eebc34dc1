// The wall's network in the door's process: a saved post exported and attached for binkd, the
// toss taking, refusing and forwarding packets, and crashmail, another board's tosser, reading
// what the door writes and writing what the door reads.
#include "net/toss.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "net/netfile.h"
#include "net/packet.h"
#include "net/spool.h"
#include "platform/clock.h"
#include "platform/model/clock.h"
#include "support/fixture.h"
#include "wall/posts.h"

namespace {

namespace fs = std::filesystem;

const char netFile[] =
    "; the hub of a small wall network\r\n"
    "address 21:1/100@fsxnet\r\n"
    "area WALL\r\n"
    "link 21:1/101@fsxnet pwa\r\n"
    "link 21:1/102@fsxnet pwb\r\n"
    "outbound OUT\r\n"
    "inbound IN\r\n"
    "origin The Hub\r\n";

struct Incoming {
    std::string msgid;
    std::string from = "Bob";
    std::string date;  // "07 Mar 26  12:00:00"
    std::string tzutc = "0000";
    std::string text = "a line from afar";
    std::string seenBy = "1/101";
};

// A packet from `from` to the hub, by the door's own writer.
std::string Packet(const std::vector<Incoming>& messages, const char* password = "pwa",
                   NetAddress from = {21, 1, 101, 0}, NetAddress to = {21, 1, 100, 0}) {
    std::vector<uint8_t> bytes(65536);
    PacketWriter w{bytes.data(), bytes.size()};
    PacketHeader h;
    h.from = from;
    h.to = to;
    SetPacketPassword(h, MakeText(password));
    PutHeader(w, h);
    for (const Incoming& in : messages) {
        NetMessage m;
        m.origin = {from.net, from.node};
        m.destination = {1, 100};
        m.dateTime = MakeText(in.date);
        m.to = MakeText("All");
        m.from = MakeText(in.from);
        m.subject = MakeText(in.from);
        PutMessageStart(w, m);
        std::string body = "AREA:WALL\r\x01MSGID: " + in.msgid +
                           "\r\x01PID: Vantrel 4.0\r\x01TZUTC: " + in.tzutc + "\r" + in.text +
                           "\r--- Vantrel 4.0\r * Origin: Board B (" + AddressText(from).data +
                           std::string(")\r") + "SEEN-BY: " + in.seenBy + "\r\x01PATH: 1/101\r";
        PutText(w, body);
        const uint8_t nul = 0;
        PutBytes(w, &nul, 1);
    }
    PutPacketEnd(w);
    return std::string(bytes.begin(), bytes.begin() + static_cast<long>(w.used));
}

std::vector<std::string> Files(const fs::path& dir, const std::string& extension) {
    std::vector<std::string> names;
    if (!fs::exists(dir)) return names;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() == extension) names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string Field(const std::string& record, std::size_t offset) {
    return record.substr(offset + 1, static_cast<unsigned char>(record[offset]));
}
std::string Header(const std::string& record, int slot) {
    return Field(record, static_cast<std::size_t>(slot) * 71);
}
std::string Line(const std::string& record, int slot, int line) {
    return Field(record, 471 + static_cast<std::size_t>(slot) * 304 + line * 76);
}

NetMessage ReadOnly(const std::string& bytes, PacketHeader& header) {
    PacketReader r;
    NetMessage m;
    EXPECT_TRUE(
        OpenPacket(r, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), header));
    EXPECT_EQ(ReadPacketMessage(r, m), PacketRead::Message);
    return m;
}

class NetTest : public DoorTest {
  protected:
    void SetUp() override {
        DoorTest::SetUp();
        fs::create_directory(directory / "IN");
        fs::create_directory(directory / "OUT");
        WriteFile("VNTREL.NET", netFile);
        UseVirtualClock(LocalMicros(2026, 3, 7, 12, 0, 0));
    }
    std::string Log() const {
        std::string all;
        for (const std::string& line : LogLines()) all += line + "\n";
        return all;
    }
};

void SaveAndExport() {
    StartNetwork();
    AddPost(MakeText("!F!Gil Tanner"), MakeText("Gil Tanner"), MakeText("hello network"),
            MakeText("line two"), Text{}, Text{});
    ExportNewestPost();
}

TEST_F(NetTest, ASavedPostIsExportedOncePerLinkAndAttachedForBinkd) {
    ASSERT_EQ(Run(SaveAndExport), 0);
    std::vector<std::string> spooled = Files(directory / "NETSPOOL", ".vwp");
    ASSERT_EQ(spooled.size(), 2u);
    EXPECT_TRUE(Files(directory / "NETQUEUE", ".vwp").empty());
    EXPECT_TRUE(Files(directory / "OUT", ".bsy").empty()) << "the busy flags are given back";
    for (const char* flo : {"00010065.flo", "00010066.flo"}) {
        std::string list = ReadFile(std::string("OUT/") + flo);
        EXPECT_EQ(list.rfind("^" + (directory / "NETSPOOL").string() + "/", 0), 0u) << list;
    }
    std::string msgid;
    for (const std::string& name : spooled) {
        PacketHeader h;
        NetMessage m = ReadOnly(ReadFile("NETSPOOL/" + name), h);
        EXPECT_TRUE(h.typeTwoPlus);
        EXPECT_EQ(AddressText(h.from).View(), "21:1/100");
        int link = FindLink(h.to);
        ASSERT_GE(link, 0);
        EXPECT_TRUE(PasswordMatches(h, netConfig.links[link].password));
        EXPECT_EQ(m.area.View(), "WALL");
        EXPECT_EQ(m.from.View(), "Gil Tanner");
        EXPECT_EQ(m.subject.View(), "Gil Tanner");
        EXPECT_TRUE(m.msgid.View().starts_with("21:1/100@fsxnet ")) << m.msgid.View();
        if (msgid.empty()) msgid = std::string(m.msgid.View());
        EXPECT_EQ(m.msgid.View(), msgid) << "one MSGID for the post, whichever link";
        EXPECT_EQ(m.pid.View(), "Vantrel 4.0");
        EXPECT_EQ(m.tzutc.View(), "0000");
        EXPECT_EQ(m.chrs.View(), "CP437 2");
        EXPECT_EQ(m.dateTime.View().substr(0, 16), "07 Mar 26  12:00");
        ASSERT_EQ(m.lineCount, 2u);
        EXPECT_EQ(m.lines[0].View(), "hello network");
        EXPECT_EQ(m.originLine.View(), "The Hub (21:1/100)");
        ASSERT_EQ(m.seenByCount, 3u);
        EXPECT_EQ(m.seenBy[2].node, 102);
        ASSERT_EQ(m.pathCount, 1u);
        EXPECT_EQ(m.path[0].node, 100);
    }
    std::string log = Log();
    EXPECT_NE(log.find("  Net: exported " + msgid + " to 21:1/101"), std::string::npos) << log;
    EXPECT_EQ(log.find("pwa"), std::string::npos) << "a password never reaches the log";
}

// A busy flag's modification time `seconds` before the door's clock.
void AgeFlag(const fs::path& flag, int64_t seconds) {
    timespec at[2] = {{static_cast<time_t>(UtcSeconds() - seconds), 0},
                      {static_cast<time_t>(UtcSeconds() - seconds), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, flag.c_str(), at, 0), 0);
}

TEST_F(NetTest, AFlagBinkdHoldsLeavesThePacketQueuedForTheNextRun) {
    WriteFile("OUT/00010065.bsy", "");
    AgeFlag(directory / "OUT/00010065.bsy", 0);
    ASSERT_EQ(Run(SaveAndExport), 0);
    EXPECT_EQ(Files(directory / "NETQUEUE", ".vwp").size(), 1u);
    EXPECT_EQ(Files(directory / "NETSPOOL", ".vwp").size(), 1u);
    EXPECT_FALSE(Exists("OUT/00010065.flo"));
    fs::remove(directory / "OUT/00010065.bsy");
    ASSERT_EQ(Run(TossInbound), 0);
    EXPECT_TRUE(Files(directory / "NETQUEUE", ".vwp").empty());
    EXPECT_EQ(Files(directory / "NETSPOOL", ".vwp").size(), 2u);
    EXPECT_TRUE(Exists("OUT/00010065.flo"));
}

// A flag left by a process killed while it held it is taken once it is over 12 hours old, as
// binkd's kill-old-bsy advises; a younger one may be a live session's.
TEST_F(NetTest, AFlagOverTwelveHoursOldIsTakenAYoungerOneWaitedFor) {
    const struct {
        int64_t age;
        bool taken;
    } cases[] = {{60 * 60, false}, {12 * 60 * 60 - 60, false}, {12 * 60 * 60 + 60, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.age);
        fs::remove_all(directory / "NETQUEUE");
        fs::remove_all(directory / "NETSPOOL");
        fs::remove(directory / "OUT/00010065.flo");
        WriteFile("OUT/00010065.bsy", "");
        AgeFlag(directory / "OUT/00010065.bsy", c.age);
        ASSERT_EQ(Run(SaveAndExport), 0);
        EXPECT_EQ(Exists("OUT/00010065.flo"), c.taken);
        EXPECT_EQ(Exists("OUT/00010065.bsy"), !c.taken);
        EXPECT_EQ(Files(directory / "NETQUEUE", ".vwp").size(), c.taken ? 0u : 1u);
        EXPECT_EQ(Log().find("Net: removed a busy flag left over 12 hours") != std::string::npos,
                  c.taken)
            << Log();
        ResetSpool();
        ResetNetwork();
    }
}

struct RefusalCase {
    const char* name;
    const char* reason;
};

TEST_F(NetTest, BadPacketsAreSetAsideWithALogLineAndTheWallUnchanged) {
    const RefusalCase cases[] = {
        {"wrongpw.vwp", "wrong password"},
        {"stranger.vwp", "unknown sender"},
        {"cut.vwp", "malformed"},
        {"huge.vwp", "over the size cap"},
        {"misdirected.vwp", "not addressed"},
        {"notpkt.vwp", "not a packet"},
    };
    Incoming in;
    in.msgid = "21:1/101 00000001";
    in.date = "07 Mar 26  11:00:00";
    WriteFile("IN/wrongpw.vwp", Packet({in}, "nope"));
    WriteFile("IN/stranger.vwp", Packet({in}, "pwa", {21, 1, 999, 0}));
    std::string cut = Packet({in});
    WriteFile("IN/cut.vwp", cut.substr(0, cut.size() - 30));
    WriteFile("IN/huge.vwp", std::string(10 * 1024 * 1024, 'x'));
    WriteFile("IN/misdirected.vwp", Packet({in}, "pwa", {21, 1, 101, 0}, {21, 1, 103, 0}));
    WriteFile("IN/notpkt.vwp", "PK\x03\x04 an archive");
    auto toss = [] { StartNetwork(); };
    ASSERT_EQ(Run(toss), 0);
    EXPECT_FALSE(Exists("VNTREL.DAT")) << "nothing reached the wall";
    EXPECT_TRUE(Files(directory / "IN", ".vwp").empty());
    EXPECT_EQ(Files(directory / "IN", ".bad").size(), std::size(cases));
    std::string log = Log();
    for (const RefusalCase& c : cases) {
        std::size_t at = log.find(std::string("  Net: refused ") + c.name);
        ASSERT_NE(at, std::string::npos) << c.name << "\n" << log;
        EXPECT_NE(log.substr(at, log.find('\n', at) - at).find(c.reason), std::string::npos) << log;
    }
    EXPECT_EQ(log.find("nope"), std::string::npos);
    EXPECT_EQ(log.find("pwa"), std::string::npos);
}

TEST_F(NetTest, NewPostsGoOnTheWallOnceInTimeOrderAndAreForwarded) {
    auto save = [] {
        AddPost(MakeText("!F!Local"), MakeText("Local"), MakeText("local at noon"), Text{}, Text{},
                Text{});
    };
    ASSERT_EQ(Run(save), 0);
    Incoming later;  // 12:30 at UTC-5 is 17:30 here
    later.msgid = "21:1/101 00000002";
    later.date = "07 Mar 26  12:30:00";
    later.tzutc = "-0500";
    later.text = "the later one";
    Incoming earlier;
    earlier.msgid = "21:1/101 00000001";
    earlier.date = "07 Mar 26  09:00:00";
    earlier.text = "the earlier one";
    Incoming seenEverywhere;  // 102 has it already: not forwarded
    seenEverywhere.msgid = "21:1/101 00000003";
    seenEverywhere.date = "07 Mar 26  08:00:00";
    seenEverywhere.seenBy = "1/101 102";
    WriteFile("IN/a.vwp", Packet({later, earlier}));
    WriteFile("IN/b.vwp", Packet({later, seenEverywhere}));  // `later` once more
    ASSERT_EQ(Run(StartNetwork), 0);
    std::string record = ReadFile("VNTREL.DAT");
    EXPECT_EQ(Header(record, 0), "!F!Bob (Board B)");
    EXPECT_EQ(Line(record, 0, 0), "the earlier one");
    EXPECT_EQ(Header(record, 1), "!F!Local");
    EXPECT_EQ(Line(record, 2, 0), "the later one");
    EXPECT_EQ(Field(record, 426 + 2 * 9), "03/07/26");
    EXPECT_EQ(Field(record, 453 + 2 * 6), "17:30");
    EXPECT_TRUE(Files(directory / "IN", ".vwp").empty());
    // Forwarded to 102 only, this board added to SEEN-BY and PATH.
    std::vector<std::string> out = Files(directory / "NETSPOOL", ".vwp");
    ASSERT_EQ(out.size(), 1u);
    PacketHeader h;
    std::string bytes = ReadFile("NETSPOOL/" + out[0]);
    PacketReader r;
    ASSERT_TRUE(OpenPacket(r, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), h));
    EXPECT_EQ(AddressText(h.to).View(), "21:1/102");
    EXPECT_TRUE(PasswordMatches(h, MakeText("pwb")));
    std::vector<std::string> ids;
    NetMessage m;
    while (ReadPacketMessage(r, m) == PacketRead::Message) {
        ids.emplace_back(m.msgid.View());
        EXPECT_EQ(m.seenByCount, 3u);
        ASSERT_EQ(m.pathCount, 2u);
        EXPECT_EQ(m.path[1].node, 100);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"21:1/101 00000002", "21:1/101 00000001"}));
    // The same packet again: nothing new shows, nothing is forwarded.
    WriteFile("IN/c.vwp", Packet({later, earlier}));
    ASSERT_EQ(Run(TossInbound), 0);
    EXPECT_EQ(ReadFile("VNTREL.DAT"), record);
    EXPECT_EQ(Files(directory / "NETSPOOL", ".vwp").size(), 1u);
    // A post older than the oldest of a full wall is not shown.
    Incoming old = earlier;
    old.msgid = "21:1/101 00000004";
    old.date = "01 Jan 26  00:00:00";
    WriteFile("IN/d.vwp", Packet({old}));
    ASSERT_EQ(Run(TossInbound), 0);
    EXPECT_EQ(ReadFile("VNTREL.DAT"), record);
}

// --- crashmail, another board's tosser ------------------------------------------------------

bool HaveCrashmail() {
    return std::system("command -v crashmail >/dev/null 2>&1") == 0;
}

// A crashmail node 21:1/101 with the door's hub as its link, a *.MSG area WALL.
void WriteCrashmailPrefs(const fs::path& dir) {
    for (const char* d : {"in", "out", "tmp", "wall", "bad"}) fs::create_directories(dir / d);
    std::ofstream prefs(dir / "prefs");
    std::string p = dir.string();
    prefs << "SYSOP \"Sysop\"\nLOGFILE \"" << p << "/log\"\nLOGLEVEL 3\nDUPEFILE \"" << p
          << "/dupes\" 200\nDUPEMODE BAD\nINBOUND \"" << p << "/in\"\nOUTBOUND \"" << p
          << "/out\"\nTEMPDIR \"" << p << "/tmp\"\nCREATEPKTDIR \"" << p << "/tmp\"\nPACKETDIR \""
          << p << "/out\"\nSTATSFILE \"" << p << "/stats\"\nAKA 21:1/101.0\nDOMAIN \"fsxnet\"\n"
          << "NODE 21:1/100.0 \"\" \"pwa\"\nAREA \"BAD\" 21:1/101.0 MSG \"" << p
          << "/bad\"\nAREA \"WALL\" 21:1/101.0 MSG \"" << p << "/wall\"\nEXPORT 21:1/100.0\n";
}

int Crashmail(const fs::path& dir, const char* what) {
    std::string command =
        "crashmail SETTINGS " + (dir / "prefs").string() + " " + what + " >/dev/null 2>&1";
    return std::system(command.c_str());
}

std::string Cstring(const std::string& bytes, std::size_t at, std::size_t room) {
    std::string s = bytes.substr(at, room);
    return s.substr(0, s.find('\0'));
}

TEST_F(NetTest, CrashmailTossesTheDoorsPacketIntoAMsgAreaAsSent) {
    if (!HaveCrashmail()) GTEST_SKIP() << "crashmail is not installed (apt-get install crashmail)";
    ASSERT_EQ(Run(SaveAndExport), 0);
    fs::path cm = directory / "cm";
    WriteCrashmailPrefs(cm);
    for (const std::string& name : Files(directory / "NETSPOOL", ".vwp")) {
        PacketHeader h;
        ReadOnly(ReadFile("NETSPOOL/" + name), h);
        if (h.to.node == 101)
            fs::copy_file(directory / "NETSPOOL" / name, cm / "in" / "0badf00d.pkt");
    }
    ASSERT_EQ(Crashmail(cm, "TOSS"), 0);
    std::vector<std::string> msgs = Files(cm / "wall", ".msg");
    ASSERT_EQ(msgs.size(), 1u) << "tossed into WALL, not BAD: " << Files(cm / "bad", ".msg").size();
    std::ifstream in(cm / "wall" / msgs[0], std::ios::binary);
    std::string msg((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(Cstring(msg, 0, 36), "Gil Tanner");
    EXPECT_EQ(Cstring(msg, 36, 36), "All");
    EXPECT_EQ(Cstring(msg, 72, 72), "Gil Tanner");
    EXPECT_EQ(Cstring(msg, 144, 20).substr(0, 16), "07 Mar 26  12:00");
    std::string body = Cstring(msg, 190, msg.size());
    for (const char* part :
         {"\x01MSGID: 21:1/100@fsxnet ", "\x01PID: Vantrel 4.0\r", "\x01TZUTC: 0000\r",
          "\x01"
          "CHRS: CP437 2\r",
          "\rhello network\rline two\r", "--- Vantrel 4.0\r", " * Origin: The Hub (21:1/100)\r"}) {
        EXPECT_NE(body.find(part), std::string::npos) << part << " in " << body;
    }
}

TEST_F(NetTest, AMessageCrashmailExportsFromItsMsgAreaIsImported) {
    if (!HaveCrashmail()) GTEST_SKIP() << "crashmail is not installed (apt-get install crashmail)";
    fs::path cm = directory / "cm";
    WriteCrashmailPrefs(cm);
    // A message written in the area by a reader: the stored form, marked local.
    std::string msg(190, '\0');
    msg.replace(0, 5, "Sysop");
    msg.replace(36, 3, "All");
    msg.replace(72, 5, "Hello");
    msg.replace(144, 19, "07 Mar 26  11:00:00");
    auto word = [&msg](std::size_t at, uint16_t v) {
        msg[at] = static_cast<char>(v & 0xFF);
        msg[at + 1] = static_cast<char>(v >> 8);
    };
    word(166, 100);     // destination node
    word(168, 101);     // origin node
    word(172, 1);       // origin net
    word(174, 1);       // destination net
    word(186, 0x0100);  // local
    msg += std::string("A post from the message area\rits second line\r") + '\0';
    std::ofstream(cm / "wall" / "2.msg", std::ios::binary) << msg;
    ASSERT_EQ(Crashmail(cm, "SCAN"), 0);
    std::vector<std::string> pkts = Files(cm / "out", ".pkt");
    ASSERT_EQ(pkts.size(), 1u);
    fs::copy_file(cm / "out" / pkts[0], directory / "IN" / "fromcm.vwp");
    ASSERT_EQ(Run(StartNetwork), 0);
    std::string record = ReadFile("VNTREL.DAT");
    EXPECT_EQ(Header(record, 2), "!F!Sysop") << Log();
    EXPECT_EQ(Field(record, 213 + 2 * 71), "Sysop");
    EXPECT_EQ(Line(record, 2, 0), "A post from the message area");
    EXPECT_EQ(Line(record, 2, 1), "its second line");
    EXPECT_EQ(Field(record, 453 + 2 * 6), "11:00");
    EXPECT_NE(Log().find("  Net: imported"), std::string::npos) << Log();
}

}  // namespace
