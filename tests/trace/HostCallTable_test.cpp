// The hcall-trace table of a hand-written trace: which host call ends an
// event's queue wait, and what queries and other slices show.
#include "hcall_trace/HostCallTable.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// A marker of thread `tid` in process 1 at `us` microseconds.
std::string at(int tid, long long us, const std::string& marker) {
    char head[96];
    snprintf(head, sizeof head, "  t-%d (    1) [000] ...1 %lld.%06lld: tracing_mark_write: ", tid,
             us / 1000000, us % 1000000);
    return head + marker + "\n";
}

std::string table(const std::string& markers) {
    std::istringstream in("# tracer: nop\n" + markers);
    return systrace::hostCallTable(systrace::readTrace(in).records);
}

// The service starts on thread 20, the worker; Java thread 10 queues two
// events at once, so the first one's host call lies inside the second's
// async slice too; a third event is refused; then a query on thread 10.
const std::string kStartAndEvents =
    at(20, 10, "B|1|native_init") + at(20, 11, "B|1|hcallLibInitGuest") + at(20, 12, "E|1") +
    at(20, 13, "E|1") + at(10, 100, "S|1|native_onLocaleChanged|1") +
    at(10, 110, "S|1|native_onLocaleChanged|2") + at(20, 120, "B|1|hcallOnLocaleChangedRpc") +
    at(20, 150, "E|1") + at(20, 151, "F|1|native_onLocaleChanged|1") +
    at(20, 160, "B|1|hcallOnLocaleChangedRpc") + at(20, 170, "B|1|hcall failed") +
    at(20, 171, "E|1") + at(20, 200, "E|1") + at(20, 201, "F|1|native_onLocaleChanged|2") +
    at(10, 400, "S|1|native_onAppInstalled|3") + at(10, 400, "F|1|native_onAppInstalled|3");

TEST(HostCallTable, Table_OfATrace_ShowsEachOperationsCallsAndWaits) {
    const struct {
        const char* what;
        std::string markers, expected;
    } rows[] = {
        {"no host call", kStartAndEvents.substr(0, kStartAndEvents.find("S|1")),
         "no host calls traced\n"},
        {"events and a query",
         kStartAndEvents + at(10, 999990, "B|1|hcallIsAppLaunchAllowedRpc") +
             at(10, 1000030, "E|1"),
         "                                                  host call (us)   queue wait (us)\n"
         "operation                                 calls   median  slowest   median  slowest\n"
         "hcallIsAppLaunchAllowedRpc                     1       40       40        -        -\n"
         "hcallOnLocaleChangedRpc                        2       30       40       20       50\n"},
    };
    for (const auto& row : rows) EXPECT_EQ(table(row.markers), row.expected) << row.what;
}

}  // namespace
