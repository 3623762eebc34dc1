// A caller on a terminal of today: the system's telnet client in a tmux pane (TERM=xterm,
// UTF-8) on a ,utf8 line. Its screen must be laid out exactly as the sysop's console shows
// the call: the same glyphs (frames, shades, accents, the control range's faces and arrows)
// in the same places, which takes the cursor sent home with every clear.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "pty_session.h"

namespace {

using std::chrono::steady_clock;

const std::string prompt = "ontinue to the BBS";

// The output of a shell command (our own text only: a socket name, a port, a file path).
std::string Run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

// One tmux server of the test's own (its own socket, no user configuration), with one 80x25
// pane and no status line.
class TmuxPane {
  public:
    explicit TmuxPane(const TempDirectory& dir) {
        std::string config = (dir.path / "tmux.conf").string();
        dir.Write("tmux.conf", "set -g status off\nset -g default-terminal xterm\n");
        tmux = "env LANG=C.UTF-8 LC_ALL=C.UTF-8 tmux -u -L vantrel-e2e-" +
               std::to_string(getpid()) + " -f " + config;
    }
    ~TmuxPane() { Run(tmux + " kill-server 2>/dev/null"); }

    bool Start(const std::string& command) {
        Run(tmux + " new-session -d -s call -x 80 -y 25 '" + command + "'");
        return Run(tmux + " display-message -p -t call '#{pane_width}x#{pane_height}'") ==
               "80x25\n";
    }
    void Keys(const std::string& keys) { Run(tmux + " send-keys -t call -l '" + keys + "'"); }
    // Rows 1-25 as the pane shows them, trailing blanks cut; empty once the pane is gone.
    std::vector<std::string> Rows() {
        std::vector<std::string> rows;
        std::string all = Run(tmux + " capture-pane -p -t call 2>/dev/null");
        for (std::size_t at = 0; at < all.size();) {
            std::size_t end = all.find('\n', at);
            if (end == std::string::npos) end = all.size();
            std::string row = all.substr(at, end - at);
            row.erase(row.find_last_not_of(' ') + 1);
            rows.push_back(row);
            at = end + 1;
        }
        rows.resize(25);
        return rows;
    }
    std::string Screen() {
        std::string all;
        for (const std::string& row : Rows()) all += row + "\n";
        return all;
    }
    bool WaitFor(const std::string& text, double seconds = 10) {
        auto end = steady_clock::now() + std::chrono::duration<double>(seconds);
        do {
            for (const std::string& row : Rows()) {
                if (row.find(text) != std::string::npos) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (steady_clock::now() < end);
        return false;
    }

  private:
    std::string tmux;
};

// The demo's screen texts, with a line under the wall's title that holds what a code page
// 437 screen is made of beyond ASCII: accents, shades and blocks, and glyphs of the control
// range, among them the bytes of vertical tab, shift-out and shift-in.
std::string ScreenTexts() {
    std::string texts = DemoFile("VNTREL.STR");
    std::size_t at = texts.find("~DISPLAYSCREEN\r\n");
    for (int line = 0; line < 4 && at != std::string::npos; ++line) at = texts.find('\n', at) + 1;
    const std::string glyphs =
        "`7  Caf\x82, cr\x8A"
        "me br\x96l\x82"
        "e \x03\x04\x05\x06 \x10\x11 \x18\x19\x1E\x1F \x0B\x0E\x0F \x01\x02 "
        "\xB0\xB1\xB2\xDB \xAE\xAF \xE1\xE3\xF8\xFB \xDA\xC4\xBF\xB3\xC0\xD9\r\n";
    texts.insert(at, glyphs);
    return texts;
}

const std::string& Row(const std::vector<std::string>& rows, int row) {
    return rows.at(static_cast<std::size_t>(row - 1));
}

TEST(Utf8Terminal, SeesTheWallAsTheSysopsConsoleShowsIt) {
    TempDirectory dir;
    dir.Write("VNTREL.STR", ScreenTexts());
    dir.Write("telnet.cfg", DemoFile("telnet.cfg"));
    dir.Write("DOOR.SYS", DemoFile("DOOR.SYS"));
    uint16_t port = FreeTcpPort();
    PtySession sysop(25, 80);
    sysop.Start({"--line=listen:127.0.0.1:" + std::to_string(port) + ",utf8", "telnet.cfg"},
                dir.path);
    ASSERT_TRUE(sysop.WaitFor("Waiting for a caller")) << sysop.Screen();

    TmuxPane pane(dir);
    ASSERT_TRUE(pane.Start("telnet 127.0.0.1 " + std::to_string(port)))
        << "tmux (scripts/install-deps) did not give an 80x25 pane";
    ASSERT_TRUE(pane.WaitFor(prompt)) << pane.Screen();
    ASSERT_TRUE(sysop.WaitFor(prompt)) << sysop.Screen();
    ASSERT_TRUE(sysop.WaitFor("Caf\u00e9, cr\u00e8me br\u00fbl\u00e9e \u2665\u2666\u2663\u2660"))
        << sysop.Screen();

    // The last bytes of the screen may still be on their way to either side.
    auto end = steady_clock::now() + std::chrono::seconds(5);
    std::vector<std::string> caller;
    bool same = false;
    while (!same && steady_clock::now() < end) {
        caller = pane.Rows();
        same = true;
        for (int row = 1; row <= 23; ++row) same = same && Row(caller, row) == sysop.Row(row);
        if (!same) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (int row = 1; row <= 23; ++row) {
        EXPECT_EQ(Row(caller, row), sysop.Row(row)) << "row " << row;
    }
    EXPECT_NE(sysop.Row(1).find("\u2554\u2550\u2550"), std::string::npos) << sysop.Row(1);

    // What the caller types reaches the door: C leaves the wall.
    pane.Keys("c");
    EXPECT_TRUE(pane.WaitFor("Thanks for reading the wall")) << pane.Screen();
    EXPECT_EQ(sysop.WaitExit(), 0);
}

}  // namespace
