// The host-call figures of a trace, per operation: the calls, how long each
// host call took (its slice), and for a forwarded event how long it waited in
// the queue before its host call began.
#pragma once

#include <string>
#include <vector>

#include "hcall_trace/TraceFile.h"

namespace systrace {

// A row per traced operation, in name order, times in microseconds; or the
// line "no host calls traced" when the trace holds none.
std::string hostCallTable(const std::vector<TraceRecord>& records);

}  // namespace systrace
