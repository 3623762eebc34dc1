// The built door with a TCP caller who pastes 64 KB into the post editor in one burst: far
// more than the serial driver's 1024-byte receive ring holds. The post's text and the save
// dialog's answers sit behind kilobytes of bytes the editor and the prompts ignore, so a
// byte lost anywhere past the ring's size shows as a wrong line in VNTREL.DAT or as a door
// still waiting for a key.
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

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "e2e_support.h"
#include "pty_session.h"
#include "socket_caller.h"

namespace {

using e2e::AuthorAt;
using e2e::Field;
using e2e::HeaderAt;
using e2e::LineAt;
using e2e::newestSlot;
using e2e::Now;
using e2e::prompt;

constexpr std::size_t pasteSize = std::size_t{64} * 1024;

// The bytes a paste of text brings besides its text: line feeds, tabs, stray control
// characters. The editor and every prompt pass over them (XON, XOFF, BS, CR and DEL mean
// something and are left out).
std::string Noise(std::size_t size) {
    static const char kinds[] = {'\n', '\t', '\x01', '\x0C', '\x1A', '\x1F'};
    std::string noise(size, '\0');
    for (std::size_t i = 0; i < size; ++i) noise[i] = kinds[i % sizeof kinds];
    return noise;
}

// Line 1 ends at its last blank: the word that crosses column 77 moves on to line 2, which
// ends with Enter. Line 3 has no blank at all and ends full where it stands; the rest of its
// address starts line 4, which takes 75 characters and drops the others up to its Enter.
const std::string line1 =
    "Pasted in one burst: every word of these four lines must reach the wall,";
const std::string line2 =
    "whatever happens to the bytes that wait outside the door for their turn.";
const std::string line3 =
    "https://harbour-lights.example/wall/2026/12/21/every-byte-after-the-first-k";
const std::string line4 =
    "ilobyte/ is where it went on, and this line is seventy-five characters long";
const std::string line4Dropped =
    " while the remainder of the paste, however long it runs, falls off the end. ";

// The paste, exactly pasteSize bytes: the pieces in order, noise before each, the first
// noise making up the size. The post's text and answers all come after the first 1024.
std::string Paste() {
    std::string dropped;
    while (dropped.size() < 8000) dropped += line4Dropped;
    const std::string pieces[] = {
        line1 + " wha",  // the 75th character is in the middle of the carried word
        "tever happens",
        line2.substr(std::string("whatever happens").size()) + "\r",
        line3.substr(0, 40),
        line3.substr(40) + line4.substr(0, 20),
        line4.substr(20) + dropped + "\r",
        "y",  // Save this post?
        "n",  // Post anonymously?
        "n",  // Add an emote?
        "c",  // the wall's menu: continue to the BBS
    };
    std::size_t text = 0;
    for (const std::string& piece : pieces) text += piece.size();
    const std::size_t count = std::size(pieces);
    const std::size_t noise = (pasteSize - text) / count;
    const std::size_t firstNoise = pasteSize - text - noise * (count - 1);
    std::string paste;
    for (std::size_t i = 0; i < count; ++i) {
        paste += Noise(i == 0 ? firstNoise : noise);
        paste += pieces[i];
    }
    return paste;
}

std::string Printable(const std::string& bytes) {
    std::string s;
    char hex[8];
    for (char byte : bytes) {
        auto c = static_cast<unsigned char>(byte);
        if (c >= 0x20 && c < 0x7F) {
            s += byte;
        } else {
            std::snprintf(hex, sizeof hex, "<%02X>", c);
            s += hex;
        }
    }
    return s;
}

// The door listening on the loopback for its one caller, a raw line as a BBS that did the
// telnet part hands it over; and the caller's end of the socket.
struct Door {
    int socket = -1;
    std::string got;  // everything the door sent
    TempDirectory dir;
    e2e::HeadlessDoor process;  // ended before its directory is removed

    Door() {
        const std::filesystem::path demo = std::filesystem::path(VANTREL_SOURCE_DIR) / "demo";
        for (const char* f : {"VNTREL.STR", "VNTREL.EMO", "telnet.cfg", "DOOR.SYS"}) {
            std::filesystem::copy_file(demo / f, dir.path / f);
        }
    }
    ~Door() {
        if (socket >= 0) close(socket);
    }

    void Start() {
        process.Start(dir.path, socket);
        fcntl(socket, F_SETFL, O_NONBLOCK);
    }

    // Reads what the door sent, for at most `timeoutMs`; false once the door closed it.
    bool Pump(int timeoutMs) {
        pollfd p{socket, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return true;
        char buffer[65536];
        ssize_t n = read(socket, buffer, sizeof buffer);
        if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
        return n != 0;
    }

    bool WaitFor(const std::string& text, double seconds = 10) {
        double end = Now() + seconds;
        while (got.find(text) == std::string::npos && Now() < end && Pump(50)) {
        }
        return got.find(text) != std::string::npos;
    }

    // Writes all of `bytes` as fast as the socket takes them, reading the door's output
    // meanwhile so that neither side waits on the other; how many went out by `seconds`.
    std::size_t Paste(const std::string& bytes, double seconds) {
        std::size_t sent = 0;
        double end = Now() + seconds;
        while (sent < bytes.size() && Now() < end) {
            pollfd p{socket, POLLIN | POLLOUT, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            if ((p.revents & POLLIN) != 0 && !Pump(0)) break;
            if ((p.revents & POLLOUT) != 0) {
                ssize_t n = send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                if (n > 0) sent += static_cast<std::size_t>(n);
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
            }
            if ((p.revents & (POLLERR | POLLHUP)) != 0) break;
        }
        return sent;
    }

    // The exit code, or -1 when the door has not ended after `seconds`.
    int WaitExit(double seconds) {
        double end = Now() + seconds;
        while (!process.Ended() && Now() < end) {
            if (!Pump(20)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return process.ExitCode();
    }

    // The end of what the door sent, its escape sequences taken out: what the caller saw.
    std::string Tail() const {
        std::string seen;
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (got[i] != '\x1B' || i + 1 >= got.size() || got[i + 1] != '[') {
                seen += got[i];
                continue;
            }
            i += 2;
            while (i < got.size() && (got[i] < 0x40 || got[i] > 0x7E)) ++i;
        }
        return Printable(seen.substr(seen.size() > 600 ? seen.size() - 600 : 0));
    }
};

TEST(PasteEndToEnd, SixtyFourKilobytesIntoTheEditorArriveWholeAndInOrder) {
    const std::string paste = Paste();
    ASSERT_EQ(paste.size(), pasteSize);
    ASSERT_GT(paste.find(line1), 1024u) << "the post's text must lie beyond the ring";

    Door door;
    door.Start();
    ASSERT_TRUE(door.WaitFor(prompt)) << door.Tail();
    ASSERT_EQ(send(door.socket, "e", 1, MSG_NOSIGNAL), 1);
    ASSERT_TRUE(door.WaitFor("Write a post for the wall")) << door.Tail();
    door.got.clear();

    EXPECT_EQ(door.Paste(paste, 120), paste.size()) << door.Tail();
    EXPECT_EQ(door.WaitExit(120), 0) << "the door still waits for a key: bytes were lost\n"
                                     << door.Tail();

    std::string record = door.dir.Read("VNTREL.DAT");
    ASSERT_EQ(record.size(), wallRecordSize);
    // The post enters at the bottom of the wall.
    EXPECT_EQ(Field(record, HeaderAt(newestSlot)), "!F!Gil Tanner");
    EXPECT_EQ(Field(record, AuthorAt(newestSlot)), "Gil Tanner");
    const std::string expected[] = {line1, line2, line3, line4};
    for (int i = 0; i < linesPerPost; ++i) {
        EXPECT_EQ(Field(record, LineAt(newestSlot, i)), expected[i]) << "line " << i + 1;
    }
}

}  // namespace
