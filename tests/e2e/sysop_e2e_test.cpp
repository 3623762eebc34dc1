// The sysop's own keys during a call, with the built door on a pty as the sysop's console and
// a telnet caller on a TCP socket: the chat (F10), where each side's words reach both screens,
// and the drop to the command processor (Alt+D), where the sysop's terminal is a plain cooked
// one for the shell while the caller waits. Both must hand the call back as they found it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pty_session.h"

namespace {

const std::string prompt = "ontinue to the BBS";
const std::string f10 = "\x1B[21~";
const std::string altD =
    "\x1B"
    "d";

// The caller's terminal: a socket whose bytes go into an 80x25 libvterm screen. Telnet
// commands are taken out; code page 437 shows as '?', as Ascii() shows the sysop's side.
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

// Rows 1-23 of both screens: what the call shows, without the sysop's status lines.
struct Screens {
    std::vector<std::string> sysop;
    std::vector<std::string> caller;
};

// An environment variable set for the test's children, put back as it was afterwards.
class ScopedVariable {
  public:
    ScopedVariable(const char* variable, const char* value) : name(variable) {
        if (const char* old = std::getenv(name)) was = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedVariable() {
        if (was)
            setenv(name, was->c_str(), 1);
        else
            unsetenv(name);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    const char* name;
    std::optional<std::string> was;
};

// The door on the sysop's pty, listening for its one caller, with the demo's files; the
// caller has ANSI (so the chat takes the split screen) and is past the door's first screen.
struct Call {
    TempDirectory dir;
    uint16_t port = FreeTcpPort();
    PtySession sysop{25, 80};
    std::optional<Caller> caller;

    Call() {
        dir.Write("VNTREL.STR", DemoFile("VNTREL.STR"));
        dir.Write("telnet.cfg", DemoFile("telnet.cfg"));
        dir.Write("DOOR.SYS", DemoFile("DOOR.SYS"));
        sysop.Start({"--line=listen:127.0.0.1:" + std::to_string(port), "telnet.cfg"}, dir.path);
        caller.emplace(port);
    }
    Screens Now() const {
        Screens now;
        for (int row = 1; row <= 23; ++row) {
            now.sysop.push_back(Ascii(sysop.Row(row)));
            now.caller.push_back(caller->Row(row));
        }
        return now;
    }
};

// Both screens drawn again as they were before, row for row: taken in until they match or
// the repaint has had ample time, then compared.
void ExpectScreensBack(Call& call, const Screens& before) {
    const std::string nothing = "\x01";  // never on a screen: the waits only take in output
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    Screens after = call.Now();
    while ((after.sysop != before.sysop || after.caller != before.caller) &&
           std::chrono::steady_clock::now() < end) {
        call.sysop.WaitFor(nothing, 0.05);
        call.caller->WaitFor(nothing, 0.05);
        after = call.Now();
    }
    for (std::size_t row = 0; row < before.sysop.size(); ++row) {
        EXPECT_EQ(after.sysop[row], before.sysop[row]) << "sysop's row " << row + 1;
        EXPECT_EQ(after.caller[row], before.caller[row]) << "caller's row " << row + 1;
    }
}

// The menu still answers the caller: C leaves the door in the ordinary way.
void ExpectTheCallEnds(Call& call) {
    call.caller->Send("c");
    EXPECT_TRUE(call.caller->WaitFor("Thanks for reading the wall")) << call.caller->Screen();
    EXPECT_EQ(call.sysop.WaitExit(), 0) << call.sysop.Screen();
}

TEST(SysopChat, WordsReachBothScreensAndEscapeGivesTheMenuBack) {
    Call call;
    ASSERT_TRUE(call.caller->WaitFor(prompt)) << call.caller->Screen();
    ASSERT_TRUE(call.sysop.WaitFor(prompt)) << call.sysop.Screen();
    Screens before = call.Now();

    call.sysop.Send(f10);
    ASSERT_TRUE(call.sysop.WaitFor(" Chat Mode ")) << call.sysop.Screen();
    ASSERT_TRUE(call.caller->WaitFor(" Chat Mode ")) << call.caller->Screen();
    EXPECT_NE(call.caller->Row(11).find("[ Chat Mode ]"), std::string::npos)
        << call.caller->Screen();

    call.sysop.Send("ahoy");
    ASSERT_TRUE(call.sysop.WaitFor("ahoy")) << call.sysop.Screen();
    ASSERT_TRUE(call.caller->WaitFor("ahoy")) << call.caller->Screen();
    call.caller->Send("howdy");
    ASSERT_TRUE(call.caller->WaitFor("howdy")) << call.caller->Screen();
    ASSERT_TRUE(call.sysop.WaitFor("howdy")) << call.sysop.Screen();
    // The sysop's words in the upper half, the caller's below the rule, on both screens.
    EXPECT_EQ(call.sysop.Row(1), "ahoy");
    EXPECT_EQ(call.caller->Row(1), "ahoy");
    EXPECT_EQ(call.sysop.Row(12), "howdy");
    EXPECT_EQ(call.caller->Row(12), "howdy");

    // A lone ESC: the console tells it from the start of a key sequence by the pause after.
    call.sysop.Send("\x1B");
    ASSERT_TRUE(call.sysop.WaitFor(prompt)) << call.sysop.Screen();
    ASSERT_TRUE(call.caller->WaitFor(prompt)) << call.caller->Screen();
    ExpectScreensBack(call, before);

    ExpectTheCallEnds(call);
}

TEST(SysopShell, TheSysopGetsACookedShellAndTheCallGoesOnAfterExit) {
    // An interactive shell with a prompt of our own and no start-up file to change it.
    ScopedVariable comspec("COMSPEC", "/bin/sh");
    ScopedVariable shellPrompt("PS1", "shell> ");
    ScopedVariable startupFile("ENV", nullptr);
    Call call;
    ASSERT_TRUE(call.caller->WaitFor(prompt)) << call.caller->Screen();
    ASSERT_TRUE(call.sysop.WaitFor(prompt)) << call.sysop.Screen();
    Screens before = call.Now();

    call.sysop.Send(altD);
    EXPECT_TRUE(call.caller->WaitFor("Your sysop has dropped to DOS")) << call.caller->Screen();
    ASSERT_TRUE(call.sysop.WaitFor("shell>")) << call.sysop.Screen();  // rows lose trailing blanks
    EXPECT_NE(call.sysop.Screen().find("Type EXIT to return to the door"), std::string::npos)
        << call.sysop.Screen();

    // The terminal's own echo and line editing: the X is rubbed out before the line is sent.
    call.sysop.Send("echo hello-from-shellX\x7F\r");
    ASSERT_TRUE(call.sysop.WaitFor("shell> echo hello-from-shell\nhello-from-shell\nshell>"))
        << call.sysop.Screen();
    EXPECT_EQ(call.sysop.Screen().find("shellX"), std::string::npos) << call.sysop.Screen();

    // Ctrl-C goes to the shell's foreground job, which it ends, and not to the door. The
    // line cat gives back (after the terminal's echo of it) shows cat is the one reading.
    call.sysop.Send("cat\r");
    ASSERT_TRUE(call.sysop.WaitFor("shell> cat\n")) << call.sysop.Screen();
    call.sysop.Send("ping\r");
    ASSERT_TRUE(call.sysop.WaitFor("\nping\nping\n")) << call.sysop.Screen();
    call.sysop.Send("\x03");
    ASSERT_TRUE(call.sysop.WaitFor("^C\nshell>")) << call.sysop.Screen();
    call.sysop.Send("echo cat-ended-$?\r");
    ASSERT_TRUE(call.sysop.WaitFor("\ncat-ended-130\nshell>")) << call.sysop.Screen();

    call.sysop.Send("exit\r");
    ASSERT_TRUE(call.sysop.WaitFor(prompt)) << call.sysop.Screen();
    ExpectScreensBack(call, before);
    ExpectTheCallEnds(call);
}

}  // namespace
