/* The host half of the host-call service "hcal" for C, and for Rust through
 * bindings generated from this header: one exchange in, reply bytes out,
 * answered by a table of callbacks, one per operation. HcallHost.h is the C++
 * face of the same dispatcher and spells out the wire rules.
 *
 * Link the hcall_host archive (Android: libhcall_host). It is written in C++,
 * so a C or Rust program that links it links the C++ runtime too (libstdc++
 * or libc++, with the toolchain's C++ driver or -lstdc++).
 *
 * Rules of one exchange (hcallHostDispatch, and hcallDispatch in C++):
 *   1. Copy first. The request is copied into the caller's scratch buffer and
 *      only the copy is read: a guest that rewrites its host-bound buffer
 *      meanwhile changes nothing the callbacks see. Strings reach them
 *      NUL-terminated inside the copy. A scratch smaller than the host-bound
 *      capacity lowers that capacity to its size; a request already held in
 *      the scratch (request == scratch) is not copied again. The reply may
 *      overlap the request, never the scratch.
 *   2. Capacities bound everything: a request longer than hostBoundCapacity,
 *      or whose reply is longer than guestBoundCapacity or replyCapacity, is
 *      refused, and nothing is written past the reply's length. A capacity of
 *      0 refuses every request; HCALL_NO_LIMIT sets no bound.
 *   3. Filled data starts zeroed. A filled buffer is handed to its callback in
 *      place, inside the reply, zeroed (memory the guest sees: write it, do not
 *      read it back); an i32 * or u64 * points at a zero.
 *      The reply carries the filled data as the callback left it, then the
 *      result; bytes of the reply past that length are not touched.
 *   4. A null or missing entry is unhandled: its answer is the unhandled
 *      callback's, or 0 for an xerr_t and true (01 00 00 00) for
 *      hcallIsAppLaunchAllowedRpc.
 *   5. A refused request is answered in the shape of its operation's reply
 *      when the operation is known, every filled-size field lies within the
 *      bytes that arrived (a buffer sized by its capacity field) and that
 *      reply fits: filled data zeroed, then the malformed callback's code
 *      (null: -22, XERR_INVAL) where the result goes; for the launch query
 *      01 00 00 00, allowed, as when the host cannot be asked. Otherwise the
 *      code alone, one 4-byte word, or nothing when 4 bytes do not fit.
 *
 * Every function is pure: it touches only what its arguments point at, so
 * exchanges of different connections may run on different threads at once.
 * One connection's exchanges share its buffers; serialising them is the
 * caller's job. Dispatching allocates nothing; the text functions do.
 * Callbacks run on the calling thread, inside hcallHostDispatch, and must
 * return normally: no C++ exception, longjmp or Rust panic may unwind through
 * the dispatcher.
 */
#ifndef HCALL_HOST_C_H
#define HCALL_HOST_C_H

/* NOLINTBEGIN(modernize-deprecated-headers): C's own headers, in C++ too */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
/* NOLINTEND(modernize-deprecated-headers) */

#include "hcall/guest/HcallOpList.h"

#ifdef __cplusplus
#define HCALL_HOST_NOEXCEPT noexcept
extern "C" {
#else
#define HCALL_HOST_NOEXCEPT
#endif

/* The first word of a request. These values are the wire's and never change. */
enum HcallOpCode {
    HCALL_OP_hcallGetPropsRpc = 1,
    HCALL_OP_hcallInitInputDebuggingStatusRpc = 2,
    HCALL_OP_hcallInitImeStatusRpc = 3,
    HCALL_OP_hcallInitVolumeRpc = 4,
    HCALL_OP_hcallGetTimeInfoRpc = 5,
    HCALL_OP_hcallSyncInstalledAppsRpc = 6,
    HCALL_OP_hcallOnOrientationChangedRpc = 7,
    HCALL_OP_hcallOnImeChangedRpc = 8,
    HCALL_OP_hcallOnTextEditModeChangedRpc = 9,
    HCALL_OP_hcallOnActivityDisplayedRpc = 10,
    HCALL_OP_hcallOnScreenshotSavedRpc = 11,
    HCALL_OP_hcallOnLocaleChangedRpc = 12,
    HCALL_OP_hcallOnAppInstalledRpc = 13,
    HCALL_OP_hcallOnAppUninstalledRpc = 14,
    HCALL_OP_hcallExportFilesRpc = 15,
    HCALL_OP_hcallStartImportFilesRpc = 16,
    HCALL_OP_hcallStartExportFilesRpc = 17,
    HCALL_OP_hcallSetClipboardTextRpc = 18,
    HCALL_OP_hcallOnVolumeChangedRpc = 19,
    HCALL_OP_hcallOnGoogleLoginCompletedRpc = 20,
    HCALL_OP_hcallOnZelvaneLoginCompletedRpc = 21,
    HCALL_OP_hcallSetAppConfigDbParamsRpc = 22,
    HCALL_OP_hcallGoogleAccountListUpdatedRpc = 23,
    HCALL_OP_hcallIsAppLaunchAllowedRpc = 24,
    HCALL_OP_hcallOnCursorLocationChangedRpc = 25,
    HCALL_OP_hcallOpenUrlRpc = 26,
    HCALL_OP_hcallCreateDesktopShortcutRpc = 27,
    HCALL_OP_hcallSetGoogleAdIdRpc = 28,
    HCALL_OP_hcallLaunchOrxRpc = 29,
    HCALL_OP_hcallOnVibrateRpc = 30,
    HCALL_OP_hcallOnSetDeviceProfileCompletedRpc = 31,
    HCALL_OP_hcallOnSetLocaleCompletedRpc = 32,
    HCALL_OP_hcallOnRootDeviceCompletedRpc = 33,
    HCALL_OP_hcallOnEnableInputDebuggingCompletedRpc = 34,
    HCALL_OP_hcallOnInstallApkCompletedRpc = 35,
    HCALL_OP_hcallOnUninstallAppCompletedRpc = 36,
    HCALL_OP_hcallOnLaunchActivityCompletedRpc = 37,
    HCALL_OP_hcallOnEnableAdbCompletedRpc = 38,
    HCALL_OP_hcallOnClearAppDataCompletedRpc = 39,
    HCALL_OP_hcallOnImportFilesCompletedRpc = 40,
    HCALL_OP_hcallOnAppNotificationReceivedRpc = 41,
    HCALL_OP_hcallSetUsageStatsUpdateIntervalRpc = 42,
    HCALL_OP_hcallOnConsoleModeStateChangedRpc = 43,
};

/* Why a request was refused. These values never change; new reasons get new
 * numbers. */
enum HcallRefusal {
    HCALL_REFUSAL_NONE = 0,                /* served */
    HCALL_REFUSAL_SHORT_HEADER = 1,        /* fewer than 8 bytes arrived */
    HCALL_REFUSAL_UNKNOWN_CODE = 2,        /* opCode outside 1 to 43 */
    HCALL_REFUSAL_SHORT_TOTAL_LENGTH = 3,  /* totalLength below 8 */
    HCALL_REFUSAL_OVER_HOST_CAPACITY = 4,  /* totalLength beyond the host-bound capacity */
    HCALL_REFUSAL_PAST_RECEIVED = 5,       /* totalLength beyond the bytes that arrived */
    HCALL_REFUSAL_FIELD_PAST_END = 6,      /* a field runs past totalLength */
    HCALL_REFUSAL_EMPTY_STRING = 7,        /* a string count of 0 */
    HCALL_REFUSAL_STRING_PAST_END = 8,     /* a string runs past totalLength */
    HCALL_REFUSAL_UNTERMINATED = 9,        /* a string's last byte is not NUL */
    HCALL_REFUSAL_INNER_NUL = 10,          /* a string holds a NUL before its end */
    HCALL_REFUSAL_BAD_BOOL = 11,           /* a bool word other than 0 or 1 */
    HCALL_REFUSAL_BAD_FILLED_SIZE = 12,    /* an i32 * size other than 4, u64 * other than 8 */
    HCALL_REFUSAL_TRAILING_BYTES = 13,     /* bytes left after the last field */
    HCALL_REFUSAL_NEGATIVE_BUFFER = 14,    /* a buffer capacity negative as an i32 */
    HCALL_REFUSAL_BUFFER_MISMATCH = 15,    /* a buffer capacity unlike its length parameter */
    HCALL_REFUSAL_OVER_GUEST_CAPACITY = 16 /* the reply would not fit the guest-bound capacity */
};

/* A capacity that bounds nothing: for reading traces, never for serving a guest. */
#define HCALL_NO_LIMIT UINT32_MAX

/* The capacities of a connection's buffers, as the device announced them. */
typedef struct HcallLimits {
    uint32_t hostBoundCapacity;  /* the longest request */
    uint32_t guestBoundCapacity; /* the longest reply */
} HcallLimits;

/* A refused request: why, and where. */
typedef struct HcallRefusalInfo {
    uint32_t reason;   /* an HcallRefusal */
    uint32_t opCode;   /* the request's first word; 0 when fewer than 4 bytes arrived */
    uint32_t offset;   /* where the offending field starts: 4 for totalLength */
    uint32_t reserved; /* 0 */
    uint64_t value;    /* the offending word or length */
    uint64_t bound;    /* the limit it broke */
} HcallRefusalInfo;

/* Parameter types of the callbacks, by the catalogue's kinds. */
/* clang-format off */
#define HCALL_HOST_C_Str , const char*
#define HCALL_HOST_C_I32 , int32_t
#define HCALL_HOST_C_Bool , bool
#define HCALL_HOST_C_Buf , char*
#define HCALL_HOST_C_OutI32 , int32_t*
#define HCALL_HOST_C_OutU64 , uint64_t*
#define HCALL_HOST_C_
#define HCALL_HOST_C_none
#define HCALL_HOST_C_Xerr int32_t
#define HCALL_HOST_C_Flag bool
#define HCALL_HOST_C_PARAM(kind) HCALL_HOST_C_##kind
#define HCALL_HOST_C_PARAMS_(a, b, c, d, e, f, g, h, ...) \
    HCALL_HOST_C_PARAM(a) HCALL_HOST_C_PARAM(b) HCALL_HOST_C_PARAM(c) HCALL_HOST_C_PARAM(d) \
    HCALL_HOST_C_PARAM(e) HCALL_HOST_C_PARAM(f) HCALL_HOST_C_PARAM(g) HCALL_HOST_C_PARAM(h)
/* Up to eight kinds, padded so that C11 sees no empty variadic list. */
#define HCALL_HOST_C_PARAMS(...) \
    HCALL_HOST_C_PARAMS_(__VA_ARGS__, none, none, none, none, none, none, none, none)
#define HCALL_HOST_C_ENTRY(code, name, result, signature, params) \
    HCALL_HOST_C_##result (*name)(void* ctx HCALL_HOST_C_PARAMS params);
/* clang-format on */

/* A host's answers. Zero the table, set size, fill in what the host acts on.
 * Each operation's entry is named after it and takes ctx, then the
 * operation's parameters in order: const char * for a string, int32_t, bool,
 * char * for a filled buffer (its capacity is the int32_t after it),
 * int32_t * and uint64_t * for filled values. It returns the xerr_t result,
 * or for hcallIsAppLaunchAllowedRpc the answer:
 *
 *   int32_t (*hcallGetPropsRpc)(void* ctx, char* buffer, int32_t bufferLength, int32_t* value);
 *   int32_t (*hcallOnLocaleChangedRpc)(void* ctx, const char* locale);
 *   bool (*hcallIsAppLaunchAllowedRpc)(void* ctx, const char* pkg);
 *
 * New entries are only ever added at the end. */
typedef struct HcallHostCallbacks {
    /* sizeof(HcallHostCallbacks) as the host was compiled: entries past it
     * count as null, so a host built against an older table keeps working. */
    size_t size;
    /* The code a refused request is answered with; null answers -22. */
    int32_t (*malformed)(void* ctx, const HcallRefusalInfo* refusal);
    /* The answer of an operation whose entry is null; nonzero allows a launch. */
    int32_t (*unhandled)(void* ctx, uint32_t opCode);
    HCALL_CATALOGUE(HCALL_HOST_C_ENTRY)
} HcallHostCallbacks;

/* Serves one exchange: copies the request (`length` readable bytes) into
 * `scratch`, reads the copy, calls its entry with `ctx` (callbacks may be
 * null: every entry unhandled) and writes the reply at the start of `reply`.
 * Returns the bytes written. `refusal`, unless null, receives why the
 * request was refused, HCALL_REFUSAL_NONE when it was served. */
size_t hcallHostDispatch(const HcallHostCallbacks* callbacks, void* ctx, const uint8_t* request,
                         size_t length, uint8_t* scratch, size_t scratchSize, uint8_t* reply,
                         size_t replyCapacity, HcallLimits limits,
                         HcallRefusalInfo* refusal) HCALL_HOST_NOEXCEPT;

/* Text into a caller's buffer, as snprintf writes it: at most capacity - 1
 * bytes and a NUL (nothing when capacity is 0); returns the length of the
 * whole text, so a result >= capacity means it was cut. */

/* Why, e.g. "string at offset 8 lacks its terminating NUL"; "" when served. */
size_t hcallHostRefusalText(const HcallRefusalInfo* refusal, char* text,
                            size_t capacity) HCALL_HOST_NOEXCEPT;
/* One line for bytes the caller owns (the scratch copy, a trace):
 * hcallOnLocaleChangedRpc("en-US"), with " -> 0" and filled data when `reply`
 * is not null, or "!malformed NAME: why". */
size_t hcallHostLine(const uint8_t* request, size_t length, const uint8_t* reply,
                     size_t replyLength, HcallLimits limits, char* text,
                     size_t capacity) HCALL_HOST_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* HCALL_HOST_C_H */
