// Stand-ins for the C library's clock calls, for the time helpers and the timer
// service: while a FrozenClock is in scope gettimeofday returns one instant,
// and while a SleepLog is in scope usleep records its argument instead of
// sleeping. ClockCalls.cpp holds the replacements; link it into the program.
#pragma once

#include <atomic>
#include <vector>

namespace clockcalls {
inline std::atomic<long long> frozenAt{-1};  // microseconds since the epoch; below 0 the clock runs
inline std::atomic<std::vector<unsigned>*> sleeps{nullptr};
}  // namespace clockcalls

// The real clock, microseconds since the epoch.
long long realMicros();

struct FrozenClock {
    // Stands still at `at`, by default the present: callbacks scheduled one
    // after another share one "now", so their order follows from their delays.
    explicit FrozenClock(long long at = realMicros()) { clockcalls::frozenAt = at; }
    ~FrozenClock() { clockcalls::frozenAt = -1; }
};

struct SleepLog {
    SleepLog() { clockcalls::sleeps = &asked; }
    ~SleepLog() { clockcalls::sleeps = nullptr; }
    std::vector<unsigned> asked;
};
