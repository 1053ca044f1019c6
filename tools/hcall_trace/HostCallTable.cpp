#include "hcall_trace/HostCallTable.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>

#include "hcall/guest/HcallCatalogue.h"

namespace systrace {
namespace {

struct Slice {
    std::string name;
    long long begin = 0, end = 0;
    long long wait = -1;  // the queue wait of the event it ran for; -1 for a query
};
using SlicesByThread = std::map<int, std::vector<Slice>>;

bool isOperation(const std::string& name) {
#define X(code, name, ...) #name,
    static const std::set<std::string> names{HCALL_CATALOGUE(X)};
#undef X
    return names.count(name) != 0;
}

// A forwarded event's async slice bears its native method's name.
bool isEvent(const std::string& name) { return name.rfind("native_", 0) == 0; }

// The finished host-call slices of each thread, in the order they began: they
// do not nest in one another, so that is the order they end in too.
SlicesByThread hostCalls(const std::vector<TraceRecord>& records) {
    SlicesByThread open;
    SlicesByThread done;
    for (const TraceRecord& r : records) {
        std::vector<Slice>& stack = open[r.tid];
        if (r.kind == 'B') stack.push_back({r.name, r.tsUs});
        if (r.kind != 'E' || stack.empty()) continue;
        Slice slice = std::move(stack.back());
        stack.pop_back();
        slice.end = r.tsUs;
        if (isOperation(slice.name)) done[r.tid].push_back(std::move(slice));
    }
    return done;
}

// An event's task runs on the thread that ends its async slice; its host call
// is the last one that thread began after the event was queued and ended
// before the task did. Earlier events' host calls may fall in that span too.
void addQueueWaits(const std::vector<TraceRecord>& records, SlicesByThread& calls) {
    std::map<std::tuple<int, std::string, long long>, std::vector<long long>> queued;
    for (const TraceRecord& r : records)
        if (r.kind == 'S' && isEvent(r.name)) queued[{r.pid, r.name, r.value}].push_back(r.tsUs);
    for (const TraceRecord& r : records) {
        if (r.kind != 'F') continue;
        auto found = queued.find({r.pid, r.name, r.value});
        if (found == queued.end() || found->second.empty()) continue;
        const long long begin = found->second.front();
        found->second.erase(found->second.begin());
        std::vector<Slice>& worker = calls[r.tid];
        auto after = std::upper_bound(worker.begin(), worker.end(), r.tsUs,
                                      [](long long ts, const Slice& s) { return ts < s.end; });
        if (after != worker.begin() && std::prev(after)->begin >= begin)
            std::prev(after)->wait = std::prev(after)->begin - begin;
    }
}

// Median (the lower middle of an even count) and slowest, or dashes.
std::string figures(std::vector<long long> values) {
    if (values.empty()) return "        -        -";
    std::sort(values.begin(), values.end());
    char text[48];
    (void)snprintf(text, sizeof text, "%9lld%9lld", values[(values.size() - 1) / 2], values.back());
    return text;
}

}  // namespace

std::string hostCallTable(const std::vector<TraceRecord>& records) {
    SlicesByThread calls = hostCalls(records);
    addQueueWaits(records, calls);
    std::map<std::string, std::pair<std::vector<long long>, std::vector<long long>>> rows;
    for (const auto& [tid, slices] : calls)
        for (const Slice& s : slices) {
            rows[s.name].first.push_back(s.end - s.begin);
            if (s.wait >= 0) rows[s.name].second.push_back(s.wait);
        }
    if (rows.empty()) return "no host calls traced\n";
    std::string text =
        "                                                  host call (us)   queue wait (us)\n"
        "operation                                 calls   median  slowest   median  slowest\n";
    for (const auto& [name, times] : rows) {
        char head[96];
        (void)snprintf(head, sizeof head, "%-40s%8zu", name.c_str(), times.first.size());
        text += head + figures(times.first) + figures(times.second) + "\n";
    }
    return text;
}

}  // namespace systrace
