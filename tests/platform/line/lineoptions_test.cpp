// The text of a line option: every kind, the telnet default and suffixes, and the reasons a
// text is refused.
#include "platform/line/lineoptions.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LineSpecs, ParseTable) {
    struct Case {
        const char* text;
        LineKind kind;
        bool telnet;
        int fd;
        const char* host;
        uint16_t port;
        const char* path;
        const char* error;  // a part of the message when the text is refused
    };
    const Case cases[] = {
        {"stdio", LineKind::Stdio, false, -1, "", 0, "", nullptr},
        {"stdio,telnet", LineKind::Stdio, true, -1, "", 0, "", nullptr},
        {"fd:3", LineKind::Fd, false, 3, "", 0, "", nullptr},
        {"fd:17,telnet", LineKind::Fd, true, 17, "", 0, "", nullptr},
        {"listen:127.0.0.1:2323", LineKind::Listen, true, -1, "127.0.0.1", 2323, "", nullptr},
        {"listen:127.0.0.1:2323,raw", LineKind::Listen, false, -1, "127.0.0.1", 2323, "", nullptr},
        {"listen:[::1]:23", LineKind::Listen, true, -1, "::1", 23, "", nullptr},
        {"listen::2323", LineKind::Listen, true, -1, "", 2323, "", nullptr},
        {"listen:*:2323", LineKind::Listen, true, -1, "", 2323, "", nullptr},
        {"listen:localhost:0", LineKind::Listen, true, -1, "localhost", 0, "", nullptr},
        {"connect:bbs.example:6000", LineKind::Connect, false, -1, "bbs.example", 6000, "",
         nullptr},
        {"connect:[2001:db8::7]:65535,telnet", LineKind::Connect, true, -1, "2001:db8::7", 65535,
         "", nullptr},
        {"connect:unix:/run/bbs/node1.sock", LineKind::ConnectUnix, false, -1, "", 0,
         "/run/bbs/node1.sock", nullptr},
        {"/dev/ttyS0", LineKind::Device, false, -1, "", 0, "/dev/ttyS0", nullptr},
        {"/dev/pts/7,telnet", LineKind::Device, true, -1, "", 0, "/dev/pts/7", nullptr},
        {"", LineKind::None, false, -1, "", 0, "", "no line"},
        {"tcp:1", LineKind::None, false, -1, "", 0, "", "unknown line 'tcp:1'"},
        {"stdio,fast", LineKind::None, false, -1, "", 0, "", "unknown suffix ',fast'"},
        {"fd:", LineKind::None, false, -1, "", 0, "", "descriptor number"},
        {"fd:x3", LineKind::None, false, -1, "", 0, "", "descriptor number"},
        {"listen:2323", LineKind::None, false, -1, "", 0, "", "wants HOST:PORT"},
        {"listen:127.0.0.1", LineKind::None, false, -1, "", 0, "", "wants HOST:PORT"},
        {"listen:127.0.0.1:65536", LineKind::None, false, -1, "", 0, "", "0 to 65535"},
        {"listen:127.0.0.1:23a", LineKind::None, false, -1, "", 0, "", "bad port number"},
        {"connect:host:0", LineKind::None, false, -1, "", 0, "", "1 to 65535"},
        {"connect::23", LineKind::None, false, -1, "", 0, "", "no host"},
        {"connect:host:", LineKind::None, false, -1, "", 0, "", "bad port number"},
        {"connect:unix:", LineKind::None, false, -1, "", 0, "", "socket path"},
        {"dev/ttyS0", LineKind::None, false, -1, "", 0, "", "unknown line"},
    };
    for (const Case& c : cases) {
        LineSpec spec;
        char error[200] = "untouched";
        bool ok = ParseLineSpec(c.text, spec, error, sizeof error);
        if (c.error != nullptr) {
            EXPECT_FALSE(ok) << c.text;
            EXPECT_NE(std::string(error).find(c.error), std::string::npos)
                << c.text << ": " << error;
            continue;
        }
        ASSERT_TRUE(ok) << c.text << ": " << error;
        EXPECT_EQ(spec.kind, c.kind) << c.text;
        EXPECT_EQ(spec.telnet, c.telnet) << c.text;
        EXPECT_EQ(spec.fd, c.fd) << c.text;
        EXPECT_STREQ(spec.host, c.host) << c.text;
        EXPECT_EQ(spec.port, c.port) << c.text;
        EXPECT_STREQ(spec.path, c.path) << c.text;
    }
    LineSpec spec;
    char error[200];
    std::string longPath = "connect:unix:/" + std::string(120, 'p');
    EXPECT_FALSE(ParseLineSpec(longPath.c_str(), spec, error, sizeof error));
    EXPECT_NE(std::string(error).find("too long"), std::string::npos) << error;
}

// ,utf8 goes with ,telnet or ,raw in either order, or alone with the kind's telnet default;
// each suffix counts once, and telnet and raw exclude each other.
TEST(LineSpecs, Utf8CombinesWithTheTelnetSuffixes) {
    struct Case {
        const char* text;
        bool telnet;
        bool utf8;
        const char* error;  // a part of the message when the text is refused
    };
    const Case cases[] = {
        {"listen:127.0.0.1:2323,utf8", true, true, nullptr},
        {"listen:127.0.0.1:2323,raw,utf8", false, true, nullptr},
        {"listen:127.0.0.1:2323,utf8,raw", false, true, nullptr},
        {"stdio,utf8", false, true, nullptr},
        {"fd:3,utf8,telnet", true, true, nullptr},
        {"fd:3,telnet,utf8", true, true, nullptr},
        {"/dev/ttyUSB0,utf8", false, true, nullptr},
        {"stdio", false, false, nullptr},
        {"stdio,utf8,utf8", false, false, "',utf8' given twice"},
        {"stdio,telnet,raw", false, false, "one of them"},
        {"stdio,raw,utf8,raw", false, false, "one of them"},
        {"stdio,UTF8", false, false, "unknown suffix ',UTF8'"},
        {"stdio,utf8,", false, false, "unknown suffix ','"},
    };
    for (const Case& c : cases) {
        LineSpec spec;
        char error[200] = "untouched";
        bool ok = ParseLineSpec(c.text, spec, error, sizeof error);
        if (c.error != nullptr) {
            EXPECT_FALSE(ok) << c.text;
            EXPECT_NE(std::string(error).find(c.error), std::string::npos)
                << c.text << ": " << error;
            continue;
        }
        ASSERT_TRUE(ok) << c.text << ": " << error;
        EXPECT_EQ(spec.telnet, c.telnet) << c.text;
        EXPECT_EQ(spec.utf8, c.utf8) << c.text;
    }
    // The same address with and without ,utf8 is two lines, not one shared.
    LineSpec plain, utf8;
    char error[200];
    ASSERT_TRUE(ParseLineSpec("fd:3", plain, error, sizeof error));
    ASSERT_TRUE(ParseLineSpec("fd:3,utf8", utf8, error, sizeof error));
    EXPECT_FALSE(SameLine(plain, utf8));
}

}  // namespace
