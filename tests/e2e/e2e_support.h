// What the end-to-end tests share: the steady clock, a descriptor read until a text comes
// and keys typed into it.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace e2e {

// Seconds on the steady clock.
inline double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Reads from `fd` into `got` until `text` has come (true), the other side closed or
// `seconds` passed.
inline bool ReadUntil(int fd, std::string& got, const std::string& text, double seconds = 10) {
    double end = Now() + seconds;
    while (got.find(text) == std::string::npos && Now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buffer[4096];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got.find(text) != std::string::npos;
}

// The keys in one write.
inline void Type(int fd, const std::string& keys) {
    ASSERT_EQ(write(fd, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

}  // namespace e2e
