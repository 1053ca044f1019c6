// The host-call operations as data: one line per operation gives its code,
// name, result kind, signature text and parameter kinds. Everything else about
// an operation (request layout, reply layout, log formats, host-side decoding)
// is derived from this list, so a wrong byte cannot hide in one of 43 copies.
//
// Header-only and free of the library's other headers so that a stand-in host
// can decode requests with exactly the same table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hcall/guest/HcallOpList.h"

namespace hcall {

// How a parameter travels. Every request field starts with 4 bytes.
enum Kind : uint8_t {
    Str,     // const char*: u32 count (length + 1), then the bytes and the NUL
    I32,     // i32, int or xerr_t: the value, two's complement
    Bool,    // bool: first byte 1 or 0, three bytes 0
    Buf,     // char* the host fills; its capacity is the i32 parameter after it.
             // Request: u32 capacity. Reply: exactly capacity bytes.
    OutI32,  // i32* the host fills. Request: u32 4. Reply: 4 bytes.
    OutU64,  // u64* the host fills. Request: u32 8. Reply: 8 bytes.
};

// The 4-byte result that ends every reply.
enum Result : uint8_t {
    Xerr,  // an xerr_t, returned unchanged
    Flag,  // a bool field, true when its first byte is not 0
};

}  // namespace hcall

#define HCALL_UNPAREN(...) __VA_ARGS__

namespace hcall {

constexpr uint32_t kServiceId = 0x6C616368;  // "hcal" as it lies in memory
constexpr uint32_t kHeaderSize = 8;          // u32 opCode, u32 totalLength
constexpr uint32_t kFieldSize = 4;           // every fixed field and every count
constexpr uint32_t kResultSize = 4;          // the result that ends every reply
constexpr int kMaxParams = 8;
constexpr uint32_t kNumOps = 43;

// The code of each operation by name: kOp_hcallOpenUrlRpc is 26.
enum OpCode : uint32_t {
#define HCALL_OP_CODE(code, name, result, sig, params) kOp_##name = code,
    HCALL_CATALOGUE(HCALL_OP_CODE)
#undef HCALL_OP_CODE
};

// Bytes of reply a filled parameter takes, given the capacity of a buffer.
constexpr uint32_t filledSize(Kind kind, uint32_t bufferLength) {
    return kind == Buf ? bufferLength : kind == OutI32 ? 4 : kind == OutU64 ? 8 : 0;
}

struct OpInfo {
    uint32_t code;
    const char* name;
    Result result;
    const char* signature;
    int numParams;
    Kind params[kMaxParams];
};

template <Kind... K>
constexpr OpInfo makeOp(uint32_t code, const char* name, Result result, const char* signature) {
    static_assert(sizeof...(K) <= kMaxParams, "raise kMaxParams");
    return OpInfo{code, name, result, signature, int(sizeof...(K)), {K...}};
}

// Indexed by code - 1.
// One table for the whole program, so an entry can be told apart by its address.
inline constexpr OpInfo kOps[] = {
#define HCALL_OP_INFO(code, name, result, sig, params) \
    makeOp<HCALL_UNPAREN params>(code, #name, result, sig),
    HCALL_CATALOGUE(HCALL_OP_INFO)
#undef HCALL_OP_INFO
};
static_assert(sizeof(kOps) / sizeof(kOps[0]) == kNumOps, "43 operations");

constexpr bool codesAreDense() {
    for (uint32_t i = 0; i < kNumOps; ++i)
        if (kOps[i].code != i + 1) return false;
    return true;
}
static_assert(codesAreDense(), "codes run from 1 to 43 in order, without gaps");

// A filled buffer takes its capacity from the i32 parameter right after it.
constexpr bool buffersHaveLengths() {
    for (const OpInfo& op : kOps)
        for (int i = 0; i < op.numParams; ++i)
            if (op.params[i] == Buf && (i + 1 >= op.numParams || op.params[i + 1] != I32))
                return false;
    return true;
}
static_assert(buffersHaveLengths(), "every filled buffer is followed by its length");

// Each signature text names the result and parameter kinds of its line ("int"
// and "xerr_t" stand for i32), so that a slip in one of the two shows.
constexpr bool skip(const char*& at, const char* word) {
    size_t n = 0;
    for (; word[n] != '\0'; ++n)
        if (at[n] != word[n]) return false;
    at += n;
    return true;
}
constexpr bool signaturesNameKinds() {
    constexpr const char* kText[] = {"const char *", "i32", "bool", "char *", "i32 *", "u64 *"};
    for (const OpInfo& op : kOps) {
        const char* at = op.signature;
        bool ok =
            skip(at, op.result == Flag ? "bool " : "xerr_t ") && skip(at, op.name) && skip(at, "(");
        for (int i = 0; ok && i < op.numParams; ++i)
            ok = (i == 0 || skip(at, ", ")) &&
                 (skip(at, kText[op.params[i]]) ||
                  (op.params[i] == I32 && (skip(at, "int") || skip(at, "xerr_t"))));
        if (!ok || !skip(at, ")") || *at != '\0') return false;
    }
    return true;
}
static_assert(signaturesNameKinds(), "every signature text names its line's kinds");

// The operation with `code`, or null for a code outside 1 to 43.
constexpr const OpInfo* findOp(uint32_t code) {
    return code >= 1 && code <= kNumOps ? &kOps[code - 1] : nullptr;
}

}  // namespace hcall
