/*
 * Interposes read, write and fsync. Each call on the scripted descriptor consumes one script step:
 * a negative step fails with its negation as errno, and a non-negative step caps the byte count
 * handed to the C library.
 */
#include "FileCalls.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "NextCall.h"

namespace {
template <typename Real>
long scripted(int fd, size_t count, Real real) {
    if (fd != filecalls::scriptedFd || filecalls::script.empty()) return real(count);
    const long step = filecalls::script.front();
    filecalls::script.pop_front();
    if (step < 0) return errno = int(-step), -1;
    return real(std::min(count, size_t(step)));
}
}  // namespace

extern "C" ssize_t read(int fd, void* buf, size_t count) {
    static const auto real = nextCall<ssize_t (*)(int, void*, size_t)>("read");
    return scripted(fd, count, [&](size_t n) { return real(fd, buf, n); });
}

extern "C" ssize_t write(int fd, const void* buf, size_t count) {
    static const auto real = nextCall<ssize_t (*)(int, const void*, size_t)>("write");
    return scripted(fd, count, [&](size_t n) { return real(fd, buf, n); });
}

extern "C" int fsync(int fd) {
    static const auto real = nextCall<int (*)(int)>("fsync");
    // fsync passes a count of 0, so only a negative step changes its outcome; any other step just
    // forwards the call.
    return int(scripted(fd, 0, [&](size_t) { return real(fd); }));
}
