// Shared between the logger core and its configuration; not exported.
#pragma once

#include "xpl/Xlog.h"

// The one logger record, created on first use. Every path into the logger
// goes through here rather than through g_xlog, so a logging statement in
// another file's static initialiser never meets an unconstructed record.
XlogState* xlogState();

// The module table and the level letters are filled at start-up while other
// threads may already log (a query can arrive while the service starts). Each
// entry is written and read through atomic operations on the record's own
// members, which keeps the exported layout: a tag is stored before its level,
// and a level is stored with release and read with acquire, so a thread that
// sees a level also sees the tag written with it.
inline int32_t xlogLevelOf(const XlogModule& module) {
    return __atomic_load_n(&module.level, __ATOMIC_ACQUIRE);
}
inline void xlogSetLevelOf(XlogModule& module, int32_t level) {
    __atomic_store_n(&module.level, level, __ATOMIC_RELEASE);
}
inline const char* xlogTagOf(const XlogModule& module) {
    return __atomic_load_n(&module.tag, __ATOMIC_ACQUIRE);
}
inline void xlogSetTagOf(XlogModule& module, const char* tag) {
    __atomic_store_n(&module.tag, tag, __ATOMIC_RELEASE);
}
