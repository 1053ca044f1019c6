/*
 * Defines the trace counters that every EventTrace shares.
 */
#include "EventTrace.h"

namespace bridge {

std::atomic<int32_t> g_traced_queue_depth{0};
// Starting at 0, queued() hands out 1 first.
std::atomic<uint32_t> g_event_cookie{0};

}  // namespace bridge
