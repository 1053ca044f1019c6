// The trace of a forwarded event: an async slice named after its native
// method from the moment it is queued to the end of its task, and the
// "hostcall queue" counter. The tag is asked once, when the event is queued;
// the answer travels in the task as the cookie, 0 when the event is not
// traced, so the task grows by four bytes and a task of plain values still
// fits inside std::function.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "hcall/guest/HcallTrace.h"
#include "xpl/Xerr.h"
#include "xpl/XthrPool.h"

namespace bridge {

constexpr const char* kQueueCounter = "hostcall queue";

// Traced events queued and not yet started. Only traced events count, so
// that an event queued before tracing began never takes it below 0, and the
// counter reads 0 again once the queue drains.
extern std::atomic<int32_t> g_traced_queue_depth;
// The last cookie handed out; per process, never 0.
extern std::atomic<uint32_t> g_event_cookie;

class EventTrace {
  public:
    // Before the task is queued, so that the worker can never end the slice
    // before it has begun.
    static EventTrace queued(const char* name) {
        if (!hcall::traceOn()) return EventTrace(0);
        uint32_t cookie = g_event_cookie.fetch_add(1, std::memory_order_relaxed) + 1;
        if (cookie == 0) cookie = g_event_cookie.fetch_add(1, std::memory_order_relaxed) + 1;
        const EventTrace trace{static_cast<int32_t>(cookie)};
        atrace_async_begin_body(name, trace.mCookie);
        atrace_int_body(kQueueCounter, g_traced_queue_depth.fetch_add(1) + 1);
        return trace;
    }

    // The worker takes the task.
    void started() const {
        if (mCookie != 0) atrace_int_body(kQueueCounter, g_traced_queue_depth.fetch_sub(1) - 1);
    }
    void ended(const char* name) const {
        if (mCookie != 0) atrace_async_end_body(name, mCookie);
    }
    // The pool would not take the task: the event ends here.
    void refused(const char* name) const {
        started();
        ended(name);
    }

  private:
    explicit EventTrace(int32_t cookie) : mCookie(cookie) {}
    int32_t mCookie;
};

// Queues `task` on `pool` as the event named after Event.javaName, which is a
// template argument rather than a capture for the size's sake. A task the
// pool refuses (it is gone) ends the event at once.
template <const auto& Event, typename Task>
xerr_t queueEvent(XthrPool* pool, Task task) {
    const EventTrace trace = EventTrace::queued(Event.javaName);
    const xerr_t err = xthrPoolAddTask(pool, [task = std::move(task), trace] {
        trace.started();
        task();
        trace.ended(Event.javaName);
    });
    if (err != XERR_SUCCESS) trace.refused(Event.javaName);
    return err;
}

}  // namespace bridge
