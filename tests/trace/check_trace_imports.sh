#!/usr/bin/env bash
# Usage: check_trace_imports.sh LIBRARY: the trace functions it takes from
# libcutils are exactly those the library's trace points call.
set -euo pipefail
diff <(printf '%s\n' atrace_async_begin_body atrace_async_end_body atrace_begin_body \
         atrace_end_body atrace_get_enabled_tags atrace_int_body) \
     <(nm -D --undefined-only "$1" | awk '$2 ~ /^atrace_/ { print $2 }' | sed 's/@.*//' | sort) ||
    { echo "trace imports differ (< expected, > library)"; exit 1; }
