// Every fuzz target works in a scratch directory of its own, made when the process starts
// and removed when it ends, so inputs written as files never touch the tree.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

inline void EnterScratchDirectory() {
    static char directory[] = "/tmp/vantrel-fuzz-XXXXXX";
    if (mkdtemp(directory) == nullptr || chdir(directory) != 0) std::abort();
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    });
}
