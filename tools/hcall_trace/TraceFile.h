// Reads the user-space markers out of systrace text: ftrace's output as the
// platform's tracer saves it, and as the stand-in libcutils writes it, e.g.
//   hostcall-worke-4242  ( 4240) [001] ...1  1234.567890: tracing_mark_write: B|4240|name
// Header-only, for the hcall-trace tool and for tests that read a trace back.
#pragma once

#include <charconv>
#include <fstream>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace systrace {

struct TraceRecord {
    int tid = 0;          // the thread that wrote the marker
    int pid = 0;          // the process the marker names
    long long tsUs = 0;   // the trace clock, in microseconds
    char kind = 0;        // 'B' begin, 'E' end, 'S' async begin, 'F' async end, 'C' counter
    std::string name;     // empty for 'E'
    long long value = 0;  // the cookie of 'S' and 'F', the value of 'C'
};

struct TraceFile {
    std::vector<TraceRecord> records;  // in the order of the file
    size_t otherLines = 0;  // neither a comment nor a marker: other events, or damaged lines
};

inline bool toNumber(std::string_view text, long long& out) {
    const char* end = text.data() + text.size();
    return !text.empty() && std::from_chars(text.data(), end, out).ptr == end;
}

// "1234.567890" in microseconds; more or fewer decimals are scaled.
inline bool parseSeconds(std::string_view text, long long& us) {
    const size_t dot = text.find('.');
    long long seconds = 0;
    long long fraction = 0;
    if (dot == std::string_view::npos || !toNumber(text.substr(0, dot), seconds)) return false;
    std::string digits(text.substr(dot + 1, 6));
    if (!toNumber(digits, fraction)) return false;
    for (size_t i = digits.size(); i < 6; ++i) fraction *= 10;
    us = seconds * 1000000 + fraction;
    return true;
}

// "B|pid|name", "E|pid", and "S|pid|name|cookie", "F|...", "C|pid|name|value".
inline bool parseMarker(std::string_view marker, TraceRecord& r) {
    if (marker.size() < 3 || marker[1] != '|') return false;
    r.kind = marker[0];
    const size_t second = marker.find('|', 2);
    long long pid = 0;
    if (!toNumber(marker.substr(2, second - 2), pid)) return false;
    r.pid = static_cast<int>(pid);
    if (r.kind == 'E') return second == std::string_view::npos;
    if (second == std::string_view::npos) return false;
    std::string_view rest = marker.substr(second + 1);
    if (r.kind == 'B') {
        r.name = rest;
        return true;
    }
    const size_t last = rest.rfind('|');
    if (std::string_view("SFC").find(r.kind) == std::string_view::npos ||
        last == std::string_view::npos || !toNumber(rest.substr(last + 1), r.value))
        return false;
    r.name = rest.substr(0, last);
    return true;
}

// One line "TASK-TID (TGID) [CPU] FLAGS SECONDS: tracing_mark_write: MARKER";
// the TGID and FLAGS fields are optional, as in older tracers.
inline bool parseTraceLine(std::string_view line, TraceRecord& r) {
    constexpr std::string_view kEvent = ": tracing_mark_write: ";
    const size_t event = line.find(kEvent);
    if (event == std::string_view::npos) return false;
    std::string_view head = line.substr(0, event);
    const size_t tsStart = head.rfind(' ') + 1;
    const size_t cpu = head.rfind('[', tsStart);
    if (!parseSeconds(head.substr(tsStart), r.tsUs) || cpu == std::string_view::npos || cpu == 0)
        return false;
    head = head.substr(0, head.find_last_not_of(' ', cpu - 1) + 1);
    if (!head.empty() && head.back() == ')') head = head.substr(0, head.rfind('('));
    head = head.substr(0, head.find_last_not_of(' ') + 1);
    const size_t dash = head.rfind('-');
    long long tid = 0;
    if (dash == std::string_view::npos || !toNumber(head.substr(dash + 1), tid)) return false;
    r.tid = static_cast<int>(tid);
    return parseMarker(line.substr(event + kEvent.size()), r);
}

inline TraceFile readTrace(std::istream& in) {
    TraceFile file;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        TraceRecord record;
        if (parseTraceLine(line, record))
            file.records.push_back(std::move(record));
        else
            ++file.otherLines;
    }
    return file;
}

// An empty TraceFile when the file cannot be read.
inline TraceFile readTraceFile(const std::string& path) {
    std::ifstream in(path);
    return readTrace(in);
}

}  // namespace systrace
