// What another thread is doing, read from /proc: a test waits for a thread to
// block in a futex (a lock or a condition wait), or to end, instead of guessing
// how long it takes to get there. Some kernels and sandboxes hide the syscall
// file; a test that needs it asks syscallsVisible() first and skips with a reason.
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
    std::ifstream in(taskPath(gettid()) + "/syscall");
    std::string first;
    return bool(in >> first);  // "running" for the thread that reads it
}

inline bool parked(pid_t tid) {
    long number = -1;
    std::ifstream in(taskPath(tid) + "/syscall");
    return tid != 0 && in >> number && number == SYS_futex;
}

inline bool ended(pid_t tid) { return tid != 0 && access(taskPath(tid).c_str(), F_OK) != 0; }

// Polls `ready` until it holds; false when the tolerance ran out first.
inline bool pollUntil(const std::function<bool()>& ready) {
    for (auto end = std::chrono::steady_clock::now() + kGateTolerance; !ready();
         std::this_thread::sleep_for(std::chrono::microseconds(200)))
        if (std::chrono::steady_clock::now() > end) return false;
    return true;
}
