// Stand-ins for the C library's thread calls (ThreadCalls.cpp; link it into
// the program). While a ThreadCreateFault is in scope, the first
// `succeedFirst` pthread_create calls go through and the rest fail with
// EAGAIN, as at the system's thread limit. A CondWakeCount counts the signals
// and broadcasts of one condition variable while it is in scope.
#pragma once

#include <pthread.h>

#include <atomic>

namespace threadcalls {
inline std::atomic<int> allowed{-1};  // below 0: no fault
inline std::atomic<int> attempts{0};
inline std::atomic<pthread_cond_t*> watched{nullptr};
inline std::atomic<int> wakes{0};
}  // namespace threadcalls

struct ThreadCreateFault {
    explicit ThreadCreateFault(int succeedFirst) { threadcalls::allowed.store(succeedFirst); }
    ~ThreadCreateFault() { threadcalls::allowed.store(-1); }
};

inline int threadCreateAttempts() { return threadcalls::attempts.load(); }

struct CondWakeCount {
    explicit CondWakeCount(pthread_cond_t* cond) { threadcalls::watched = cond; }
    ~CondWakeCount() { threadcalls::watched = nullptr; }
    int operator()() const { return threadcalls::wakes.load(); }
};
