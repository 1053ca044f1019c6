// The host half fed a request (as long as its totalLength says) and a reply: it
// describes and rebuilds what it accepts, says why it refuses, and its C dispatch
// stays inside any capacities. tests/hcall_host tables each rule.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "hcall/host/HcallHost.h"

namespace {

using fuzz::expect;

// Exactly the input's bytes in an allocation of their own, so ASan sees any read past them.
using Exact = std::vector<uint8_t>;

bool decode(const Exact& req, const Exact* reply) {
    HcallRequest r = hcallParseRequest(req.data(), req.size(), hcall::kNoLimits);
    const std::string text =
        reply ? hcallExchangeText(r, reply->data(), reply->size()) : hcallCallText(r);
    expect(r.ok() == hcallFaultText(r).empty(), "a rejected request says why");
    if (!r.ok() || reply == nullptr) return r.ok();
    if (reply->size() < r.replySize) {
        expect(text.find(" -> !short reply: ") != std::string::npos, "a short reply is told");
        return true;
    }
    // Read back, the reply builds the same bytes; a bool result as 01 or 00.
    std::vector<uint8_t> want(reply->begin(), reply->begin() + r.replySize), built(want);
    uint8_t* word = want.data() + want.size() - 4;
    const std::string shown = r.op->result == hcall::Flag
                                  ? (word[0] ? " -> true" : " -> false")
                                  : " -> " + std::to_string(int32_t(fuzz::le32(word)));
    expect(text.size() >= shown.size() &&
               text.compare(text.size() - shown.size(), shown.size(), shown) == 0,
           "the answer shown is the reply's last word");
    if (r.op->result == hcall::Flag) word[0] = word[0] != 0, word[1] = word[2] = word[3] = 0;
    int32_t result = 0;
    expect(hcallReadReply(r, reply->data(), r.replySize, result), "a whole reply reads");
    expect(hcallBuildReply(r, result, built.data(), built.size()) == r.replySize && built == want,
           "the reply builds back from what was read");
    return true;
}

int32_t refusedWith(void*, const HcallRefusalInfo*) { return 0x5A5A5A5A; }

// Serves the request through the C face with scratch and reply exactly as large
// as the capacities, and default answers only.
void dispatch(const Exact& req, HcallLimits limits) {
    HcallHostCallbacks callbacks{};
    callbacks.size = sizeof callbacks;
    callbacks.malformed = refusedWith;
    Exact scratch(limits.hostBoundCapacity), reply(limits.guestBoundCapacity + 8, 0xEE);
    HcallRefusalInfo why;
    const size_t n =
        hcallHostDispatch(&callbacks, nullptr, req.data(), req.size(), scratch.data(),
                          scratch.size(), reply.data(), limits.guestBoundCapacity, limits, &why);
    const HcallRequest r = hcallParseRequest(req.data(), req.size(), limits);
    expect(r.ok() == (why.reason == HCALL_REFUSAL_NONE), "dispatch refuses what the parser does");
    expect(n <= limits.guestBoundCapacity, "the reply fits the guest-bound capacity");
    expect(std::all_of(reply.begin() + n, reply.end(), [](uint8_t b) { return b == 0xEE; }),
           "nothing is written past the reply");
    if (n < 4) return;
    expect(std::all_of(reply.begin(), reply.begin() + n - 4, [](uint8_t b) { return b == 0; }),
           "filled data nobody wrote is zero");
    const uint32_t result = fuzz::le32(reply.data() + n - 4);
    const bool flag = r.op != nullptr && r.op->result == hcall::Flag;
    if (r.ok()) expect(result == (flag ? 1u : 0u), "an unhandled call answers its default");
    if (!r.ok() && n > 4) expect(result == (flag ? 1u : 0x5A5A5A5Au), "a shaped refusal's code");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t length = size >= 8 ? std::min<size_t>(size, fuzz::le32(data + 4)) : size;
    const Exact request(data, data + length), reply(data + length, data + size),
        whole(data, data + size);
    decode(whole, nullptr);
    if (reply.size() >= 4)  // capacities up to 64 KiB from the reply's first bytes
        dispatch(request, {uint32_t(reply[0] | reply[1] << 8), uint32_t(reply[2] | reply[3] << 8)});
    if (!decode(request, &reply)) return 0;
    const uint32_t total = fuzz::le32(data + 4);
    const uint32_t room = hcallParseRequest(data, length, hcall::kNoLimits).replySize;
    if (room <= 65536) dispatch(request, {total, room});  // a buffer's capacity may ask for GiBs
    return 0;
}
