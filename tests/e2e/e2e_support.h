// What the end-to-end tests share: the steady clock, a descriptor read until a text comes
// and keys typed into it, and VNTREL.DAT's record built and read at the offsets the post
// file's module gives.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>

#include "wall/posts.h"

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

// --- VNTREL.DAT ------------------------------------------------------------------------------
// Slots by index: 0 the oldest (the top of the wall), newestSlot where a new post enters.
constexpr int newestSlot = wallSlots - 1;

// Where a field's length byte stands in the record; the text follows it.
constexpr std::size_t HeaderAt(int slot) {
    return headersOffset + static_cast<std::size_t>(slot) * (headerMaximum + 1);
}
constexpr std::size_t AuthorAt(int slot) {
    return authorsOffset + static_cast<std::size_t>(slot) * (authorMaximum + 1);
}
constexpr std::size_t DateAt(int slot) {
    return datesOffset + static_cast<std::size_t>(slot) * (dateMaximum + 1);
}
constexpr std::size_t TimeAt(int slot) {
    return timesOffset + static_cast<std::size_t>(slot) * (timeMaximum + 1);
}
// Line 0 to 3 of the post in `slot`.
constexpr std::size_t LineAt(int slot, int line) {
    return linesOffset + static_cast<std::size_t>(slot * linesPerPost + line) * (lineMaximum + 1);
}

// The text of the field at `offset`: as long as its length byte says.
inline std::string Field(const std::string& record, std::size_t offset) {
    return record.substr(offset + 1, static_cast<unsigned char>(record[offset]));
}

// A post as a test puts it in a record; a field not given stays empty.
struct StoredPost {
    std::string header{};
    std::string author{};
    std::string date{};
    std::string time{};
    std::string lines[linesPerPost]{};
};

// A record with every slot empty, as the door leaves it once the last post is deleted.
inline std::string EmptyRecord() {
    return std::string(wallRecordSize, '\0');
}

// `post` into `slot` of `record` as the door stores it: each text within its field's
// maximum, zeros after it.
inline void PutPost(std::string& record, int slot, const StoredPost& post) {
    auto put = [&record](std::size_t offset, std::size_t maximum, const std::string& text) {
        EXPECT_LE(text.size(), maximum) << "longer than its field: " << text;
        std::string field(maximum + 1, '\0');
        field[0] = static_cast<char>(std::min(text.size(), maximum));
        field.replace(1, text.size(), text, 0, maximum);
        record.replace(offset, field.size(), field);
    };
    put(HeaderAt(slot), headerMaximum, post.header);
    put(AuthorAt(slot), authorMaximum, post.author);
    put(DateAt(slot), dateMaximum, post.date);
    put(TimeAt(slot), timeMaximum, post.time);
    for (int i = 0; i < linesPerPost; ++i) put(LineAt(slot, i), lineMaximum, post.lines[i]);
}

}  // namespace e2e
