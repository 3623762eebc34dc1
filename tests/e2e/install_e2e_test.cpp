// `make install` into a staging root, as a package build runs it: the built binary and the
// manual page land under PREFIX, the installed binary runs, and the page renders without a
// warning and names every machine option the binary's own help lists.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "pty_session.h"

namespace {

std::string Slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs `command` through the shell; its standard output and error, and its exit status.
std::string Shell(const std::string& command, int& status) {
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        status = -1;
        return output;
    }
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    int raw = pclose(pipe);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return output;
}

std::string Quoted(const std::filesystem::path& p) {
    return "'" + p.string() + "'";
}

TEST(MakeInstall, PutsTheBinaryAndAManualPageThatRendersCleanlyUnderPrefix) {
    TempDirectory stage;
    const std::filesystem::path binary = VANTREL_BINARY;
    // The build is done (this test runs from it): -o build installs what it made, in this
    // build directory, without configuring or building anything again.
    int status = 0;
    std::string said = Shell("make -s -C " + Quoted(VANTREL_SOURCE_DIR) +
                                 " -o build install BUILD=" + Quoted(binary.parent_path()) +
                                 " PREFIX=/opt/vantrel DESTDIR=" + Quoted(stage.path),
                             status);
    ASSERT_EQ(status, 0) << said;

    const std::filesystem::path bin = stage.path / "opt/vantrel/bin/vantrel";
    const std::filesystem::path page = stage.path / "opt/vantrel/share/man/man1/vantrel.1";
    EXPECT_EQ(Slurp(bin), Slurp(binary));
    EXPECT_EQ(Slurp(page), Slurp(std::filesystem::path(VANTREL_SOURCE_DIR) / "doc/vantrel.1"));
    struct stat mode {};
    ASSERT_EQ(stat(bin.c_str(), &mode), 0);
    EXPECT_EQ(mode.st_mode & 0777, 0755u);
    std::string help = Shell(Quoted(bin) + " --help", status);
    EXPECT_EQ(status, 0) << help;

    if (Shell("command -v groff", status).empty() || status != 0) {
        GTEST_SKIP() << "groff is not installed: the page's rendering is not checked";
    }
    std::string warnings = Shell("groff -man -Tutf8 -ww -z " + Quoted(page), status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(warnings, "") << "groff warns about the manual page";
    std::string text = Shell("groff -man -Tutf8 -P-cbou " + Quoted(page), status);
    ASSERT_EQ(status, 0) << text;
    // groff's own hyphen in the rendered options.
    text = std::regex_replace(text, std::regex("\xE2\x80\x90"), "-");

    std::set<std::string> options;
    const std::regex option("--[a-z0-9]+=?|(^|\\s)-h\\b");
    for (std::sregex_iterator it(help.begin(), help.end(), option), end; it != end; ++it) {
        std::string o = it->str();
        o.erase(0, o.find('-'));
        if (o != "--") options.insert(o);
    }
    EXPECT_GE(options.size(), 5u) << help;
    for (const std::string& o : options) {
        EXPECT_NE(text.find(o), std::string::npos) << "the manual page does not name " << o;
    }
    const char* const mustName[] = {
        "SYNOPSIS",    "MACHINE OPTIONS",
        "LINE SPECS",  "CONFIGURATION FILE",
        "DROP FILES",  "FILES",
        "EXIT STATUS", "ENVIRONMENT",
        "SEE ALSO",    "COMSPEC",
        "SHELL",       "TERM",
        "GAP",         "PCB",
        "SF",          "RBBS",
        "WC",          "TRIBBS",
        "WWIV",        "DOOR32",
        "Synchronet",  "Mystic",
        "ENiGMA",      "Talisman",
        "serial line",
    };
    for (const char* name : mustName) {
        EXPECT_NE(text.find(name), std::string::npos) << "the manual page lacks " << name;
    }
}

}  // namespace
