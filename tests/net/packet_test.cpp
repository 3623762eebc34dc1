// The wall's packets: addresses, the type 2+ header both ways, messages written and read back,
// what a reader refuses, and a packet made by crashwrite, another program's writer.
#include "net/packet.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct AddressCase {
    const char* text;
    bool valid;
    NetAddress address;
    const char* domain;
};

const AddressCase addressCases[] = {
    {"21:1/101", true, {21, 1, 101, 0}, ""},
    {"21:1/101.5@fsxnet", true, {21, 1, 101, 5}, "fsxnet"},
    {"2:5020/1042.65535", true, {2, 5020, 1042, 65535}, ""},
    {"0:1/1", false, {}, ""},
    {"21:1", false, {}, ""},
    {"21:1/65536", false, {}, ""},
    {"21:1/101@", false, {}, ""},
    {"21:1/101@dom/../x", false, {}, ""},
    {"21:1/101 ", false, {}, ""},
};

TEST(NetAddressTest, ParsesTheFormsAndRefusesTheRest) {
    for (const AddressCase& c : addressCases) {
        NetAddress a;
        Text domain;
        EXPECT_EQ(ParseNetAddress(c.text, a, &domain), c.valid) << c.text;
        if (!c.valid) continue;
        EXPECT_TRUE(a == c.address) << c.text;
        EXPECT_EQ(domain.View(), c.domain) << c.text;
        EXPECT_EQ(AddressText(a, domain).View(), c.text);
    }
}

TEST(PacketHeaderTest, TypeTwoPlusRoundTripsAPointAndItsPassword) {
    PacketHeader h;
    h.from = {21, 1, 101, 7};
    h.to = {21, 1, 100, 0};
    h.year = 2026;
    h.month = 12;
    h.day = 31;
    h.hour = 23;
    h.minute = 59;
    h.second = 58;
    SetPacketPassword(h, MakeText("Secret"));
    uint8_t b[packetHeaderSize];
    EncodePacketHeader(h, b);
    EXPECT_EQ(b[18], 2);
    EXPECT_EQ(b[6], 11) << "months count from 0 in the packet";
    EXPECT_EQ(b[20], 0xFF) << "a point's net is FFFFh, the net in AuxNet";
    EXPECT_EQ(b[38], 1);
    EXPECT_EQ(b[40], 0x00);
    EXPECT_EQ(b[41], 0x01) << "the capability word's byte-swapped copy";
    EXPECT_EQ(b[44], 0x01);
    PacketHeader back;
    ASSERT_TRUE(DecodePacketHeader(b, sizeof b, back));
    EXPECT_TRUE(back.typeTwoPlus);
    EXPECT_TRUE(back.from == h.from);
    EXPECT_TRUE(back.to == h.to);
    EXPECT_EQ(back.month, 12);
    EXPECT_TRUE(PasswordMatches(back, MakeText("SECRET")));
    EXPECT_FALSE(PasswordMatches(back, MakeText("Secre")));
    EXPECT_FALSE(PasswordMatches(back, MakeText("Secrets!")));
    EXPECT_FALSE(PasswordMatches(back, Text{}));
}

// A packet of one message, written by the writer.
std::vector<uint8_t> OnePacket(const std::string& body, const std::vector<NetNode>& seenBy,
                               const std::vector<NetNode>& path) {
    std::vector<uint8_t> bytes(65536);
    PacketWriter w{bytes.data(), bytes.size()};
    PacketHeader h;
    h.from = {21, 1, 101, 0};
    h.to = {21, 1, 100, 0};
    PutHeader(w, h);
    NetMessage m;
    m.origin = {1, 101};
    m.destination = {1, 100};
    m.dateTime = MessageDate(2026, 3, 7, 21, 5, 3);
    m.to = MakeText("All");
    m.from = MakeText("Gil Tanner");
    m.subject = MakeText("Gil Tanner");
    PutMessageStart(w, m);
    PutText(w, body);
    PutMessageEnd(w, seenBy.data(), seenBy.size(), path.data(), path.size());
    PutPacketEnd(w);
    EXPECT_FALSE(w.overflow);
    bytes.resize(w.used);
    return bytes;
}

TEST(PacketMessageTest, WrittenAndReadBack) {
    std::vector<NetNode> seen;
    for (uint16_t n = 100; n < 140; ++n) seen.push_back({1, n});
    seen.push_back({2, 5});
    std::string body =
        "AREA:WALL\r\x01MSGID: 21:1/101 5f2a0001\r\x01TZUTC: -0500\r\x01"
        "CHRS: CP437 2\r"
        "first line\r\rthird\r--- Vantrel 4.0\r * Origin: Board B (21:1/101)\r";
    std::vector<uint8_t> p = OnePacket(body, seen, {{1, 101}, {1, 100}});
    PacketReader r;
    PacketHeader h;
    ASSERT_TRUE(OpenPacket(r, p.data(), p.size(), h));
    NetMessage m;
    ASSERT_EQ(ReadPacketMessage(r, m), PacketRead::Message);
    EXPECT_EQ(m.area.View(), "WALL");
    EXPECT_EQ(m.msgid.View(), "21:1/101 5f2a0001");
    EXPECT_EQ(m.tzutc.View(), "-0500");
    EXPECT_EQ(m.chrs.View(), "CP437 2");
    EXPECT_EQ(m.from.View(), "Gil Tanner");
    EXPECT_EQ(m.dateTime.View(), "07 Mar 26  21:05:03");
    ASSERT_EQ(m.lineCount, 3u);
    EXPECT_EQ(m.lines[0].View(), "first line");
    EXPECT_EQ(m.lines[1].View(), "");
    EXPECT_EQ(m.lines[2].View(), "third");
    EXPECT_EQ(m.originLine.View(), "Board B (21:1/101)");
    ASSERT_EQ(m.seenByCount, seen.size());
    EXPECT_EQ(m.seenBy[40].net, 2);
    ASSERT_EQ(m.pathCount, 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.keptBody), m.keptBodySize), body)
        << "what a forwarded copy carries: the body before SEEN-BY";
    EXPECT_EQ(ReadPacketMessage(r, m), PacketRead::End);
    // The SEEN-BY lines stay under 80 characters and name a net once for its nodes.
    std::string all(p.begin(), p.end());
    std::size_t at = all.find("SEEN-BY:");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(all.compare(at, 22, "SEEN-BY: 1/100 101 102"), 0);
    while (at != std::string::npos) {
        std::size_t end = all.find('\r', at);
        EXPECT_LE(end - at, 79u);
        at = all.find("SEEN-BY:", end);
    }
}

TEST(PacketMessageTest, MalformedPacketsAreRefused) {
    std::string body = "AREA:WALL\rtext\r";
    std::vector<uint8_t> good = OnePacket(body, {{1, 100}}, {});
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"cut in the header", {good.begin(), good.begin() + 40}});
    cases.push_back({"cut in the body", {good.begin(), good.end() - 12}});
    cases.push_back({"no end mark", {good.begin(), good.end() - 2}});
    cases.push_back({"a name past its field", good});
    for (std::size_t i = 58 + 34; i < 58 + 34 + 60 && i < good.size(); ++i) {
        cases.back().bytes[i] = 'x';
    }
    std::vector<uint8_t> type = good;
    type[58] = 3;
    cases.push_back({"another message type", type});
    cases.push_back(
        {"a SEEN-BY that is none", OnePacket("AREA:WALL\rtext\rSEEN-BY: 1/x\r", {}, {})});
    cases.push_back({"a node without its net", OnePacket("AREA:WALL\rSEEN-BY: 100\r", {}, {})});
    for (const Case& c : cases) {
        PacketReader r;
        PacketHeader h;
        NetMessage m;
        PacketRead read = PacketRead::Malformed;
        if (OpenPacket(r, c.bytes.data(), c.bytes.size(), h)) {
            while ((read = ReadPacketMessage(r, m)) == PacketRead::Message) {
            }
        }
        EXPECT_EQ(read, PacketRead::Malformed) << c.name;
    }
}

// A PATH before any SEEN-BY ends what a forwarded copy keeps, so the copy does not carry it
// twice (found by the fuzz target).
TEST(PacketMessageTest, APathBeforeSeenByIsNotKeptInTheBody) {
    std::vector<uint8_t> p = OnePacket("AREA:WALL\rtext\r\x01PATH: 1/101\r", {}, {});
    PacketReader r;
    PacketHeader h;
    ASSERT_TRUE(OpenPacket(r, p.data(), p.size(), h));
    NetMessage m;
    ASSERT_EQ(ReadPacketMessage(r, m), PacketRead::Message);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.keptBody), m.keptBodySize),
              "AREA:WALL\rtext\r");
    EXPECT_EQ(m.pathCount, 1u);
}

TEST(PacketMessageTest, DatesAndZones) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    ASSERT_TRUE(ParseMessageDate(MakeText("07 Mar 97  21:05:03"), y, mo, d, h, mi, s));
    EXPECT_EQ(y * 10000 + mo * 100 + d, 19970307);
    EXPECT_EQ(h * 10000 + mi * 100 + s, 210503);
    ASSERT_TRUE(ParseMessageDate(MakeText("Fri  7 Mar 08 21:05"), y, mo, d, h, mi, s));
    EXPECT_EQ(y * 10000 + mo * 100 + d, 20080307);
    EXPECT_FALSE(ParseMessageDate(MakeText("37 Mar 97  21:05:03"), y, mo, d, h, mi, s));
    EXPECT_FALSE(ParseMessageDate(MakeText("07 Foo 97  21:05:03"), y, mo, d, h, mi, s));
    int32_t minutes = 0;
    EXPECT_EQ(TzutcText(-300).View(), "-0500");
    EXPECT_EQ(TzutcText(330).View(), "0530");
    ASSERT_TRUE(ParseTzutc(MakeText("-0500"), minutes));
    EXPECT_EQ(minutes, -300);
    ASSERT_TRUE(ParseTzutc(MakeText("+0100"), minutes));
    EXPECT_EQ(minutes, 60);
    EXPECT_FALSE(ParseTzutc(MakeText("1:00"), minutes));
}

// crashwrite, the writer of another tosser, makes a packet: every field reads as it wrote it.
TEST(PacketMessageTest, ReadsAPacketCrashwriteMade) {
    if (std::system("command -v crashwrite >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "crashwrite is not installed (apt-get install crashmail)";
    }
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vantrel-cw-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "body") << "Hello from B\nsecond line\n";
    std::string command = "cd " + dir.string() +
                          " && crashwrite DIR . FROMNAME 'Bob Jones' FROMADDR 21:1/101 TONAME All "
                          "TOADDR 21:1/100 SUBJECT 'A subject' AREA WALL ORIGIN 'Board B' TEXT "
                          "body PKTFROMADDR 21:1/101 PKTTOADDR 21:1/100 PASSWORD secret >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string bytes;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.path().extension() == ".pkt") {
            std::ifstream in(e.path(), std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
    }
    std::filesystem::remove_all(dir);
    ASSERT_FALSE(bytes.empty());
    PacketReader r;
    PacketHeader h;
    ASSERT_TRUE(OpenPacket(r, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), h));
    EXPECT_TRUE(h.typeTwoPlus);
    EXPECT_EQ(AddressText(h.from).View(), "21:1/101");
    EXPECT_EQ(AddressText(h.to).View(), "21:1/100");
    EXPECT_TRUE(PasswordMatches(h, MakeText("secret")));
    NetMessage m;
    ASSERT_EQ(ReadPacketMessage(r, m), PacketRead::Message);
    EXPECT_EQ(m.from.View(), "Bob Jones");
    EXPECT_EQ(m.to.View(), "All");
    EXPECT_EQ(m.subject.View(), "A subject");
    EXPECT_EQ(m.area.View(), "WALL");
    EXPECT_TRUE(m.msgid.View().starts_with("21:1/101")) << m.msgid.View();
    ASSERT_GE(m.lineCount, 2u);
    EXPECT_EQ(m.lines[0].View(), "Hello from B");
    EXPECT_EQ(m.lines[1].View(), "second line");
    EXPECT_TRUE(m.originLine.View().starts_with("Board B (21:1/101")) << m.originLine.View();
    int y = 0, mo = 0, d = 0, hh = 0, mi = 0, s = 0;
    EXPECT_TRUE(ParseMessageDate(m.dateTime, y, mo, d, hh, mi, s)) << m.dateTime.View();
    EXPECT_EQ(ReadPacketMessage(r, m), PacketRead::End);
}

}  // namespace
