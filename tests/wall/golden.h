// Golden files: a text the test makes, compared with the file kept for it under tests/, a
// unified diff of the lines on a difference. `VANTREL_UPDATE_SCREENS=1 ctest -R Screens`
// writes the files from what the code makes now (and removes those no screen makes).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace golden {

constexpr int diffContext = 3;  // unchanged lines shown around each change

inline bool Updating() {
    const char* update = std::getenv("VANTREL_UPDATE_SCREENS");
    return update != nullptr && std::string_view(update) == "1";
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The lines of `before` and `after` as a unified diff: hunks of "-" (the file), "+" (made
// now) and " " (both), with diffContext lines around each change.
inline std::string UnifiedDiff(const std::vector<std::string>& before,
                               const std::vector<std::string>& after) {
    // common[i][j]: the longest common subsequence of before[i..] and after[j..].
    const std::size_t n = before.size(), m = after.size();
    std::vector<std::vector<int>> common(n + 1, std::vector<int>(m + 1, 0));
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;) {
            common[i][j] = before[i] == after[j] ? common[i + 1][j + 1] + 1
                                                 : std::max(common[i + 1][j], common[i][j + 1]);
        }
    }
    struct Step {
        char mark;                          // ' ', '-' or '+'
        std::size_t beforeLine, afterLine;  // 0-based, where the step stands in each
        const std::string* text;
    };
    std::vector<Step> steps;
    std::size_t i = 0, j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && before[i] == after[j]) {
            steps.push_back({' ', i, j, &before[i]});
            ++i, ++j;
        } else if (i < n && (j == m || common[i + 1][j] >= common[i][j + 1])) {
            steps.push_back({'-', i, j, &before[i]});
            ++i;
        } else {
            steps.push_back({'+', i, j, &after[j]});
            ++j;
        }
    }
    std::ostringstream out;
    for (std::size_t k = 0; k < steps.size();) {
        if (steps[k].mark == ' ') {
            ++k;
            continue;
        }
        // A hunk: from diffContext steps before this change to diffContext unchanged steps
        // after the last change that is within twice that of the one before.
        std::size_t first = k > diffContext ? k - diffContext : 0;
        std::size_t last = k;
        for (std::size_t at = k; at < steps.size() && at <= last + 2 * diffContext; ++at) {
            if (steps[at].mark != ' ') last = at;
        }
        std::size_t end = std::min(steps.size(), last + 1 + diffContext);
        std::size_t beforeCount = 0, afterCount = 0;
        for (std::size_t at = first; at < end; ++at) {
            if (steps[at].mark != '+') ++beforeCount;
            if (steps[at].mark != '-') ++afterCount;
        }
        out << "@@ -" << steps[first].beforeLine + 1 << "," << beforeCount << " +"
            << steps[first].afterLine + 1 << "," << afterCount << " @@\n";
        for (std::size_t at = first; at < end; ++at)
            out << steps[at].mark << *steps[at].text << "\n";
        k = end;
    }
    return out.str();
}

inline std::string ReadWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// `made` against the file at `path`: equal, or a failure naming `what` with the diff. When
// updating, the file is written instead.
inline void ExpectFile(const std::filesystem::path& path, const std::string& made,
                       const std::string& what) {
    bool exists = std::filesystem::exists(path);
    std::string kept = exists ? ReadWhole(path) : std::string();
    if (exists && kept == made) return;
    if (Updating()) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << made;
        std::cout << "wrote " << path.string() << "\n";
        return;
    }
    if (!exists) {
        ADD_FAILURE() << what << ": no file " << path.string()
                      << " (VANTREL_UPDATE_SCREENS=1 writes it)";
        return;
    }
    ADD_FAILURE() << what << " differs from " << path.string()
                  << " (VANTREL_UPDATE_SCREENS=1 rewrites it once the change is meant):\n--- "
                  << path.filename().string() << "\n+++ made now\n"
                  << UnifiedDiff(Lines(kept), Lines(made))
                  << (Lines(kept) == Lines(made) ? "(the same lines; the last line end differs)\n"
                                                 : "");
}

// Every file in `directory` is one a test compared (`names`): a screen no test makes any
// longer fails here, and is removed when updating.
inline void ExpectNoOtherFiles(const std::filesystem::path& directory,
                               const std::set<std::string>& names) {
    if (!std::filesystem::is_directory(directory)) return;  // each screen has failed already
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        std::string name = entry.path().filename().string();
        if (names.count(name) != 0) continue;
        if (Updating()) {
            std::filesystem::remove(entry.path());
            std::cout << "removed " << entry.path().string() << "\n";
        } else {
            ADD_FAILURE() << entry.path().string() << " is no screen the test makes"
                          << " (VANTREL_UPDATE_SCREENS=1 removes it)";
        }
    }
}

}  // namespace golden
