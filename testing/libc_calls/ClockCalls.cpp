/*
 * Replaces gettimeofday and usleep. Each replacement reads the clockcalls globals on every call,
 * and while no FrozenClock or SleepLog is set it forwards to the next definition found through
 * dlsym.
 */
#include "ClockCalls.h"

#include <dlfcn.h>
#include <sys/time.h>
#include <unistd.h>

#include "NextCall.h"

long long realMicros() {
    static const auto real = nextCall<int (*)(struct timeval*, void*)>("gettimeofday");
    struct timeval tv {};
    real(&tv, nullptr);
    return tv.tv_sec * 1000000LL + tv.tv_usec;
}

extern "C" int gettimeofday(struct timeval* tv, void* /*tz*/) noexcept {
    const long long frozen = clockcalls::frozenAt;
    const long long now = frozen < 0 ? realMicros() : frozen;
    // The time zone argument is ignored. For example, 1500000 microseconds split into 1 second and
    // 500000 microseconds.
    tv->tv_sec = now / 1000000, tv->tv_usec = now % 1000000;
    return 0;
}

extern "C" int usleep(useconds_t us) {
    static const auto real = nextCall<int (*)(useconds_t)>("usleep");
    if (std::vector<unsigned>* log = clockcalls::sleeps) return log->push_back(us), 0;
    return real(us);
}
