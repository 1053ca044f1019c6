// The platform's user-space trace markers for a machine without ftrace's
// trace_marker: each marker becomes the line the kernel would show for it in
// the systrace text format, appended to the file named by HOSTCALL_TRACE_FILE,
// so the file itself opens in the platform's trace viewers. Which tags trace
// comes from debug.atrace.tags.enableflags in the properties file, read at
// set-up and again on atrace_update_tags(), as the platform reads it. Without
// the variable nothing can be enabled.
#pragma GCC visibility push(default)
#include <cutils/trace.h>
#pragma GCC visibility pop

#include <cutils/properties.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr const char* kTraceFileVariable = "HOSTCALL_TRACE_FILE";
constexpr const char* kTagsProperty = "debug.atrace.tags.enableflags";
constexpr size_t kLineMax = 1024;  // one marker write at most, as on the platform
constexpr int kNameMax = 512;
// What ftrace prints above its events; trace viewers know the format by it.
constexpr const char kHeader[] =
    "# tracer: nop\n"
    "#\n"
    "#           TASK-PID     TGID   CPU#  ||||    TIMESTAMP  FUNCTION\n"
    "#              | |         |      |   ||||       |         |\n";

std::atomic<bool> gTracingAllowed{true};
pid_t gPid = 0;
thread_local pid_t tTid = 0;  // 0 until the thread's first marker

uint64_t loadTags() { return __atomic_load_n(&atrace_enabled_tags, __ATOMIC_ACQUIRE); }

void refreshTags() {
    uint64_t tags = 0;
    if (atrace_marker_fd >= 0 && gTracingAllowed.load()) {
        char value[PROPERTY_VALUE_MAX];
        property_get(kTagsProperty, value, "0");
        tags = (strtoull(value, nullptr, 0) | ATRACE_TAG_ALWAYS) & ATRACE_TAG_VALID_MASK;
    }
    __atomic_store_n(&atrace_enabled_tags, tags, __ATOMIC_RELEASE);
}

void openTraceFile() {
    const char* path = getenv(kTraceFileVariable);
    if (path == nullptr || *path == '\0') return;
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    struct stat info {};
    if (fd >= 0 && fstat(fd, &info) == 0 && info.st_size == 0)
        (void)!write(fd, kHeader, sizeof kHeader - 1);
    atrace_marker_fd = fd;
}

// A forked child is another process, and its one thread another thread.
void afterFork() {
    gPid = getpid();
    tTid = 0;
}

void setUp() {
    gPid = getpid();
    pthread_atfork(nullptr, nullptr, afterFork);
    openTraceFile();
    refreshTags();
}

void ensureSetUp() {
    static const bool done = (setUp(), true);
    (void)done;
}

// One line as ftrace shows a write to trace_marker, written at once: lines of
// several threads and processes never mix.
__attribute__((format(printf, 1, 2))) void writeMarker(const char* format, ...) {
    if (tTid == 0) tTid = gettid();
    char task[16] = "<...>";
    prctl(PR_GET_NAME, task);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int cpu = sched_getcpu();
    char line[kLineMax];
    // At most about 80 characters, so the marker always has room.
    int length = snprintf(
        line, sizeof line, "%16s-%-5d (%5d) [%03d] ...1 %5lld.%06ld: tracing_mark_write: ", task,
        tTid, gPid, std::max(cpu, 0), static_cast<long long>(now.tv_sec), now.tv_nsec / 1000);
    va_list args;
    va_start(args, format);
    length += vsnprintf(line + length, sizeof line - length, format, args);
    va_end(args);
    length = std::min(length, static_cast<int>(sizeof line) - 2);
    line[length++] = '\n';
    (void)!write(atrace_marker_fd, line, length);
}

}  // namespace

atomic_bool atrace_is_ready(false);  // stays false: callers always ask atrace_get_enabled_tags()
uint64_t atrace_enabled_tags = ATRACE_TAG_NOT_READY;
int atrace_marker_fd = -1;

#pragma GCC visibility push(default)
extern "C" {

void atrace_setup() { ensureSetUp(); }
void atrace_init() { ensureSetUp(); }

uint64_t atrace_get_enabled_tags() {
    const uint64_t tags = loadTags();
    if (__builtin_expect((tags & ATRACE_TAG_NOT_READY) == 0, 1)) return tags;
    ensureSetUp();
    return loadTags();
}

void atrace_update_tags() {
    ensureSetUp();
    refreshTags();
}

// Only application tracing depends on it, which this stand-in does not offer.
void atrace_set_debuggable(bool) {}

void atrace_set_tracing_enabled(bool enabled) {
    gTracingAllowed.store(enabled);
    atrace_update_tags();
}

void atrace_begin_body(const char* name) { writeMarker("B|%d|%.*s", gPid, kNameMax, name); }
void atrace_end_body() { writeMarker("E|%d", gPid); }

void atrace_async_begin_body(const char* name, int32_t cookie) {
    writeMarker("S|%d|%.*s|%" PRId32, gPid, kNameMax, name, cookie);
}
void atrace_async_end_body(const char* name, int32_t cookie) {
    writeMarker("F|%d|%.*s|%" PRId32, gPid, kNameMax, name, cookie);
}

void atrace_int_body(const char* name, int32_t value) {
    writeMarker("C|%d|%.*s|%" PRId32, gPid, kNameMax, name, value);
}
void atrace_int64_body(const char* name, int64_t value) {
    writeMarker("C|%d|%.*s|%" PRId64, gPid, kNameMax, name, value);
}

}  // extern "C"
#pragma GCC visibility pop
