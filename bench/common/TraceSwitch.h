// The system server's trace tag on or off for a benchmark, through the
// stand-in libcutils' properties file (the one HOSTCALL_PROPERTIES_FILE names),
// which the library under measurement reads too.
#pragma once

#include <cutils/trace.h>

#include <cstdio>
#include <cstdlib>

inline void setSystemServerTracing(bool on) {
    const char* path = std::getenv("HOSTCALL_PROPERTIES_FILE");
    FILE* file = path != nullptr ? std::fopen(path, "w") : nullptr;
    if (file == nullptr) return;
    std::fprintf(file, "debug.atrace.tags.enableflags=%s\n", on ? "0x80000" : "0");
    std::fclose(file);
    atrace_update_tags();
}
