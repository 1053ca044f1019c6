// The stand-in libcutils' trace functions, read back from their file. Each
// case runs in a child: tracing is set up once per process.
#define ATRACE_TAG ATRACE_TAG_SYSTEM_SERVER
#include <cutils/trace.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "hcall_trace/TraceFile.h"
#include "support/ChildProcess.h"
#include "support/Gate.h"
#include "support/TempDir.h"

using systrace::TraceRecord;

namespace {

// A null value writes an empty file, so the tags property is left unset rather than set to an
// empty string.
void setTags(const TempDir& dir, const char* value) {
    dir.write("p.prop", value ? std::string("debug.atrace.tags.enableflags=") + value + "\n" : "");
}

// Slices two deep on two threads at once; an async pair and counters.
void traceSome() {
    // Both threads wait on the gate so that their slices are written at the same time and
    // interleave in the file.
    Gate go;
    auto slices = [&go] {
        go.wait();
        for (int i = 0; i < 200; ++i) {
            ATRACE_BEGIN("outer");
            ATRACE_BEGIN("inner");
            ATRACE_END();
            ATRACE_END();
        }
    };
    std::thread a(slices), b(slices);
    go.open();
    // The same name and cookie 7 pair this begin with the end below; the summary prints the cookie
    // as the value.
    ATRACE_ASYNC_BEGIN("native_onLocaleChanged", 7);
    ATRACE_INT("hostcall queue", -2);
    ATRACE_INT64("bytes", 1LL << 40);
    ATRACE_ASYNC_END("native_onLocaleChanged", 7);
    a.join();
    b.join();
}

// The file in one line: its form, the slices each thread closed (nesting
// checked), and the other markers in the order written.
std::string summary(const TempDir& dir) {
    const systrace::TraceFile file = systrace::readTraceFile(dir / "trace");
    // Reading "nothing" when there are no records lets a disabled case compare against one fixed
    // word.
    if (file.records.empty()) return "nothing";
    // rfind at position 0 is a prefix test for the header line.
    std::string text = dir.read("trace").rfind("# tracer: nop\n", 0) == 0 ? "" : "no header ";
    if ((fcntl(atrace_marker_fd, F_GETFL) & O_APPEND) == 0) text += "not appending ";
    text += std::to_string(file.otherLines) + " damaged, closed";
    // Each thread keeps its own stack of open slice names, so slices interleaved across threads
    // are still checked per thread.
    std::map<int, std::vector<std::string>> open;
    std::map<int, int> closed;
    std::string others;
    for (const TraceRecord& r : file.records) {
        std::vector<std::string>& stack = open[r.tid];
        if (r.pid != getpid()) others += " pid " + std::to_string(r.pid);
        // A begin on an empty stack must be "outer" and any deeper one "inner"; anything else
        // means the nesting was lost.
        if (r.kind == 'B' && r.name != (stack.empty() ? "outer" : "inner"))
            others += " nested wrong";
        if (r.kind == 'B') stack.push_back(r.name);
        if (r.kind == 'E' && stack.empty()) others += " end without begin";
        if (r.kind == 'E' && !stack.empty()) {
            stack.pop_back();
            ++closed[r.tid];
        }
        // Only async start, async finish and counter records are listed, each with its value.
        if (std::string("SFC").find(r.kind) != std::string::npos)
            others += std::string(" ") + r.kind + " " + r.name + " " + std::to_string(r.value);
    }
    // std::map orders by tid, so the counts come out in thread-id order; each slicing thread
    // closes 200 × 2 = 400 slices.
    for (const auto& [tid, count] : closed) text += " " + std::to_string(count);
    for (const auto& [tid, stack] : open) text += stack.empty() ? "" : " left open";
    return text + others;
}

struct Case {
    const char* what;
    const char* tags;  // the tags property; nullptr: not set
    bool traceFile;    // HOSTCALL_TRACE_FILE names one
    bool recorded;
};

// 0x80000 is 524288, and 524352 is 524288 + 64, which is the system server's tag plus the 0x40
// tag.
const Case kCases[] = {
    {"tags property not set", nullptr, true, false},
    {"another tag only", "0x40", true, false},
    {"system server's tag in hex", "0x80000", true, true},
    {"system server's among others, decimal", "524352", true, true},
    {"no trace file named", "0x80000", false, false},
};

TEST(CutilsTrace, Markers_ByTagsPropertyAndFile_RecordOnlyWhenTheTagIsOn) {
    // 1LL << 40 prints as 1099511627776.
    const std::string everything =
        "0 damaged, closed 400 400 S native_onLocaleChanged 7 C hostcall queue -2 "
        "C bytes 1099511627776 F native_onLocaleChanged 7";
    for (const Case& c : kCases) {
        TempDir dir;
        ChildOutcome child = runInChild([&]() -> std::string {
            setTags(dir, c.tags);
            setenv("HOSTCALL_PROPERTIES_FILE", (dir / "p.prop").c_str(), 1);
            if (c.traceFile) setenv("HOSTCALL_TRACE_FILE", (dir / "trace").c_str(), 1);
            traceSome();
            const std::string got = summary(dir);
            // An empty string means the child passed; anything else becomes the failure message.
            return got == (c.recorded ? everything : "nothing") ? "" : "recorded: " + got;
        });
        EXPECT_TRUE(child.ok()) << c.what << ": " << child.message;
    }
}

TEST(CutilsTrace, UpdateTags_ReadsThePropertyAgain) {
    TempDir dir;
    ChildOutcome child = runInChild([&dir]() -> std::string {
        setenv("HOSTCALL_PROPERTIES_FILE", (dir / "p.prop").c_str(), 1);
        setenv("HOSTCALL_TRACE_FILE", (dir / "trace").c_str(), 1);
        // Set-up happens at the first marker, under "0", so tracing starts off. A later property
        // value counts only once atrace_update_tags() reads it again, so just the third and fourth
        // steps are recorded.
        const std::pair<const char*, const char*> steps[] = {{"0", "off at set-up"},
                                                             {"0x80000", "on, not read again yet"},
                                                             {nullptr, "on"},
                                                             {"0", "on still"},
                                                             {nullptr, "off"}};
        for (const auto& [tags, name] : steps) {
            if (tags != nullptr)
                setTags(dir, tags);
            else
                atrace_update_tags();
            ATRACE_BEGIN(name);
            ATRACE_END();
        }
        std::string names;
        for (const TraceRecord& r : systrace::readTraceFile(dir / "trace").records)
            names += r.kind == 'B' ? r.name + "; " : "";
        return names == "on; on still; " ? "" : "recorded: " + names;
    });
    EXPECT_TRUE(child.ok()) << child.message;
}

}  // namespace
