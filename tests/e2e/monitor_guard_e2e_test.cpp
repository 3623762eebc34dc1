// The monitor's socket against another user on the same machine, and the sysop's tools never
// turning a caller away: a stranger who owns a directory above the socket's, or a link naming
// it, gets no key; a client meets only a door of its own user or root's; a hang-up during the
// shell frees the node; clients that say nothing do not hold up the caller.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "hosted_door.h"
#include "pty_session.h"

namespace {

using namespace monitor_e2e;
namespace fs = std::filesystem;

constexpr uid_t nobody = 65534;

bool BecomeNobody() {
    return setgroups(0, nullptr) == 0 && setgid(nobody) == 0 && setuid(nobody) == 0;
}

void Own(const fs::path& path, uid_t user) {
    ASSERT_EQ(lchown(path.c_str(), user, user), 0) << path;
}

// Every directory from the door's directory down reachable by another user, as a sysop's
// directories usually are.
void OpenToOthers(const fs::path& path) {
    ASSERT_EQ(chmod(path.c_str(), 0755), 0) << path;
}

// The screen's rows as one line: a message longer than a row reads on.
std::string Flat(std::string screen) {
    std::erase(screen, '\n');
    return screen;
}

int Listen(const fs::path& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    return fd;
}

// A process of another user listening where the sysop looks: `prepare` runs as that user
// (the swap), or as root before the user is taken on (`asRoot`); every byte any client sends
// it is counted, and the count given back when the test has done.
struct Stranger {
    pid_t pid = -1;
    int ready[2] = {-1, -1};
    int done[2] = {-1, -1};
    int report[2] = {-1, -1};

    template <typename Prepare>
    void Start(const fs::path& socket, Prepare prepare, bool bindAsRoot = false) {
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(done), 0);
        ASSERT_EQ(pipe(report), 0);
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int fd = -1;
            if (bindAsRoot) fd = Listen(socket);
            if (bindAsRoot && fd >= 0) chmod(socket.c_str(), 0666);
            bool ok = BecomeNobody() && prepare();
            if (ok && !bindAsRoot) fd = Listen(socket);
            ok = ok && fd >= 0 && listen(fd, 8) == 0;  // the peer's credentials are taken here
            char said = ok ? 'y' : 'n';
            [[maybe_unused]] ssize_t w = write(ready[1], &said, 1);
            long received = 0;
            std::vector<int> clients;
            for (;;) {
                std::vector<pollfd> waits = {{done[0], POLLIN, 0}, {fd, POLLIN, 0}};
                for (int c : clients) waits.push_back({c, POLLIN, 0});
                if (poll(waits.data(), waits.size(), 20000) <= 0) break;
                if (waits[0].revents != 0) break;
                if (waits[1].revents != 0) clients.push_back(accept(fd, nullptr, nullptr));
                for (std::size_t i = 2; i < waits.size(); ++i) {
                    char bytes[256];
                    ssize_t n = waits[i].revents != 0 ? read(waits[i].fd, bytes, sizeof bytes) : 0;
                    if (n > 0) received += n;
                }
            }
            w = write(report[1], &received, sizeof received);
            _exit(0);
        }
        char said = 0;
        ASSERT_EQ(read(ready[0], &said, 1), 1);
        ASSERT_EQ(said, 'y') << "the stranger could not get ready";
    }
    // The bytes that reached the stranger.
    long Received() {
        char byte = 0;
        [[maybe_unused]] ssize_t w = write(done[1], &byte, 1);
        long received = -1;
        [[maybe_unused]] ssize_t r = read(report[0], &received, sizeof received);
        waitpid(pid, nullptr, 0);
        pid = -1;
        return received;
    }
    ~Stranger() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (int* ends : {ready, done, report}) {
            for (int i = 0; i < 2; ++i) {
                if (ends[i] >= 0) close(ends[i]);
            }
        }
    }
};

TEST(MonitorGuard, StrangerWhoSwapsTheDirectoryGetsNoKey) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to be a second user";
    struct Case {
        const char* name;
        bool throughLink;  // else: the stranger owns a directory above the socket's
    };
    for (const Case& c : {Case{"an ancestor of theirs", false}, Case{"a link of theirs", true}}) {
        DoorDirectory door;
        OpenToOthers(door.dir.path);
        fs::path theirs = door.dir.path / "theirs";
        fs::path monitor;
        if (c.throughLink) {
            // A sticky directory everyone may write in, and in it their link to the sysop's.
            fs::create_directory(theirs);
            chmod(theirs.c_str(), 01777);
            fs::create_directory_symlink(door.sockets(), theirs / "consoles");
            Own(theirs / "consoles", nobody);
            monitor = theirs / "consoles";
        } else {
            fs::create_directories(theirs / "consoles");
            chmod((theirs / "consoles").c_str(), 0700);
            OpenToOthers(theirs);
            Own(theirs, nobody);
            monitor = theirs / "consoles";
        }
        HostedDoor hosted;
        hosted.Start(monitor.string() + "/", door.dir.path, true);
        ASSERT_TRUE(hosted.CallerSees(prompt)) << c.name << ": " << hosted.said;
        EXPECT_NE(hosted.said.find("another user (uid 65534)"), std::string::npos)
            << c.name << ": " << hosted.said;

        // The swap: the path the sysop attaches to now leads to the stranger's socket.
        Stranger stranger;
        fs::path mine = theirs / "mine";
        stranger.Start(monitor / "node1.sock", [&] {
            if (c.throughLink) {
                return mkdir(mine.c_str(), 0700) == 0 && unlink(monitor.c_str()) == 0 &&
                       symlink(mine.c_str(), monitor.c_str()) == 0;
            }
            return rename(monitor.c_str(), mine.c_str()) == 0 && mkdir(monitor.c_str(), 0700) == 0;
        });
        PtySession sysop;
        sysop.Start({"--attach", (monitor / "node1.sock").string()}, door.dir.path);
        sysop.Send("secret-password\r");
        EXPECT_EQ(sysop.WaitExit(), 2) << c.name << "\n" << sysop.Screen();
        EXPECT_NE(Flat(sysop.Screen()).find("another user (uid 65534)"), std::string::npos)
            << c.name << "\n"
            << sysop.Screen();
        EXPECT_EQ(stranger.Received(), 0) << c.name;

        hosted.Type("C");
        EXPECT_EQ(hosted.WaitExit(), 0) << c.name;
    }
}

TEST(MonitorGuard, ClientMeetsOnlyADoorOfItsUserOrRoot) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to be a second user";
    // In the sysop's own directory, a socket bound by root and listened on by another user.
    DoorDirectory door;
    OpenToOthers(door.dir.path);
    Stranger stranger;
    stranger.Start(
        door.socket(), [] { return true; }, true);
    PtySession sysop;
    sysop.Start({"--attach", door.socket().string()}, door.dir.path);
    sysop.Send("secret-password\r");
    EXPECT_EQ(sysop.WaitExit(), 2) << sysop.Screen();
    EXPECT_NE(Flat(sysop.Screen()).find("permission denied (the socket belongs to uid 65534)"),
              std::string::npos)
        << sysop.Screen();
    EXPECT_EQ(stranger.Received(), 0);
}

TEST(MonitorGuard, DoorOfRootRefusesAnotherUsersClientAndSaysSo) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to be a second user";
    DoorDirectory door;
    OpenToOthers(door.dir.path);
    OpenToOthers(door.sockets());
    HostedDoor hosted;
    hosted.Start(door.socket().string(), door.dir.path);
    ASSERT_TRUE(hosted.CallerSees(prompt));
    ASSERT_TRUE(HostedDoor::Listening(door.socket()));
    chmod(door.socket().c_str(), 0666);  // only the door's own check stands between

    // The other user's client, on a terminal of its own.
    int master = -1;
    pid_t client = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(client, 0);
    if (client == 0) {
        if (!BecomeNobody()) _exit(126);
        execl(VANTREL_BINARY, VANTREL_BINARY, "--attach", door.socket().c_str(), nullptr);
        _exit(127);
    }
    std::string said;
    char bytes[512];
    ssize_t n;
    while ((n = read(master, bytes, sizeof bytes)) > 0) said.append(bytes, n);
    int status = 0;
    waitpid(client, &status, 0);
    close(master);
    EXPECT_EQ(WEXITSTATUS(status), 2) << said;
    EXPECT_NE(said.find("the door refused this user id (uid 65534; the door runs as uid 0)"),
              std::string::npos)
        << said;
    hosted.Type("C");
    EXPECT_EQ(hosted.WaitExit(), 0);
}

TEST(MonitorGuard, DoorRemovesItsOwnSocketAfterTheLinkToItWasRepointed) {
    DoorDirectory door;
    fs::path other = door.dir.path / "other";
    fs::create_directory(other);
    chmod(other.c_str(), 0700);
    fs::path link = door.dir.path / "link";
    fs::create_directory_symlink(door.sockets(), link);
    HostedDoor hosted;
    hosted.Start(link.string() + "/", door.dir.path);
    ASSERT_TRUE(hosted.CallerSees(prompt));
    ASSERT_TRUE(HostedDoor::Listening(door.socket()));
    // Repointed by its owner; another node's socket of the same name lives there.
    int another = Listen(other / "node1.sock");
    ASSERT_GE(another, 0);
    fs::remove(link);
    fs::create_directory_symlink(other, link);
    hosted.Type("C");
    EXPECT_EQ(hosted.WaitExit(), 0);
    EXPECT_FALSE(Exists(door.socket())) << "the door's own socket stays behind";
    EXPECT_TRUE(Exists(other / "node1.sock")) << "another's socket was removed";
    close(another);
}

TEST(MonitorGuard, HangUpDuringTheShellFreesTheNodeForItsNextCaller) {
    DoorDirectory door;
    // A command processor that runs until the test lets it end.
    door.dir.Write("shell", "#!/bin/sh\nwhile [ ! -e shell-may-end ]; do sleep 0.05; done\n");
    chmod((door.dir.path / "shell").c_str(), 0755);
    HostedDoor first;
    first.Start(door.sockets().string() + "/", door.dir.path, true,
                (door.dir.path / "shell").string());
    ASSERT_TRUE(first.CallerSees(prompt));
    ASSERT_TRUE(HostedDoor::Listening(door.socket()));
    PtySession console;
    console.Start({"--attach", door.socket().string()}, door.dir.path);
    ASSERT_TRUE(console.WaitFor("Time Left")) << console.Screen();
    console.Send(
        "\x1b"
        "d");
    ASSERT_TRUE(first.CallerSees("dropped to DOS"));

    close(first.master);  // the caller hangs up
    first.master = -1;
    EXPECT_TRUE(console.WaitFor("the caller has left")) << console.Screen() << first.said;
    double end = Now() + 10;
    while (Exists(door.socket()) && Now() < end) Pause(10);
    EXPECT_FALSE(Exists(door.socket())) << "the name is held through the shell";

    // The node's next caller, while the first door's shell still runs.
    HostedDoor second;
    second.Start(door.sockets().string() + "/", door.dir.path, true);
    ASSERT_TRUE(second.CallerSees(prompt)) << second.said;
    ASSERT_TRUE(HostedDoor::Listening(door.socket())) << second.said;
    EXPECT_EQ(second.said.find("without a monitor"), std::string::npos) << second.said;
    EXPECT_EQ(first.WaitExit(0.5), -1) << "the first door ends only with its shell";

    door.dir.Write("shell-may-end", "");
    EXPECT_EQ(first.WaitExit(), 0);
    EXPECT_EQ(console.WaitExit(), 0);
    EXPECT_TRUE(Exists(door.socket())) << "the first door removed the second's socket";
    second.Type("C");
    EXPECT_EQ(second.WaitExit(), 0);
    EXPECT_FALSE(Exists(door.socket()));
}

TEST(MonitorGuard, ClientsThatSayNothingDoNotHoldUpTheCaller) {
    DoorDirectory door;
    HostedDoor hosted;
    hosted.Start(door.socket().string(), door.dir.path);
    ASSERT_TRUE(hosted.CallerSees(prompt));
    ASSERT_TRUE(HostedDoor::Listening(door.socket()));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", door.socket().c_str());

    // One that says nothing is let go, told why, while the door waits on its own.
    int silent = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::string told;
    pollfd wait{silent, POLLIN, 0};
    char bytes[64];
    ssize_t n = 0;
    while (poll(&wait, 1, 10000) > 0 && (n = read(silent, bytes, sizeof bytes)) > 0) {
        told.append(bytes, static_cast<std::size_t>(n));
    }
    close(silent);
    EXPECT_EQ(n, 0) << "still connected after 10 s";
    EXPECT_EQ(told, std::string("E\0\x08no hello", 11));

    // A stream of them, kept up until the caller is answered (at most 20 s, far longer than
    // the answer takes).
    std::atomic<bool> stop{false};
    std::atomic<int> connected{0};
    std::thread stream([&] {
        std::vector<int> fds;
        double end = Now() + 20;
        while (!stop && Now() < end) {
            int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                fds.push_back(fd);
                ++connected;
            } else {
                close(fd);
            }
            Pause(20);
        }
        for (int fd : fds) close(fd);
    });
    while (connected < 3) Pause(5);
    hosted.Type("C");
    bool answered = hosted.CallerSees(goodbye, 15);
    bool streaming = !stop && connected > 3;
    stop = true;
    stream.join();
    EXPECT_TRUE(answered);
    EXPECT_TRUE(streaming) << "the answer came only once the stream had ended";
    EXPECT_EQ(hosted.WaitExit(), 0);
}

}  // namespace
