// A telnet caller and the sysop at once: the door runs on a pty as the sysop's console, a
// TCP caller connects, and both screens are rendered with libvterm and compared.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "pty_session.h"

namespace {

// The caller's terminal: a socket whose bytes go into an 80x25 libvterm screen. The door
// sends code page 437, so the terminal takes bytes as they come (no UTF-8).
class Caller {
  public:
    explicit Caller(uint16_t port) {
        vt = vterm_new(25, 80);
        vterm_set_utf8(vt, 0);
        screen = vterm_obtain_screen(vt);
        vterm_screen_reset(screen, 1);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int tries = 0; tries < 300; ++tries) {
            fd = socket(AF_INET, SOCK_STREAM, 0);
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return;
            close(fd);
            fd = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~Caller() {
        if (fd >= 0) close(fd);
        vterm_free(vt);
    }
    bool WaitFor(const std::string& text, double seconds = 10) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (Screen().find(text) != std::string::npos) return true;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buffer[4096];
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            received.append(buffer, static_cast<size_t>(n));
            Show(buffer, static_cast<size_t>(n));
        }
        return Screen().find(text) != std::string::npos;
    }
    void Send(const std::string& bytes) {
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void HangUp() {
        close(fd);
        fd = -1;
    }
    // Row 1-25; characters outside ASCII become '?', as on the sysop's side.
    std::string Row(int row) const {
        std::string s;
        for (int column = 0; column < 80; ++column) {
            VTermScreenCell cell{};
            vterm_screen_get_cell(screen, VTermPos{row - 1, column}, &cell);
            uint32_t c = cell.chars[0];
            s += c == 0 ? ' ' : c < 0x80 ? static_cast<char>(c) : '?';
        }
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    }
    std::string Screen() const {
        std::string all;
        for (int row = 1; row <= 25; ++row) all += Row(row) + "\n";
        return all;
    }
    std::string received;

  private:
    // Telnet commands are taken out and every byte outside ASCII shows as '?': libvterm
    // has no code page 437, and the sysop's side is compared the same way.
    void Show(const char* bytes, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i) {
            auto c = static_cast<unsigned char>(bytes[i]);
            if (telnetSkip > 0) {
                --telnetSkip;
                continue;
            }
            if (c == 0xFF) {
                telnetSkip = 2;
                continue;
            }
            out += c < 0x80 ? static_cast<char>(c) : '?';
        }
        vterm_input_write(vt, out.data(), out.size());
    }
    int telnetSkip = 0;
    int fd = -1;
    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;
};

// The sysop's row with every character outside ASCII as '?'.
std::string Ascii(const std::string& utf8) {
    std::string s;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            s += static_cast<char>(c);
        } else if ((c & 0xC0) != 0x80) {
            s += '?';
        }
    }
    return s;
}

struct Visit {
    TempDirectory dir;
    uint16_t port = FreeTcpPort();
    PtySession sysop{25, 80};

    explicit Visit(const std::string& doorSys) {
        dir.Write("VNTREL.STR", DemoFile("VNTREL.STR"));
        dir.Write("telnet.cfg", DemoFile("telnet.cfg"));
        dir.Write("DOOR.SYS", doorSys);
        sysop.Start({"--line=listen:127.0.0.1:" + std::to_string(port), "telnet.cfg"}, dir.path);
    }
};

std::string DoorSys(const std::string& security, const std::string& ansi) {
    std::string s = DemoFile("DOOR.SYS");
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < s.size();) {
        std::size_t end = s.find("\r\n", at);
        lines.push_back(s.substr(at, end - at));
        at = end + 2;
    }
    lines[14] = security;
    lines[19] = ansi;
    std::string out;
    for (const std::string& l : lines) out += l + "\r\n";
    return out;
}

TEST(TelnetCaller, SeesWhatTheSysopSeesAndLeaves) {
    Visit visit(DoorSys("50", "GR"));
    Caller caller(visit.port);
    ASSERT_TRUE(caller.WaitFor("ontinue to the BBS")) << caller.Screen();
    ASSERT_TRUE(visit.sysop.WaitFor("ontinue to the BBS")) << visit.sysop.Screen();
    EXPECT_NE(caller.received.find("\xFF\xFB\x01"), std::string::npos) << "IAC WILL ECHO";
    for (int row = 1; row <= 23; ++row) {
        EXPECT_EQ(caller.Row(row), Ascii(visit.sysop.Row(row))) << "row " << row;
    }
    EXPECT_NE(visit.sysop.Row(25).find("(38400)"), std::string::npos);
    caller.Send("c");
    EXPECT_TRUE(caller.WaitFor("Thanks for reading the wall, Gil!")) << caller.Screen();
    EXPECT_EQ(visit.sysop.WaitExit(), 0);
    std::string log = visit.dir.Read("VNTREL.LOG");
    EXPECT_EQ(log.rfind("\xFE Gil Tanner entered Vantrel at ", 0), 0u) << log;
    EXPECT_NE(log.find("\xFE Gil Tanner exited Vantrel at "), std::string::npos) << log;
    EXPECT_EQ(log.substr(log.size() - 4), "\r\n\r\n") << "an empty line ends the visit";
}

TEST(TelnetCaller, WithoutAnsiGetsSection32AndExitCode1) {
    Visit visit(DoorSys("50", "NG"));
    Caller caller(visit.port);
    EXPECT_TRUE(caller.WaitFor("needs a terminal with ANSI")) << caller.Screen();
    EXPECT_EQ(visit.sysop.WaitExit(), 1);
    EXPECT_EQ(caller.received.find("ontinue to the BBS"), std::string::npos);
}

TEST(TelnetCaller, BelowTheMinimumIsTurnedAway) {
    Visit visit(DoorSys("5", "GR"));
    Caller caller(visit.port);
    ASSERT_TRUE(caller.WaitFor("closed to you today")) << caller.Screen();
    caller.Send("x");
    EXPECT_TRUE(caller.WaitFor("Thank you for using")) << caller.Screen();
    EXPECT_EQ(visit.sysop.WaitExit(), 0);
}

TEST(TelnetCaller, HangingUpEndsTheDoorAtOnce) {
    Visit visit(DoorSys("50", "GR"));
    {
        Caller caller(visit.port);
        ASSERT_TRUE(caller.WaitFor("ontinue to the BBS")) << caller.Screen();
        caller.HangUp();
    }
    EXPECT_EQ(visit.sysop.WaitExit(5), 0) << visit.sysop.Screen();
    EXPECT_NE(visit.sysop.Screen().find("Loss of Carrier Detected!  Returning to BBS!"),
              std::string::npos)
        << visit.sysop.Screen();
}

}  // namespace
