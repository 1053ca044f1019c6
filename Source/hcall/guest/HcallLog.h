// Every line a host call writes, under module HCALL with the source path
// "Source/hcall/guest/HcallEnc": the entry and exit lines, whose formats are
// derived at compile time from the operation's catalogue line, and the lines
// of a refused call. Used by HcallEnc.cpp alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <tuple>

#include "hcall/guest/HcallCatalogue.h"
#include "xpl/Xlog.h"

namespace hcall {

inline constexpr char kEncSource[] = "Source/hcall/guest/HcallEnc";

struct FormatText {
    char text[112];
};

// `bounded` prints a filled buffer with a precision, for data that may lack
// its terminating NUL.
constexpr const char* conversionOf(Kind kind, bool bounded) {
    switch (kind) {
        case Str:
            return "%s";
        case Buf:
            return bounded ? "%.*s" : "%s";
        case I32:
        case Bool:
            return "%d";
        case OutI32:
        case OutU64:
            return "%p";
    }
    return "";
}

// "%s(%s, %d, %p)\n" and "returning [%d] from %s(%s, %d, %p)\n" for
// hcallGetPropsRpc.
constexpr FormatText makeFormat(const OpInfo& op, bool exit, bool bounded) {
    FormatText format{};
    int n = 0;
    auto put = [&format, &n](const char* s) {
        while (*s) format.text[n++] = *s++;
    };
    if (exit) put("returning [%d] from ");
    put("%s(");
    for (int i = 0; i < op.numParams; ++i) {
        if (i > 0) put(", ");
        put(conversionOf(op.params[i], bounded));
    }
    put(")\n");
    return format;
}

// Indexed by [exit][bounded].
template <uint32_t Code>
inline constexpr FormatText kFormats[2][2] = {
    {makeFormat(kOps[Code - 1], false, false), makeFormat(kOps[Code - 1], false, true)},
    {makeFormat(kOps[Code - 1], true, false), makeFormat(kOps[Code - 1], true, true)},
};

// The printf arguments of one parameter, by its C type (HcallEnc.cpp).
template <bool Bounded>
std::tuple<const char*> printed(const char* text, int32_t /*capacity*/) {
    return {text};
}
template <bool Bounded>
auto printed(char* buffer, int32_t capacity) {
    if constexpr (Bounded) {
        return std::tuple<int, const char*>(capacity > 0 ? capacity : 0, buffer);
    } else {
        return std::tuple<const char*>(buffer);
    }
}
template <bool Bounded>
std::tuple<int> printed(int32_t value, int32_t /*capacity*/) {
    return {value};
}
template <bool Bounded>
std::tuple<int> printed(bool value, int32_t /*capacity*/) {
    return {value};
}
template <bool Bounded, typename T>
std::tuple<const void*> printed(T* target, int32_t /*capacity*/) {
    return {target};
}

// False for a filled buffer without a NUL within its capacity, which is then
// printed bounded by it; a capacity of 0 prints "".
inline bool terminated(char* buffer, int32_t capacity) {
    return buffer && capacity > 0 && std::memchr(buffer, 0, size_t(capacity));
}
template <typename T>
bool terminated(T /*notABuffer*/, int32_t /*capacity*/) {
    return true;
}

// One line of operation Code: `lead` is the exit line's result, or nothing.
template <uint32_t Code, typename Lead, typename... A>
void printLine(XlogLogger* logger, int level, int line, Lead lead,
               [[maybe_unused]] int32_t capacity, A... args) {
    const OpInfo& op = kOps[Code - 1];
    constexpr bool kExit = std::tuple_size<Lead>::value > 0;
    auto print = [&](const FormatText& format, auto values) {
        std::apply(
            [&](auto... value) {
                xlogPrintOf(logger)(level, XLOG_MODULE_HCALL, kEncSource, op.signature, line,
                                    format.text, value...);
            },
            std::tuple_cat(lead, std::make_tuple(op.name), values));
    };
    if ((terminated(args, capacity) && ...)) {
        print(kFormats<Code>[kExit][false], std::tuple_cat(printed<false>(args, capacity)...));
    } else {
        print(kFormats<Code>[kExit][true], std::tuple_cat(printed<true>(args, capacity)...));
    }
}

// Asks whether the line is wanted here, so that a call whose lines are off
// spends no more than the question.
template <uint32_t Code, typename Lead, typename... A>
inline void logLine(int level, int line, Lead lead, int32_t capacity, A... args) {
    XlogLogger* logger = xlogActiveLogger();
    if (xlogShouldLogOf(logger)(XLOG_MODULE_HCALL, level))
        printLine<Code>(logger, level, line, lead, capacity, args...);
}

// The lines of a refused call, after its entry line. Out of line and cold, so
// that no operation carries them in the code it runs.
__attribute__((cold, noinline)) inline void logNegativeBuffer(const char* function) {
    XLOG_AT(XLOG_MODULE_HCALL, XLOG_LEVEL_E, kEncSource, function, "%s: negative buffer length",
            function);
}
__attribute__((cold, noinline)) inline void logLongRequest(const char* function, size_t length,
                                                           uint32_t capacity) {
    XLOG_AT(XLOG_MODULE_HCALL, XLOG_LEVEL_E, kEncSource, function,
            "%s: request of %zu bytes, mMaxHostBoundSize %u", function, length, capacity);
}
__attribute__((cold, noinline)) inline void logLongReply(const char* function, size_t length,
                                                         uint32_t capacity) {
    XLOG_AT(XLOG_MODULE_HCALL, XLOG_LEVEL_E, kEncSource, function,
            "%s: reply of %zu bytes, mMaxGuestBoundSize %u", function, length, capacity);
}

}  // namespace hcall
