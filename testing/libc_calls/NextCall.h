// The definition a replaced C library call stands in front of.
#pragma once

#include <dlfcn.h>

template <typename Call>
Call nextCall(const char* name) {
    return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}
