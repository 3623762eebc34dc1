// The host's steady clock in milliseconds, for time-outs that must not follow the wall
// clock (or the virtual clock of tests): a stalled line, a pending ESC.
#pragma once

#include <time.h>

#include <cstdint>

inline int64_t MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
