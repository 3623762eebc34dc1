// The directory trusted with the console's socket: every directory from / down checked as
// opened, links followed only when their owner is trusted, the address through the opened
// directory.
#include "platform/sysop/safedir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr uid_t nobody = 65534;

struct Tree {
    Tree() {
        char pattern[] = "/tmp/vantrel-safedir-XXXXXX";
        root = mkdtemp(pattern);
    }
    ~Tree() { std::filesystem::remove_all(root); }
    std::string Dir(const std::string& name, mode_t mode, uid_t owner = 0) const {
        std::string path = root + "/" + name;
        std::filesystem::create_directories(path);
        chmod(path.c_str(), mode);
        if (owner != 0 && chown(path.c_str(), owner, owner) != 0) ADD_FAILURE() << path;
        return path;
    }
    std::string Link(const std::string& name, const std::string& target, uid_t owner = 0) const {
        std::string path = root + "/" + name;
        if (symlink(target.c_str(), path.c_str()) != 0) ADD_FAILURE() << path;
        if (owner != 0 && lchown(path.c_str(), owner, owner) != 0) ADD_FAILURE() << path;
        return path;
    }
    std::string root;
};

ino_t Inode(const std::string& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_ino;
}

TEST(SafeDirectory, EachDirectoryFromTheRootDown) {
    if (geteuid() != 0) GTEST_SKIP() << "the owners below need root to make";
    struct Case {
        const char* name;
        std::string path;    // opened
        std::string opens;   // the directory it must be; empty: refused
        std::string reason;  // a part of the refusal
    };
    Tree t;  // under /tmp: a sticky, world-writable ancestor, as on every system
    std::string plain = t.Dir("plain", 0700);
    std::string inSticky = t.Dir("sticky/mine", 0700);
    chmod((t.root + "/sticky").c_str(), 01777);
    std::string stickyItself = t.Dir("open", 01777);
    std::string underGroup = t.Dir("group/mine", 0700);
    chmod((t.root + "/group").c_str(), 0775);
    std::string underStranger = t.Dir("theirs/mine", 0700);
    chown((t.root + "/theirs").c_str(), nobody, nobody);
    std::string strangers = t.Dir("strangers", 0700, nobody);
    t.Link("sticky/ours", plain);
    t.Link("sticky/their-link", plain, nobody);
    t.Link("relative", "plain/../plain");
    std::vector<Case> cases = {
        {"a directory of root's", plain, plain, ""},
        {"under a sticky one", inSticky, inSticky, ""},
        {"a sticky one itself", stickyItself, "", "writable by others"},
        {"under a group-writable one", underGroup, "", t.root + "/group: the directory is"},
        {"under another user's", underStranger, "", "another user (uid 65534)"},
        {"another user's", strangers, "", "another user (uid 65534)"},
        {"through a link of root's", t.root + "/sticky/ours", plain, ""},
        {"through a link of root's, relative", t.root + "/relative", plain, ""},
        {"through another user's link", t.root + "/sticky/their-link", "",
         "a symbolic link of another user (uid 65534)"},
        {"missing", t.root + "/missing", "", "No such file"},
        {"a file", "/etc/passwd", "", "not a directory"},
    };
    for (const Case& c : cases) {
        char why[512] = {};
        int fd = OpenTrustedDirectory(c.path.c_str(), 0, why, sizeof why);
        if (c.opens.empty()) {
            EXPECT_LT(fd, 0) << c.name;
            EXPECT_NE(std::string(why).find(c.reason), std::string::npos) << c.name << ": " << why;
        } else {
            ASSERT_GE(fd, 0) << c.name << ": " << why;
            struct stat info {};
            fstat(fd, &info);
            EXPECT_EQ(info.st_ino, Inode(c.opens)) << c.name;
            close(fd);
        }
    }
}

TEST(SafeDirectory, RelativeToTheCurrentDirectoryAndUsedThroughItsDescriptor) {
    Tree t;
    std::string first = t.Dir("first", 0700);
    std::string before = std::filesystem::current_path();
    ASSERT_EQ(chdir(t.root.c_str()), 0);
    char why[512] = {};
    int fd = OpenTrustedDirectory("first", geteuid(), why, sizeof why);
    ASSERT_EQ(chdir(before.c_str()), 0);
    ASSERT_GE(fd, 0) << why;
    EXPECT_EQ(TrustedDirectoryRefusal(fd, geteuid()), nullptr);

    // Renamed and replaced after the check: the address still reaches the directory opened.
    ASSERT_EQ(rename(first.c_str(), (t.root + "/moved").c_str()), 0);
    t.Dir("first", 0700);
    sockaddr_un address{};
    ASSERT_TRUE(AddressInDirectory(address, fd, "node1.sock"));
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(s);
    EXPECT_TRUE(std::filesystem::exists(t.root + "/moved/node1.sock"));
    EXPECT_FALSE(std::filesystem::exists(t.root + "/first/node1.sock"));

    // Opened up after the check: the descriptor's directory is refused as it is now.
    chmod((t.root + "/moved").c_str(), 0722);
    EXPECT_NE(TrustedDirectoryRefusal(fd, geteuid()), nullptr);
    close(fd);
}

}  // namespace
