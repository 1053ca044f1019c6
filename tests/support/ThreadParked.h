// What another thread does, read from /proc, so that a test waits for a thread
// to block in a futex (a lock or a condition wait) or to end rather than
// guessing how long that takes. Where the syscall file is hidden, a test that
// needs it skips (syscallsVisible).
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "support/Gate.h"

inline std::string taskPath(pid_t tid) { return "/proc/self/task/" + std::to_string(tid); }

inline bool syscallsVisible() {
    std::string first;  // "running" for the thread that reads it
    return bool(std::ifstream(taskPath(gettid()) + "/syscall") >> first);
}

inline bool parked(pid_t tid) {
    long number = -1;
    return tid != 0 && std::ifstream(taskPath(tid) + "/syscall") >> number && number == SYS_futex;
}

inline bool ended(pid_t tid) { return tid != 0 && access(taskPath(tid).c_str(), F_OK) != 0; }

// Polls `ready` until it holds; false when the tolerance ran out first.
inline bool pollUntil(const std::function<bool()>& ready) {
    for (auto end = std::chrono::steady_clock::now() + kGateTolerance; !ready();
         std::this_thread::sleep_for(std::chrono::microseconds(200)))
        if (std::chrono::steady_clock::now() > end) return false;
    return true;
}
