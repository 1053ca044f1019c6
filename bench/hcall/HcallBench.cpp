// What the library itself adds to a host call, one row per operation shape,
// with the device answering at once (the model's fast answers: nothing read,
// checked or recorded), beside the shape's design floor (HcallFloor.h); what
// its log lines cost, and its trace markers; and what one call costs the heap,
// every allocation in the process counted. The calls go through the shipped libhostcall_jni.so, as
// the service makes them. Prints table rows (bench/common/BenchRow.h).

#include <benchmark/benchmark.h>
#include <cutils/trace.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../common/BenchRow.h"
#include "../common/Medians.h"
#include "../common/TraceSwitch.h"
#include "HcallFloor.h"
#include "VmsgDeviceModel.h"
#include "hcall/guest/HcallCatalogue.h"
#include "hcall/guest/HcallEnc.h"
#include "vmsg/guest/VmsgDevice.h"
#include "xpl/Xlog.h"

namespace {

std::atomic<long> gAllocations{0};

}  // namespace

// Every path to the heap is counted: operator new ends in malloc, and C code
// calls malloc, calloc and realloc directly.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* malloc(size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* old, size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(old, size);
}

namespace {

// A logger that wants lines up to a level and formats them into a stack
// buffer, as a sink would, without keeping them.
std::atomic<int> gLogLevel{XLOG_LEVEL_E};
int benchShouldLog(int /*module*/, int level) { return level <= gLogLevel.load() ? 1 : 0; }
__attribute__((format(printf, 6, 7))) void benchPrint(int, int, const char*, const char*, int,
                                                      const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    benchmark::DoNotOptimize(line);
}

bool connect() {
    static const bool connected = [] {
        const XlogLogger logger = {benchShouldLog, benchPrint};
        xlogLibInit(&logger, "", "");
        VmsgDeviceScript script;
        script.record = false;
        script.propsText = "ro.kiv.version=5.21";
        vmsgDeviceConfigure(script);
        return hcallLibInitGuest() == XERR_SUCCESS;
    }();
    return connected;
}

const std::string kClipboard(4096, 'c');

// Arguments reach both contenders as values the compiler cannot see through,
// so a floor measures its strings at run time as the library must.
template <typename T>
T opaque(T value) {
    benchmark::DoNotOptimize(value);
    return value;
}
const char* locale() { return opaque("en-US"); }
const char* clipboard() { return opaque(kClipboard.c_str()); }
const char* package() { return opaque("com.example.game"); }
const char* const kAppInstalled[] = {"com.example.game",     "com.example.game.MainActivity",
                                     "Example Game",         "1.2.3",
                                     "/data/icons/game.png", "com.android.vending"};
const char* appInstalled(int i) { return opaque(kAppInstalled[i]); }

// One operation shape: a host call with typical arguments, and its design
// floor (HcallFloor.h) with the same arguments.
struct Shape {
    const char* name;
    int (*call)();
    int (*floor)();
};
#define APP_INSTALLED_ARGS                                                          \
    appInstalled(0), appInstalled(1), appInstalled(2), opaque(42), appInstalled(3), \
        appInstalled(4), appInstalled(5), opaque(true)
const Shape kShapes[] = {
    {"HeaderOnly", [] { return int(hcallLaunchOrxRpc()); },
     [] { return int(hcallfloor::launchOrx()); }},
    {"OneInt", [] { return int(hcallOnOrientationChangedRpc(opaque(1))); },
     [] { return int(hcallfloor::onOrientationChanged(opaque(1))); }},
    {"ShortString", [] { return int(hcallOnLocaleChangedRpc(locale())); },
     [] { return int(hcallfloor::oneString(hcall::kOp_hcallOnLocaleChangedRpc, locale())); }},
    {"String4KiB", [] { return int(hcallSetClipboardTextRpc(clipboard())); },
     [] { return int(hcallfloor::oneString(hcall::kOp_hcallSetClipboardTextRpc, clipboard())); }},
    {"EightParams", [] { return int(hcallOnAppInstalledRpc(APP_INSTALLED_ARGS)); },
     [] { return int(hcallfloor::onAppInstalled(APP_INSTALLED_ARGS)); }},
    {"FilledBuffer",
     [] {
         char buffer[256] = "";
         int32_t value = 0;
         return int(hcallGetPropsRpc(buffer, opaque(int32_t(sizeof(buffer))), &value));
     },
     [] {
         char buffer[256] = "";
         int32_t value = 0;
         return int(hcallfloor::getProps(buffer, opaque(int32_t(sizeof(buffer))), &value));
     }},
    {"LaunchQuery", [] { return int(hcallIsAppLaunchAllowedRpc(package())); },
     [] { return int(hcallfloor::isAppLaunchAllowed(package())); }},
};
#undef APP_INSTALLED_ARGS

// The request a shape's call leaves in the host-bound buffer, as the host
// would read it.
std::vector<uint8_t> requestOf(int (*call)()) {
    call();
    const auto* shared = static_cast<const uint8_t*>(g_hcall.client.mHostBoundBuf);
    uint32_t length = 0;
    std::memcpy(&length, shared + 4, sizeof(length));
    return std::vector<uint8_t>(shared, shared + length);
}

// What the device costs a call: one doorbell, nothing else.
int ring() { return ioctl(g_hcall.client.mFd, VMSG_IOC_SEND_RECEIVE); }

int newInt() {
    int* p = new int(0);
    benchmark::DoNotOptimize(p);
    delete p;
    return 0;
}

// Calls with the logger answering up to `level`: E, every line refused (the
// log off); I, the entry line formatted (the service's default); D, both. The
// heap allocations of the process per call are counted alongside.
void calls(benchmark::State& state, int (*call)(), int level) {
    gLogLevel = level;
    const long before = gAllocations.load();
    for (auto _ : state) benchmark::DoNotOptimize(call());
    state.counters["allocs"] = benchmark::Counter(double(gAllocations.load() - before),
                                                  benchmark::Counter::kAvgIterations);
}

// Calls with the log off and the system server's trace tag on: each writes its
// slice's two markers (to /dev/null unless HOSTCALL_TRACE_FILE names a file).
void tracedCalls(benchmark::State& state, int (*call)()) {
    setSystemServerTracing(true);
    calls(state, call, XLOG_LEVEL_E);
    setSystemServerTracing(false);
}

// A repetition is a block of calls short enough to finish inside one time
// slice of a busy machine most of the time. Formatted lines take far longer;
// fewer repetitions of them keep the run short.
benchmark::internal::Benchmark* add(const std::string& name, int (*call)(), int level,
                                    int repetitions) {
    return benchmark::RegisterBenchmark(name.c_str(), calls, call, level)
        ->Iterations(200)
        ->Repetitions(repetitions)
        ->ReportAggregatesOnly();
}

}  // namespace

int main(int argc, char** argv) {
    char properties[] = "/tmp/hcall_bench_XXXXXX";
    const int fd = mkstemp(properties);
    if (fd >= 0) close(fd);
    setenv("HOSTCALL_PROPERTIES_FILE", properties, 1);
    setenv("HOSTCALL_TRACE_FILE", "/dev/null", 0);
    setSystemServerTracing(false);
    if (!connect()) {
        std::fprintf(stderr, "hcall_bench: no connection to the device model\n");
        return 1;
    }
    // Each floor is checked against its call while the model still validates
    // every exchange: a floor that wrote other bytes would measure something
    // else.
    for (const Shape& shape : kShapes) {
        if (requestOf(shape.floor) != requestOf(shape.call)) {
            std::fprintf(stderr, "hcall_bench: the floor of %s writes other bytes\n", shape.name);
            return 1;
        }
        const std::string name = shape.name;
        add(name + "/log off", shape.call, XLOG_LEVEL_E, 2000);
        add(name + "/design floor", shape.floor, XLOG_LEVEL_E, 2000);
        add(name + "/entry line (level I)", shape.call, XLOG_LEVEL_I, 250);
        add(name + "/both lines (level D)", shape.call, XLOG_LEVEL_D, 250);
        // One shape shows what a traced call adds: every shape adds the same.
        if (name == "ShortString")
            benchmark::RegisterBenchmark((name + "/tracing on").c_str(), tracedCalls, shape.call)
                ->Iterations(200)
                ->Repetitions(250)
                ->ReportAggregatesOnly();
    }
    add("doorbell", ring, XLOG_LEVEL_E, 500);
    // Shows that the counter sees allocations at all: one per call.
    add("one new per call", newInt, XLOG_LEVEL_E, 50);
    vmsgDeviceSetFastAnswers(true);
    // Formatting a line runs through far more code than a call: its repetitions
    // run apart, or they would leave the caches cold for whichever came next.
    std::map<std::string, bench::Median> medians =
        bench::runInterleaved(argc, argv, {"log off|design floor|doorbell", "line|new|tracing"});
    unlink(properties);

    // One row per figure taken.
    auto row = [&](const char* area, const std::string& figure, const std::string& key,
                   const std::string& beside = "-", const std::string& besideKey = "",
                   const char* target = "-") {
        if (medians.count(key) == 0) return;
        const double besideValue = medians.count(besideKey) ? medians[besideKey].ns : 0;
        bench::printRow({area, figure, medians[key].ns, "ns", beside, besideValue, target});
    };
    row("floors", "fast device doorbell, empty request", "doorbell");
    double mostAllocations = 0;
    for (const Shape& shape : kShapes) {
        const std::string name = shape.name;
        row("host call", name + ", log off", name + "/log off", "design floor",
            name + "/design floor", "<=1.20");
        row("host call", name + ", entry line (level I)", name + "/entry line (level I)");
        row("host call", name + ", both lines (level D)", name + "/both lines (level D)");
        row("host call", name + ", tracing on, log off", name + "/tracing on", "log off",
            name + "/log off");
        for (const char* contender :
             {"log off", "entry line (level I)", "both lines (level D)", "tracing on"}) {
            const auto found = medians.find(name + "/" + contender);
            if (found != medians.end())
                mostAllocations = std::max(mostAllocations, found->second.counters["allocs"]);
        }
    }
    if (medians.count("one new per call") > 0) {
        bench::printRow({"host call",
                         "heap allocations per call, most of any shape, level, tracing",
                         mostAllocations, "allocs", "-", 0, "=0"});
        bench::printRow({"host call", "(counter check: one new per call)",
                         medians["one new per call"].counters["allocs"], "allocs"});
    }
    return 0;
}
