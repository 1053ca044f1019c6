// Marks for the platform's system tracer (cutils/trace.h), under the system
// server's tag, where this service runs. The platform's header asks libcutils
// whether a tag is on with an out-of-line call, so callers ask once per host
// call or event, keep the answer for the matching end, and call the markers'
// bodies directly: while the tag is off nothing more happens.
#pragma once

#include <cutils/trace.h>

#include <cstdint>

// Declared by the header only inside its inline wrappers, where the name is
// not visible to other code.
// NOLINTBEGIN(readability-redundant-declaration)
extern "C" {
void atrace_begin_body(const char* name);
void atrace_end_body();
void atrace_async_begin_body(const char* name, int32_t cookie);
void atrace_async_end_body(const char* name, int32_t cookie);
void atrace_int_body(const char* name, int32_t value);
}
// NOLINTEND(readability-redundant-declaration)

namespace hcall {

inline bool traceOn() { return (atrace_get_enabled_tags() & ATRACE_TAG_SYSTEM_SERVER) != 0; }

// A slice on the calling thread from construction to destruction, recorded
// when the tag was on at its start.
class TraceSlice {
  public:
    explicit TraceSlice(const char* name) : mOn(traceOn()) {
        if (mOn) atrace_begin_body(name);
    }
    ~TraceSlice() {
        if (mOn) atrace_end_body();
    }
    TraceSlice(const TraceSlice&) = delete;
    TraceSlice& operator=(const TraceSlice&) = delete;

    // An instant inside the slice: a slice of its own that ends at once.
    void mark(const char* name) const {
        if (mOn) {
            atrace_begin_body(name);
            atrace_end_body();
        }
    }

  private:
    const bool mOn;
};

}  // namespace hcall
