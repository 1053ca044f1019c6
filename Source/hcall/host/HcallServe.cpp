// From request bytes to the callback of their operation and back to reply
// bytes. The request is copied before a byte of it is read, since the guest
// can write it meanwhile; filled buffers are handed to callbacks in place,
// inside the reply, and an i32 * and a u64 * point at the value's own field.
#include "hcall/host/HcallServe.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "hcall/host/HcallBytes.h"

namespace {

using hcall::Kind;

constexpr int32_t kRefusedCode = -22;  // XERR_INVAL

template <Kind K>
auto callbackArgument(HcallValue& value, char* buffer) {
    if constexpr (K == hcall::Str) {
        return value.text.data();  // the copy holds its NUL right after it
    } else if constexpr (K == hcall::I32) {
        return value.i32;
    } else if constexpr (K == hcall::Bool) {
        return value.flag;
    } else if constexpr (K == hcall::Buf) {
        return buffer;
    } else if constexpr (K == hcall::OutI32) {
        return &value.i32;
    } else {
        return &value.u64;
    }
}

// A table from a host compiled against an older header ends before the
// entries added since; those count as null.
bool hasEntry(const HcallHostCallbacks& table, size_t offset) {
    return table.size >= offset + sizeof(void (*)());
}
#define HCALL_ENTRY(table, member) \
    (hasEntry(table, offsetof(HcallHostCallbacks, member)) ? (table).member : nullptr)

int32_t unhandled(const HcallHostCallbacks& table, void* ctx, const hcall::OpInfo& op) {
    const auto entry = HCALL_ENTRY(table, unhandled);
    if (entry != nullptr) return entry(ctx, op.code);
    return op.result == hcall::Flag ? 1 : 0;
}

template <uint32_t Code, typename Entry, size_t... I>
int32_t call(Entry entry, void* ctx, HcallRequest& request, char* const* buffers,
             std::index_sequence<I...>) {
    (void)request;  // an operation without parameters takes nothing from it
    (void)buffers;
    return int32_t(entry(
        ctx, callbackArgument<hcall::kOps[Code - 1].params[I]>(request.params[I], buffers[I])...));
}

using Caller = int32_t (*)(const HcallHostCallbacks&, void*, HcallRequest&, char* const*);

constexpr Caller kCallers[] = {
#define HCALL_CALLER(code, name, result, sig, params)                                             \
    [](const HcallHostCallbacks& table, void* ctx, HcallRequest& request, char* const* buffers) { \
        const auto entry = HCALL_ENTRY(table, name);                                              \
        if (entry == nullptr) return unhandled(table, ctx, *request.op);                          \
        return call<code>(entry, ctx, request, buffers,                                           \
                          std::make_index_sequence<hcall::kOps[code - 1].numParams>());           \
    },
    HCALL_CATALOGUE(HCALL_CALLER)
#undef HCALL_CALLER
};
static_assert(sizeof(kCallers) / sizeof(kCallers[0]) == hcall::kNumOps, "one per operation");

// Copies what the request may take: its totalLength when that is plausible,
// else every readable byte, so that a refusal can still find its fields.
size_t takeRequest(const uint8_t* bytes, size_t length, uint8_t* scratch, size_t scratchSize) {
    size_t n = std::min(length, scratchSize);
    if (n >= hcall::kHeaderSize) {
        const uint32_t total = hcall::le32(bytes + 4);  // read once; the copy is what counts
        if (total >= hcall::kHeaderSize && total <= n) n = total;
    }
    if (bytes != scratch && n != 0) std::memcpy(scratch, bytes, n);
    return n;
}

// The reply the guest of a refused request waits for, its filled data sized
// by the request's own fields; 0 when the operation or one of those fields
// is unknown.
uint64_t expectedReplySize(const HcallRequest& request, const uint8_t* bytes, size_t length) {
    if (request.op == nullptr) return 0;
    const hcall::OpInfo& op = *request.op;
    int filled = 0;  // fields up to the last filled one
    for (int i = 0; i < op.numParams; ++i)
        if (hcall::filledSize(op.params[i], 1) != 0) filled = i + 1;
    uint64_t size = hcall::kResultSize;
    size_t at = hcall::kHeaderSize;
    for (int i = 0; i < filled; ++i) {
        if (length < at + hcall::kFieldSize) return 0;
        const uint32_t word = hcall::le32(bytes + at);
        at += hcall::kFieldSize;
        if (op.params[i] == hcall::Str) {
            if (word > length - at) return 0;
            at += word;
        }
        size += hcall::filledSize(op.params[i], word);
    }
    return size;
}

size_t refuse(const HcallHostCallbacks& table, void* ctx, const HcallRequest& request,
              const uint8_t* bytes, size_t length, uint8_t* reply, uint32_t room) {
    const HcallRefusalInfo why = hcall::refusalInfo(request);
    const auto malformed = HCALL_ENTRY(table, malformed);
    const int32_t code = malformed != nullptr ? malformed(ctx, &why) : kRefusedCode;
    const uint64_t size = expectedReplySize(request, bytes, length);
    if (size != 0 && size <= room) {
        const size_t result = size_t(size) - hcall::kResultSize;
        std::memset(reply, 0, result);
        hcall::putLe32(reply + result, request.op->result == hcall::Flag ? 1 : uint32_t(code));
        return size_t(size);
    }
    if (room < hcall::kResultSize) return 0;
    hcall::putLe32(reply, uint32_t(code));
    return hcall::kResultSize;
}

uint32_t clamp32(size_t n) { return uint32_t(std::min<size_t>(n, UINT32_MAX)); }

}  // namespace

HcallRefusalInfo hcall::refusalInfo(const HcallRequest& r) {
    return {uint32_t(r.fault), r.opCode, r.faultOffset, 0, r.faultValue, r.faultBound};
}

size_t hcall::serve(const HcallHostCallbacks* tableOrNull, void* ctx, HcallRequest& request,
                    const uint8_t* bytes, size_t length, uint8_t* scratch, size_t scratchSize,
                    uint8_t* reply, size_t replyCapacity, HcallLimits limits) {
    static constexpr HcallHostCallbacks kNone{};  // size 0: every entry null
    const HcallHostCallbacks& table = tableOrNull != nullptr ? *tableOrNull : kNone;
    limits.hostBoundCapacity = std::min(limits.hostBoundCapacity, clamp32(scratchSize));
    limits.guestBoundCapacity = std::min(limits.guestBoundCapacity, clamp32(replyCapacity));
    const size_t taken = takeRequest(bytes, length, scratch, scratchSize);
    request = hcallParseRequest(scratch, taken, limits);
    if (!request.ok())
        return refuse(table, ctx, request, scratch, taken, reply, limits.guestBoundCapacity);

    char* buffers[hcall::kMaxParams] = {};
    size_t at = 0;
    for (int i = 0; i < request.numParams(); ++i) {
        if (request.params[i].kind == hcall::Buf) {
            buffers[i] = reinterpret_cast<char*>(reply + at);
            std::memset(buffers[i], 0, request.params[i].size);
        }
        at += request.params[i].size;
    }
    const int32_t result = kCallers[request.opCode - 1](table, ctx, request, buffers);
    for (int i = 0; i < request.numParams(); ++i)
        if (buffers[i] != nullptr) request.params[i].text = {buffers[i], request.params[i].size};
    return hcallBuildReply(request, result, reply, replyCapacity);
}

size_t hcallHostDispatch(const HcallHostCallbacks* callbacks, void* ctx, const uint8_t* request,
                         size_t length, uint8_t* scratch, size_t scratchSize, uint8_t* reply,
                         size_t replyCapacity, HcallLimits limits,
                         HcallRefusalInfo* refusal) noexcept {
    HcallRequest parsed;
    const size_t written = hcall::serve(callbacks, ctx, parsed, request, length, scratch,
                                        scratchSize, reply, replyCapacity, limits);
    if (refusal != nullptr) *refusal = hcall::refusalInfo(parsed);
    return written;
}

// The C face's fixed numbers are the C++ face's.
#define HCALL_SAME_CODE(code, name, result, sig, params) \
    static_assert(HCALL_OP_##name == code, #name " keeps its code");
HCALL_CATALOGUE(HCALL_SAME_CODE)
#undef HCALL_SAME_CODE
#define HCALL_SAME_REASON(cxx, c) \
    static_assert(uint32_t(HcallFault::cxx) == HCALL_REFUSAL_##c, #cxx " keeps its number");
HCALL_SAME_REASON(None, NONE)
HCALL_SAME_REASON(ShortHeader, SHORT_HEADER)
HCALL_SAME_REASON(UnknownCode, UNKNOWN_CODE)
HCALL_SAME_REASON(ShortTotalLength, SHORT_TOTAL_LENGTH)
HCALL_SAME_REASON(OverHostCapacity, OVER_HOST_CAPACITY)
HCALL_SAME_REASON(PastReceived, PAST_RECEIVED)
HCALL_SAME_REASON(FieldPastEnd, FIELD_PAST_END)
HCALL_SAME_REASON(EmptyString, EMPTY_STRING)
HCALL_SAME_REASON(StringPastEnd, STRING_PAST_END)
HCALL_SAME_REASON(Unterminated, UNTERMINATED)
HCALL_SAME_REASON(InnerNul, INNER_NUL)
HCALL_SAME_REASON(BadBool, BAD_BOOL)
HCALL_SAME_REASON(BadFilledSize, BAD_FILLED_SIZE)
HCALL_SAME_REASON(TrailingBytes, TRAILING_BYTES)
HCALL_SAME_REASON(NegativeBuffer, NEGATIVE_BUFFER)
HCALL_SAME_REASON(BufferMismatch, BUFFER_MISMATCH)
HCALL_SAME_REASON(OverGuestCapacity, OVER_GUEST_CAPACITY)
#undef HCALL_SAME_REASON
static_assert(uint32_t(HcallFault::OverGuestCapacity) == 16, "a new reason takes a new number");
