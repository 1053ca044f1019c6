// The host half's rules (HcallHostC.h) for every operation of the catalogue, and
// the reasons and places of refusals. Exact bytes: HcallGoldenC_test.c.

#include "hcall/host/HcallHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "hcall/host/HcallBytes.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Untouched bytes keep this value, so any byte still holding it after a dispatch was not written.
constexpr uint8_t kMarker = 0xEE;
// Refusal callbacks answer this, so a reply ending in it came from a refusal.
constexpr int32_t kRefusedCode = 99;

// A parse failure fails the test but still returns whatever bytes were read.
Bytes hex(const std::string& text) {
    Bytes bytes;
    EXPECT_TRUE(hcallParseHex(text, bytes)) << "not hex: " << text;
    return bytes;
}

// Little-endian: word(20) gives 14 00 00 00.
Bytes word(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// The left operand is taken by value, so callers can chain sums without changing their inputs.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A well-formed request: strings "ab", i32s 8 (also a buffer's capacity), bools
// true; its arguments as the recorder writes them, and its reply's size.
struct Sample {
    // The request bytes, the arguments as the recorder joins them, and the reply size they imply.
    Bytes request;
    std::string args{};
    // The reply size starts with the result word and grows with each filled parameter.
    uint32_t replySize = hcall::kResultSize;
};

// For hcallGetPropsRpc (buffer, i32, i32*) this builds code 1, total 20, then words 8, 8 and 4,
// with a 16-byte reply: the kProps below.
Sample sample(const hcall::OpInfo& op) {
    // Both tables are indexed by kind and assume the order Str, I32, Bool, Buf, OutI32, OutU64.
    static const char* const kShown[] = {"\"ab\"", "8", "true", "char*", "i32*", "u64*"};
    static const uint32_t kWord[] = {3, 8, 1, 8, 4, 8};
    Sample s;
    s.request = Bytes(hcall::kHeaderSize);
    for (int i = 0; i < op.numParams; ++i) {
        const hcall::Kind kind = op.params[i];
        // A string's word is its count, 3, for "ab" and its NUL, which follow the word.
        s.request = s.request + word(kWord[kind]) + (kind == hcall::Str ? hex("616200") : Bytes());
        s.args += (i ? ", " : "") + std::string(kShown[kind]);
        s.replySize += hcall::filledSize(kind, kWord[kind]);
    }
    // Code and totalLength are written last, once the request's size is known.
    hcall::putLe32(s.request.data(), op.code);
    hcall::putLe32(s.request.data() + 4, uint32_t(s.request.size()));
    return s;
}

// The sample's reply: filled values as the recorder leaves them ('x's, 7, 9 when
// written, else zero), then the result.
Bytes sampleReply(const hcall::OpInfo& op, bool written, uint32_t result) {
    // Filled values follow parameter order: 8 buffer bytes, a 4-byte i32, and a u64 as low word
    // then high word.
    Bytes reply;
    for (int i = 0; i < op.numParams; ++i) {
        const hcall::Kind kind = op.params[i];
        if (kind == hcall::Buf) reply = reply + Bytes(8, written ? 'x' : 0);
        if (kind == hcall::OutI32) reply = reply + word(written ? 7 : 0);
        if (kind == hcall::OutU64) reply = reply + word(written ? 9 : 0) + word(0);
    }
    // Flag operations return 0 or 1, so any nonzero result collapses to 1.
    return reply + word(op.result == hcall::Flag ? result != 0 : result);
}

// An entry's code and arguments; first it overwrites `guest`, as a guest may
// while the host serves it.
struct Recorder {
    // Guest memory the entry overwrites with markers before reading, as a guest might during a
    // call; replies must come from the dispatcher's own copy.
    Bytes* guest = nullptr;
    // Set only by rows whose entries fill their out-parameters.
    bool write = false;
    uint32_t code = 0;
    std::string args{};

    std::string show(const char* s) { return '"' + std::string(s) + '"'; }
    std::string show(int32_t v) { return std::to_string(v); }
    std::string show(bool v) { return v ? "true" : "false"; }
    // Capacity 8 matches the buffer length every sample request declares.
    std::string show(char* buffer) { return fill(buffer, 'x', 8), "char*"; }  // capacity 8
    std::string show(int32_t* value) { return fill(value, 7, 1), "i32*"; }
    std::string show(uint64_t* value) { return fill(value, uint64_t(9), 1), "u64*"; }
    template <typename T>
    void fill(T* at, T value, size_t n) {
        if (write) std::fill_n(at, n, value);
    }
};

// A single generic entry for every operation: it overwrites guest memory, records the code and
// arguments, and answers code * 10 so each reply identifies its operation.
template <typename... Args>
int32_t record(void* ctx, uint32_t code, Args... args) {
    Recorder& r = *static_cast<Recorder*>(ctx);
    if (r.guest != nullptr) std::fill(r.guest->begin(), r.guest->end(), kMarker);
    r.code = code;
    ((r.args += (r.args.empty() ? "" : ", ") + r.show(args)), ...);
    return int32_t(code * 10);
}

// Every catalogue entry records through the same function; refusals answer kRefusedCode, and the
// size covers the whole table.
HcallHostCallbacks recordingTable() {
    HcallHostCallbacks table{};
    table.size = sizeof table;
    table.malformed = [](void*, const HcallRefusalInfo*) { return kRefusedCode; };
// Each lambda captures nothing, so it converts to the entry's function-pointer type; its
// parameters come from that pointer type.
#define HCALL_RECORD(code, name, result, sig, params)                   \
    table.name = [](void* ctx, auto... args) -> HCALL_HOST_C_##result { \
        return HCALL_HOST_C_##result(record(ctx, code, args...));       \
    };
    HCALL_CATALOGUE(HCALL_RECORD)
#undef HCALL_RECORD
    return table;
}

// The byte offset of each entry, indexed by code - 1, lets a row shrink the table's size to end
// just before an operation's entry.
constexpr size_t kEntryAt[] = {
#define HCALL_ENTRY_AT(code, name, result, sig, params) offsetof(HcallHostCallbacks, name),
    HCALL_CATALOGUE(HCALL_ENTRY_AT)
#undef HCALL_ENTRY_AT
};

// A C++ host whose refusals answer kRefusedCode and whose unhandled calls
// answer code * 10 or, unless `answers`, the default.
struct CxxHost : HcallHandler {
    // With answers off, unhandled calls fall back to the base handler's default.
    bool answers = false;
    int32_t unhandled(const hcall::OpInfo& op) override {
        return answers ? int32_t(op.code * 10) : HcallHandler::unhandled(op);
    }
    int32_t malformed(const HcallRequest&) override { return kRefusedCode; }
};

// The sample request in the guest's memory, room for a reply after it; exact
// capacities, a scratch as large as the guest's memory. Rows change it.
struct Exchange {
    const hcall::OpInfo& op;
    Sample s = sample(op);
    // The reply room and apart each get four extra marker bytes, so a write one past the reply
    // shows up.
    Bytes guest = s.request + Bytes(s.replySize + 4, kMarker), scratch = Bytes(guest.size()),
          apart = Bytes(s.replySize + 4, kMarker);
    // Exact capacities: the request's size and the sample's reply size.
    HcallLimits limits{uint32_t(s.request.size()), s.replySize};
    HcallHostCallbacks table = recordingTable();
    // A separate pointer, so a row can pass no table at all.
    const HcallHostCallbacks* callbacks = &table;
    bool cxx = false, overlap = false, inScratch = false;
    Recorder rec{&guest};
    CxxHost host{};

    // Only the request's totalLength changes; its fields stay as sampled.
    void setTotal(uint32_t total) { hcall::putLe32(guest.data() + 4, total); }

    // The bytes written, checking that those after them kept their marker.
    Bytes run(HcallRefusalInfo& why) {
        // When the request already sits in the scratch, the recorder has no guest memory to
        // overwrite.
        if (inScratch) scratch = s.request, rec.guest = nullptr;
        const uint8_t* request = inScratch ? scratch.data() : guest.data();
        // An overlapping reply is written over the request in guest memory itself.
        Bytes& reply = overlap ? guest : apart;
        // The length received is the whole guest memory, larger than totalLength, so the parser
        // must go by totalLength.
        const size_t n =
            cxx ? hcallDispatch(host, request, guest.size(), scratch.data(), scratch.size(),
                                reply.data(), s.replySize, limits)
                : hcallHostDispatch(callbacks, &rec, request, guest.size(), scratch.data(),
                                    scratch.size(), reply.data(), s.replySize, limits, &why);
        // From the reply's end through the four extra bytes, everything must still hold the
        // marker.
        EXPECT_TRUE(std::all_of(reply.begin() + n, reply.begin() + s.replySize + 4, [](uint8_t b) {
            return b == kMarker;
        })) << "a byte past the reply was written";
        return Bytes(reply.begin(), reply.begin() + n);
    }
};

// Every row runs against every catalogue operation; the expected answer names which reply shape
// the dispatcher must write.
TEST(HcallHost, Dispatch_OfEveryOperation_FollowsTheRulesOfOneExchange) {
    // Entry and EntryWrote come first, so <= EntryWrote means the entry ran.
    enum Answer { Entry, EntryWrote, Unhandled, Default, Shaped, Bare, Nothing };
    const struct {
        const char* what;
        void (*setUp)(Exchange&);
        Answer answer;
        uint32_t reason = HCALL_REFUSAL_NONE;
    } rows[] = {
        {"entries write every filled value", [](Exchange& x) { x.rec.write = true; }, EntryWrote},
        {"reply over the request", [](Exchange& x) { x.overlap = x.rec.write = true; }, EntryWrote},
        {"request already in the scratch", [](Exchange& x) { x.inScratch = true; }, Entry},
        {"no table", [](Exchange& x) { x.callbacks = nullptr; }, Default},
        {"table of an older host, ending before the entry",
         [](Exchange& x) { x.table.size = kEntryAt[x.op.code - 1]; }, Default},
        {"null entry, unhandled callback",
         [](Exchange& x) {
             x.table = HcallHostCallbacks{};
             x.table.size = sizeof x.table;
             x.table.unhandled = [](void*, uint32_t code) { return int32_t(code * 10); };
         },
         Unhandled},
        {"C++ handler overriding nothing", [](Exchange& x) { x.cxx = true; }, Default},
        {"C++ handler answering unhandled", [](Exchange& x) { x.cxx = x.host.answers = true; },
         Unhandled},
        {"one byte after the fields", [](Exchange& x) { x.setTotal(++x.limits.hostBoundCapacity); },
         Shaped, HCALL_REFUSAL_TRAILING_BYTES},
        {"one byte after the fields, C++",
         [](Exchange& x) { x.setTotal(++x.limits.hostBoundCapacity), x.cxx = true; }, Shaped},
        {"totalLength 4", [](Exchange& x) { x.setTotal(4); }, Shaped,
         HCALL_REFUSAL_SHORT_TOTAL_LENGTH},
        {"host-bound capacity one byte short", [](Exchange& x) { --x.limits.hostBoundCapacity; },
         Shaped, HCALL_REFUSAL_OVER_HOST_CAPACITY},
        {"host-bound capacity 0", [](Exchange& x) { x.limits.hostBoundCapacity = 0; }, Shaped,
         HCALL_REFUSAL_OVER_HOST_CAPACITY},
        {"guest-bound capacity one byte short", [](Exchange& x) { --x.limits.guestBoundCapacity; },
         Bare, HCALL_REFUSAL_OVER_GUEST_CAPACITY},
        {"guest-bound capacity 0", [](Exchange& x) { x.limits.guestBoundCapacity = 0; }, Nothing,
         HCALL_REFUSAL_OVER_GUEST_CAPACITY},
        {"unknown code", [](Exchange& x) { x.guest[0] = hcall::kNumOps + 1; }, Bare,
         HCALL_REFUSAL_UNKNOWN_CODE},
    };
    for (const auto& row : rows) {
        for (const hcall::OpInfo& op : hcall::kOps) {
            SCOPED_TRACE(std::string(row.what) + ": " + op.name);
            Exchange x{op};
            row.setUp(x);
            HcallRefusalInfo why{};
            const Bytes reply = x.run(why);
            // Only the first two answers call the entry; every other case leaves the recorder
            // empty.
            const bool called = row.answer <= EntryWrote;
            EXPECT_EQ(x.rec.code, called ? op.code : 0);
            EXPECT_EQ(x.rec.args, called ? x.s.args : "");
            // Only the C face reports a reason; C++ rows just compare row.reason with itself.
            EXPECT_EQ(x.cxx ? row.reason : why.reason, row.reason) << "the C face's reason";
            // A bare refusal needs four bytes; with the capacity one byte short, a 4-byte reply
            // leaves 3 and the reply is empty.
            const Answer answer =
                row.answer == Bare && x.limits.guestBoundCapacity < 4 ? Nothing : row.answer;
            // The default reply answers 1 for flag operations and 0 otherwise, with out-parameters
            // zeroed.
            const Bytes expected =
                answer == Default   ? sampleReply(op, false, op.result == hcall::Flag)
                : answer == Shaped  ? sampleReply(op, false, kRefusedCode)
                : answer == Bare    ? word(kRefusedCode)
                : answer == Nothing ? Bytes()
                                    : sampleReply(op, answer == EntryWrote, op.code * 10);
            EXPECT_EQ(reply, expected);
        }
    }
}

// hcallGetPropsRpc with an 8-byte buffer: header 8 plus three words gives 20, and a 16-byte reply.
constexpr char kProps[] = "01000000 14000000 08000000 08000000 04000000";

// Each malformed request must report its first broken rule and the byte offset where it occurs.
TEST(HcallHost, Parse_OfRequestsBreakingARule_SaysWhichAndWhere) {
    const struct {
        const char *request, *problem;  // problem "" for a request that is well formed
        uint32_t offset;
        // Rows without limits are parsed with no capacity bound.
        HcallLimits limits = hcall::kNoLimits;
    } rows[] = {
        {"0C000000 1000", "request of 6 bytes is shorter than the header", 0},
        {"00000000 08000000", "unknown operation code 0", 0},
        {"2C000000 08000000", "unknown operation code 44", 0},
        {"10000000 04000000", "totalLength 4 is shorter than the header", 4},
        {"07000000 0C000000 01000000",
         "totalLength 12 exceeds the host-bound capacity 11",
         4,
         {11, 4}},
        {"07000000 0C000000 01000000", "", 0, {12, 4}},
        {"07000000 0C000000", "totalLength 12 runs past the 8 bytes received", 4},
        {"07000000 08000000", "parameter at offset 8 runs past totalLength 8", 8},
        {"0C000000 10000000 00000000 61626300",
         "string count 0 at offset 8 leaves no room for the NUL", 8},
        {"0C000000 10000000 09000000 61626300",
         "string count 9 at offset 8 runs past totalLength 16", 8},
        {"0C000000 10000000 04000000 61626364", "string at offset 8 lacks its terminating NUL", 8},
        {"0C000000 10000000 04000000 61006300", "string at offset 8 holds a NUL before its end", 8},
        {"09000000 0C000000 02000000", "bool field at offset 8 holds 0x00000002", 8},
        {"09000000 0C000000 00010000", "bool field at offset 8 holds 0x00000100", 8},
        {"01000000 14000000 08000000 08000000 08000000", "i32* size field at offset 16 is 8, not 4",
         16},
        {"05000000 14000000 04000000 08000000 08000000", "u64* size field at offset 8 is 4, not 8",
         8},
        {"10000000 0C000000 00000000", "totalLength 12 but the fields end at 8", 8},
        {"01000000 14000000 FFFFFFFF FFFFFFFF 04000000", "buffer length -1 is negative", 8},
        {"05000000 14000000 08000000 F0FFFFFF F0FFFFFF", "buffer length -16 is negative", 12},
        {"01000000 14000000 08000000 10000000 04000000",
         "buffer capacity 8 differs from its length parameter 16", 8},
        {kProps, "reply of 16 bytes exceeds the guest-bound capacity 15", 8, {20, 15}},
        {"07000000 0C000000 01000000",
         "reply of 4 bytes exceeds the guest-bound capacity 3",
         0,
         {12, 3}},
        {kProps, "", 0, {20, 16}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.request);
        const Bytes request = hex(row.request);
        // The parse runs first; the C dispatch below must reach the same verdict on the same
        // bytes.
        const HcallRequest r = hcallParseRequest(request.data(), request.size(), row.limits);
        EXPECT_EQ(hcallFaultText(r), row.problem);
        EXPECT_EQ(r.faultOffset, row.offset);
        // Call text starts with "!malformed " exactly when the parse failed.
        EXPECT_EQ(hcallCallText(r).rfind("!malformed ", 0) == 0, !r.ok()) << "refusals are marked";
        uint8_t scratch[64], reply[64];
        char text[128];
        HcallRefusalInfo why{};
        // No table and no context: only the refusal record is checked here.
        hcallHostDispatch(nullptr, nullptr, request.data(), request.size(), scratch, 64, reply, 64,
                          row.limits, &why);
        // The returned length equals the text written, and it is 0 for a well-formed request.
        EXPECT_EQ(hcallHostRefusalText(&why, text, 128), strlen(row.problem));
        EXPECT_STREQ(text, row.problem) << "as the C face tells it";
    }
}

TEST(HcallHost, Reply_ShortOrWithOtherText_IsReadAndBuiltToItsSizes) {
    Bytes request = hex(kProps), out(16, kMarker);
    HcallRequest r = hcallParseRequest(request.data(), request.size(), hcall::kNoLimits);
    // Only 8 of the 16 bytes the props reply needs, so the text reports the shortfall.
    const Bytes reply = hex("61626300 00000000");
    EXPECT_EQ(hcallExchangeText(r, reply.data(), reply.size()),
              "hcallGetPropsRpc(char[8]=\"abc\", 8, i32*) -> !short reply: 8 of 16 bytes");
    r.params[0].text = "0123456789";
    // Ten characters into a capacity of 8 leave "01234567"; the result -1 gives FFFFFFFF.
    ASSERT_EQ(hcallBuildReply(r, -1, out.data(), out.size()), 16u);
    EXPECT_EQ(out, hex("30313233 34353637 00000000 FFFFFFFF")) << "a long text is cut";
    r.params[0].text = "a", r.params[2].i32 = 9;
    ASSERT_EQ(hcallBuildReply(r, 0, out.data(), out.size()), 16u);
    EXPECT_EQ(out, hex("61000000 00000000 09000000 00000000")) << "a short text is NUL-padded";
    // The builder writes nothing when the output is smaller than the reply.
    EXPECT_EQ(hcallBuildReply(r, 0, out.data(), 15), 0u) << "15 bytes cannot hold the reply";
}

// The C++ face hands an entry its string as a view and takes its bool answer.
struct LaunchHost : HcallHandler {
    // Records the view it was handed and allows only "yes".
    bool hcallIsAppLaunchAllowedRpc(std::string_view pkg) override {
        seen = pkg;
        return pkg == "yes";
    }
    std::string seen;
};

// The third row's scratch is one byte short, so the entry never runs and the reply carries 1.
TEST(HcallHost, Dispatch_ToAHandler_HandsItsEntryTheValues) {
    const struct {
        const char* request;
        size_t scratchShort;  // bytes less than the request
        const char *reply, *seen;
    } rows[] = {
        {"18000000 10000000 04000000 79657300", 0, "01000000", "yes"},
        {"18000000 0F000000 03000000 6E6F00", 0, "00000000", "no"},
        {"18000000 0F000000 03000000 6E6F00", 1, "01000000", ""},  // the scratch bounds it
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.request);
        LaunchHost host;
        const Bytes request = hex(row.request);
        // Each row's scratch is shorter than the request by its scratchShort bytes.
        Bytes scratch(request.size() - row.scratchShort), reply(4, kMarker);
        const HcallLimits limits{uint32_t(request.size()), 4};
        // The reply keeps only the bytes the dispatcher wrote.
        reply.resize(hcallDispatch(host, request.data(), request.size(), scratch.data(),
                                   scratch.size(), reply.data(), reply.size(), limits));
        EXPECT_EQ(reply, hex(row.reply));
        EXPECT_EQ(host.seen, row.seen);
    }
}

// Spaces, commas and tabs may separate bytes, in either case, and the result prints in lower case;
// a lone digit or a non-hex character is refused.
TEST(HcallHost, ParseHex_TakesBlanksBetweenBytesOnly) {
    Bytes bytes;
    EXPECT_TRUE(hcallParseHex("0a0B c0,\tFD", bytes));
    EXPECT_EQ(hcallHex(bytes.data(), bytes.size()), "0a0bc0fd");
    for (const char* bad : {"0a 0", "0 a", "0g"}) EXPECT_FALSE(hcallParseHex(bad, bytes)) << bad;
}

}  // namespace
