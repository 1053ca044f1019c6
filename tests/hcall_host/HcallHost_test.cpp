// The host half's rules (HcallHostC.h) for every operation of the catalogue, the
// reasons and places of refusals, and odd replies. The golden corpus holds the
// exact bytes of each operation (tests/hcall/HcallGolden_test.cpp).

#include "hcall/host/HcallHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "hcall/host/HcallBytes.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t kMarker = 0xEE;
constexpr int32_t kRefusedCode = 99;

Bytes hex(const std::string& text) {
    Bytes bytes;
    EXPECT_TRUE(hcallParseHex(text, bytes)) << "not hex: " << text;
    return bytes;
}

Bytes word(uint32_t value) {
    Bytes bytes(4);
    hcall::putLe32(bytes.data(), value);
    return bytes;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A well-formed request of an operation: strings "ab", every i32 8 (which is
// also the capacity of a buffer before it), bools true; with its arguments as
// the recorder below writes them and the size of its reply.
struct Sample {
    Bytes request;
    std::string args;
    uint32_t replySize = hcall::kResultSize;
};

Sample sample(const hcall::OpInfo& op) {
    static const char* const kShown[] = {"\"ab\"", "8", "true", "char*", "i32*", "u64*"};
    static const uint32_t kWord[] = {3, 8, 1, 8, 4, 8};
    Sample s;
    s.request = Bytes(hcall::kHeaderSize);
    for (int i = 0; i < op.numParams; ++i) {
        const hcall::Kind kind = op.params[i];
        s.request = s.request + word(kWord[kind]) + (kind == hcall::Str ? hex("616200") : Bytes());
        s.args += (i ? ", " : "") + std::string(kShown[kind]);
        s.replySize += hcall::filledSize(kind, kWord[kind]);
    }
    hcall::putLe32(s.request.data(), op.code);
    hcall::putLe32(s.request.data() + 4, uint32_t(s.request.size()));
    return s;
}

// The reply to the sample: each filled value as the recorder leaves it
// (written: 'x' over a buffer, 7 through an i32 *, 9 through a u64 *;
// otherwise zero), then the result.
Bytes sampleReply(const hcall::OpInfo& op, bool written, uint32_t result) {
    Bytes reply;
    for (int i = 0; i < op.numParams; ++i) {
        const hcall::Kind kind = op.params[i];
        if (kind == hcall::Buf) reply = reply + Bytes(8, written ? 'x' : 0);
        if (kind == hcall::OutI32) reply = reply + word(written ? 7 : 0);
        if (kind == hcall::OutU64) reply = reply + word(written ? 9 : 0) + word(0);
    }
    return reply + word(op.result == hcall::Flag ? result != 0 : result);
}

// Each call the dispatcher makes: the entry's code and its arguments. With
// `guest` set it first overwrites that memory, as a guest may while the host
// serves it.
struct Recorder {
    Bytes* guest = nullptr;
    bool write = false;
    uint32_t code = 0;
    std::string args;

    std::string show(const char* s) { return '"' + std::string(s) + '"'; }
    std::string show(int32_t v) { return std::to_string(v); }
    std::string show(bool v) { return v ? "true" : "false"; }
    std::string show(char* buffer) {
        if (write) std::memset(buffer, 'x', 8);  // the sample's capacity
        return "char*";
    }
    std::string show(int32_t* value) {
        if (write) *value = 7;
        return "i32*";
    }
    std::string show(uint64_t* value) {
        if (write) *value = 9;
        return "u64*";
    }
};

template <typename... Args>
int32_t record(void* ctx, uint32_t code, Args... args) {
    Recorder& r = *static_cast<Recorder*>(ctx);
    if (r.guest != nullptr) std::fill(r.guest->begin(), r.guest->end(), kMarker);
    r.code = code;
    ((r.args += (r.args.empty() ? "" : ", ") + r.show(args)), ...);
    return int32_t(code * 10);
}

HcallHostCallbacks recordingTable() {
    HcallHostCallbacks table{};
    table.size = sizeof table;
    table.malformed = [](void*, const HcallRefusalInfo*) { return kRefusedCode; };
#define HCALL_RECORD(code, name, result, sig, params)                   \
    table.name = [](void* ctx, auto... args) -> HCALL_HOST_C_##result { \
        return HCALL_HOST_C_##result(record(ctx, code, args...));       \
    };
    HCALL_CATALOGUE(HCALL_RECORD)
#undef HCALL_RECORD
    return table;
}

constexpr size_t kEntryAt[] = {
#define HCALL_ENTRY_AT(code, name, result, sig, params) offsetof(HcallHostCallbacks, name),
    HCALL_CATALOGUE(HCALL_ENTRY_AT)
#undef HCALL_ENTRY_AT
};

// The bytes dispatch wrote, checking that the `room` bytes after them kept
// their marker.
Bytes written(const Bytes& reply, size_t n, size_t room) {
    EXPECT_TRUE(std::all_of(reply.begin() + n, reply.begin() + n + room, [](uint8_t b) {
        return b == kMarker;
    })) << "a byte past the reply was written";
    return Bytes(reply.begin(), reply.begin() + n);
}

TEST(HcallHost, Dispatch_OfEveryOperation_CallsItsEntryWithTheCopyAndRepliesWithItsAnswer) {
    const HcallHostCallbacks table = recordingTable();
    const struct {
        const char* layout;
        bool overlap, inScratch, write;
    } rows[] = {
        {"reply apart, entries write nothing", false, false, false},
        {"reply apart, entries write every filled value", false, false, true},
        {"reply over the request", true, false, true},
        {"request already in the scratch", false, true, false},
    };
    for (const auto& row : rows) {
        for (const hcall::OpInfo& op : hcall::kOps) {
            SCOPED_TRACE(std::string(row.layout) + ": " + op.name);
            const Sample s = sample(op);
            const auto total = uint32_t(s.request.size());
            Bytes guest = s.request + Bytes(s.replySize + 4, kMarker), scratch(total, 0);
            if (row.inScratch) scratch = s.request;
            Bytes apart(s.replySize + 4, kMarker);
            Bytes& reply = row.overlap ? guest : apart;
            Recorder rec;
            rec.guest = row.inScratch ? nullptr : &guest;
            rec.write = row.write;
            HcallRefusalInfo why{};
            const size_t n = hcallHostDispatch(
                &table, &rec, row.inScratch ? scratch.data() : guest.data(), guest.size(),
                scratch.data(), total, reply.data(), s.replySize, {total, s.replySize}, &why);
            EXPECT_EQ(why.reason, HCALL_REFUSAL_NONE);
            EXPECT_EQ(rec.code, op.code);
            EXPECT_EQ(rec.args, s.args);
            EXPECT_EQ(written(reply, n, 4), sampleReply(op, row.write, op.code * 10));
        }
    }
}

TEST(HcallHost, Dispatch_OfAnUnhandledOperation_AnswersItsDefault) {
    HcallHostCallbacks older = recordingTable(), withUnhandled{};
    withUnhandled.size = sizeof withUnhandled;
    withUnhandled.unhandled = [](void*, uint32_t code) { return int32_t(code * 10); };
    HcallHandler cxx;  // overrides nothing
    const struct {
        const char* table;
        const HcallHostCallbacks* callbacks;
        bool answers;  // the unhandled callback's answer, else 0 and the launch allowed
    } rows[] = {
        {"no table", nullptr, false},
        {"table of an older host, ending before the entry", &older, false},
        {"null entry, unhandled callback", &withUnhandled, true},
        {"C++ handler", nullptr, false},
    };
    for (const auto& row : rows) {
        for (const hcall::OpInfo& op : hcall::kOps) {
            SCOPED_TRACE(std::string(row.table) + ": " + op.name);
            const Sample s = sample(op);
            const auto total = uint32_t(s.request.size());
            Bytes scratch(total), reply(s.replySize + 4, kMarker);
            older.size = kEntryAt[op.code - 1];
            older.unhandled = nullptr;
            Recorder rec;
            const HcallLimits limits{total, s.replySize};
            const size_t n = row.callbacks == nullptr && std::strcmp(row.table, "C++ handler") == 0
                                 ? hcallDispatch(cxx, s.request.data(), total, scratch.data(),
                                                 total, reply.data(), s.replySize, limits)
                                 : hcallHostDispatch(row.callbacks, &rec, s.request.data(), total,
                                                     scratch.data(), total, reply.data(),
                                                     s.replySize, limits, nullptr);
            EXPECT_EQ(rec.code, 0u) << "the entry was called";
            const uint32_t answer = row.answers ? op.code * 10 : op.result == hcall::Flag;
            EXPECT_EQ(written(reply, n, 4), sampleReply(op, false, answer));
        }
    }
}

// A handler that refuses on its own terms, for the C++ face of the refusal.
struct RefusingHandler : HcallHandler {
    int32_t malformed(const HcallRequest&) override { return kRefusedCode; }
};

TEST(HcallHost, Dispatch_OfEveryOperationRefused_AnswersInItsReplysShapeWhereItFits) {
    enum Answer { Shaped, Bare, Nothing };
    const HcallHostCallbacks table = recordingTable();
    const struct {
        const char* breakage;
        uint32_t reason;
        Answer answer;
        bool cxx = false;
    } rows[] = {
        {"one byte after the fields", HCALL_REFUSAL_TRAILING_BYTES, Shaped},
        {"one byte after the fields", HCALL_REFUSAL_TRAILING_BYTES, Shaped, true},
        {"totalLength 4", HCALL_REFUSAL_SHORT_TOTAL_LENGTH, Shaped},
        {"host-bound capacity one byte short", HCALL_REFUSAL_OVER_HOST_CAPACITY, Shaped},
        {"host-bound capacity 0", HCALL_REFUSAL_OVER_HOST_CAPACITY, Shaped},
        {"guest-bound capacity one byte short", HCALL_REFUSAL_OVER_GUEST_CAPACITY, Bare},
        {"guest-bound capacity 0", HCALL_REFUSAL_OVER_GUEST_CAPACITY, Nothing},
        {"unknown code", HCALL_REFUSAL_UNKNOWN_CODE, Bare},
    };
    for (const auto& row : rows) {
        for (const hcall::OpInfo& op : hcall::kOps) {
            SCOPED_TRACE(std::string(row.breakage) + (row.cxx ? " (C++): " : ": ") + op.name);
            const Sample s = sample(op);
            Bytes request = s.request;
            auto total = uint32_t(request.size());
            HcallLimits limits{total, s.replySize};
            const std::string breakage = row.breakage;
            if (breakage == "one byte after the fields") {
                request.push_back(0);
                hcall::putLe32(request.data() + 4, limits.hostBoundCapacity = ++total);
            }
            if (breakage == "totalLength 4") hcall::putLe32(request.data() + 4, 4);
            if (breakage == "host-bound capacity one byte short") --limits.hostBoundCapacity;
            if (breakage == "host-bound capacity 0") limits.hostBoundCapacity = 0;
            if (breakage == "guest-bound capacity one byte short") --limits.guestBoundCapacity;
            if (breakage == "guest-bound capacity 0") limits.guestBoundCapacity = 0;
            if (breakage == "unknown code") hcall::putLe32(request.data(), hcall::kNumOps + 1);
            Bytes scratch(total), reply(s.replySize + 4, kMarker);
            Recorder rec;
            RefusingHandler cxx;
            HcallRefusalInfo why{};
            const size_t n =
                row.cxx
                    ? hcallDispatch(cxx, request.data(), total, scratch.data(), total, reply.data(),
                                    limits.guestBoundCapacity, limits)
                    : hcallHostDispatch(&table, &rec, request.data(), total, scratch.data(), total,
                                        reply.data(), limits.guestBoundCapacity, limits, &why);
            if (!row.cxx) {
                EXPECT_EQ(why.reason, row.reason);
            }
            EXPECT_EQ(rec.code, 0u) << "a refused request reached its entry";
            Answer expected = row.answer;
            if (expected == Bare && limits.guestBoundCapacity < 4) expected = Nothing;
            const Bytes answer = expected == Shaped ? sampleReply(op, false, kRefusedCode)
                                 : expected == Bare ? word(kRefusedCode)
                                                    : Bytes();
            EXPECT_EQ(written(reply, n, reply.size() - n), answer);
        }
    }
}

// The request's strings point into its bytes, which are kept for the run.
HcallRequest parse(const std::string& request, HcallLimits limits = hcall::kNoLimits) {
    static std::deque<Bytes> kept;
    kept.push_back(hex(request));
    return hcallParseRequest(kept.back().data(), kept.back().size(), limits);
}

constexpr char kProps[] = "01000000 14000000 08000000 08000000 04000000";
constexpr char kTime[] = "05000000 14000000 08000000 08000000 08000000";

TEST(HcallHost, Parse_OfRequestsBreakingARule_SaysWhichAndWhere) {
    const struct {
        const char *request, *problem;  // problem "" for a request that is well formed
        uint32_t offset;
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
        {kTime, "reply of 20 bytes exceeds the guest-bound capacity 19", 8, {20, 19}},
        {"07000000 0C000000 01000000",
         "reply of 4 bytes exceeds the guest-bound capacity 3",
         0,
         {12, 3}},
        {kProps, "", 0, {20, 16}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.request);
        const HcallRequest r = parse(row.request, row.limits);
        EXPECT_EQ(hcallFaultText(r), row.problem);
        EXPECT_EQ(r.faultOffset, row.offset);
        EXPECT_EQ(hcallCallText(r).rfind("!malformed ", 0) == 0, !r.ok()) << "refusals are marked";
    }
}

TEST(HcallHost, Text_IntoACallersBuffer_IsCutAsSnprintfCutsIt) {
    const Bytes request = hex("0C000000 10000000 04000000 61626300"), reply = hex("FBFFFFFF");
    const std::string line = "hcallOnLocaleChangedRpc(\"abc\") -> -5";
    const struct {
        size_t capacity;
        const char* text;
    } rows[] = {
        {0, "#"}, {1, ""}, {36, "hcallOnLocaleChangedRpc(\"abc\") -> -"}, {37, line.c_str()}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.capacity);
        char text[64] = "#";
        EXPECT_EQ(hcallHostLine(request.data(), request.size(), reply.data(), reply.size(),
                                hcall::kNoLimits, text, row.capacity),
                  line.size());
        EXPECT_STREQ(text, row.text);
    }
    const HcallRefusalInfo why{HCALL_REFUSAL_UNTERMINATED, 12, 8, 0, 4, 0};
    char text[64];
    EXPECT_EQ(hcallHostRefusalText(&why, text, sizeof text), 44u);
    EXPECT_STREQ(text, "string at offset 8 lacks its terminating NUL");
}

TEST(HcallHost, Reply_ShortOrWithStrayBytes_ReadsAsTheGuestReadsIt) {
    const char* launch = "18000000 0E000000 02000000 7000";
    const struct {
        const char *request, *reply, *text;
    } rows[] = {
        {kProps, "61626300 00000000",
         "hcallGetPropsRpc(char[8]=\"abc\", 8, i32*) -> !short reply: 8 of 16 bytes"},
        {launch, "00FFFFFF", "hcallIsAppLaunchAllowedRpc(\"p\") -> false"},
        {launch, "02000000", "hcallIsAppLaunchAllowedRpc(\"p\") -> true"},
    };
    for (const auto& row : rows) {
        const Bytes reply = hex(row.reply);
        EXPECT_EQ(hcallExchangeText(parse(row.request), reply.data(), reply.size()), row.text);
    }
    HcallRequest r = parse("01000000 14000000 04000000 04000000 04000000");
    Bytes out(12, kMarker);
    r.params[0].text = "0123456789";
    ASSERT_EQ(hcallBuildReply(r, -1, out.data(), out.size()), 12u);
    EXPECT_EQ(out, hex("30313233 00000000 FFFFFFFF")) << "a long text is cut to the capacity";
    r.params[0].text = "a", r.params[2].i32 = 9;
    ASSERT_EQ(hcallBuildReply(r, 0, out.data(), out.size()), 12u);
    EXPECT_EQ(out, hex("61000000 09000000 00000000")) << "a short text is NUL-padded";
    EXPECT_EQ(hcallBuildReply(r, 0, out.data(), 11), 0u) << "11 bytes cannot hold the reply";
    ASSERT_EQ(hcallBuildReply(parse(launch), 2, out.data(), 4), 4u);
    EXPECT_EQ(out, hex("01000000 09000000 00000000")) << "a launch answer is a bool field";
}

// The C++ face hands each entry its values as the handler's own types.
class RecordingHost : public HcallHandler {
  public:
    int32_t hcallOnAppInstalledRpc(std::string_view package, std::string_view activity,
                                   std::string_view label, int32_t versionCode,
                                   std::string_view versionName, std::string_view icon,
                                   std::string_view source, bool isUpdate) override {
        for (std::string_view s : {package, activity, label}) seen += std::string(s) + "|";
        seen += std::to_string(versionCode);
        for (std::string_view s : {versionName, icon, source}) seen += "|" + std::string(s);
        seen += isUpdate ? "|1" : "|0";
        return 11;
    }
    bool hcallIsAppLaunchAllowedRpc(std::string_view pkg) override { return pkg == "yes"; }
    std::string seen;
};

TEST(HcallHost, Dispatch_ToAHandler_HandsItsEntryTheValues) {
    const char* installed =
        "0D000000 34000000 02000000 7000 03000000 616300 02000000 6C00 F9FFFFFF 01000000 00 "
        "02000000 6900 02000000 7300 01000000";
    const struct {
        const char* request;
        size_t scratchShort;  // bytes less than the request
        const char *reply, *seen;
    } rows[] = {
        {installed, 0, "0B000000", "p|ac|l|-7||i|s|1"},
        {installed, 1, "EAFFFFFF", ""},  // the scratch lowers the host-bound capacity
        {"18000000 10000000 04000000 79657300", 0, "01000000", ""},
        {"18000000 0F000000 03000000 6E6F00", 0, "00000000", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.request);
        RecordingHost host;
        const Bytes request = hex(row.request);
        Bytes scratch(request.size() - row.scratchShort), reply(4, kMarker);
        const HcallLimits limits{uint32_t(request.size()), 4};
        reply.resize(hcallDispatch(host, request.data(), request.size(), scratch.data(),
                                   scratch.size(), reply.data(), reply.size(), limits));
        EXPECT_EQ(reply, hex(row.reply));
        EXPECT_EQ(host.seen, row.seen);
    }
}

TEST(HcallHost, ParseHex_TakesBlanksBetweenBytesOnly) {
    Bytes bytes;
    EXPECT_TRUE(hcallParseHex("0a0B c0,\tFD", bytes));
    EXPECT_EQ(hcallHex(bytes.data(), bytes.size()), "0a0bc0fd");
    for (const char* bad : {"0a 0", "0 a", "0g"}) EXPECT_FALSE(hcallParseHex(bad, bytes)) << bad;
}

}  // namespace
