#include "ThreadCalls.h"

#include <cerrno>

#include "NextCall.h"

// The library's own threads only: std::thread inside a shared C++ library
// keeps the C library's.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*entry)(void*),
                              void* arg) {
    static const auto real = nextCall<decltype(&pthread_create)>(__func__);
    threadcalls::attempts.fetch_add(1);
    int left = threadcalls::allowed.load();
    while (left >= 0) {
        if (left == 0) return EAGAIN;
        if (threadcalls::allowed.compare_exchange_weak(left, left - 1)) break;
    }
    return real(thread, attr, entry, arg);
}

// Exported: libc++ signals from its shared library, which looks for them there.
#define REPLACEMENT extern "C" __attribute__((visibility("default")))

namespace {
int countAndCall(const char* name, pthread_cond_t* cond) {
    if (cond == threadcalls::watched.load()) ++threadcalls::wakes;
    using Call = int (*)(pthread_cond_t*);  // the default version, as std::condition_variable
    return nextCall<Call>(name)(cond);
}
}  // namespace

REPLACEMENT int pthread_cond_signal(pthread_cond_t* c) { return countAndCall(__func__, c); }
REPLACEMENT int pthread_cond_broadcast(pthread_cond_t* c) { return countAndCall(__func__, c); }
