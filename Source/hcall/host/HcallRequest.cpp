// Reading a request against the wire rules, field by field, stopping at the
// first rule it breaks.
#include <cstring>

#include "hcall/host/HcallBytes.h"
#include "hcall/host/HcallHost.h"

namespace {

using hcall::le32;

// Walks the parameter fields of a request whose header holds.
class FieldReader {
  public:
    // mEnd is the request's totalLength, which checkHeader has already kept at or above the header
    // size and within the bytes received, so mPos, starting at the header size, never passes mEnd.
    FieldReader(HcallRequest& request, const uint8_t* bytes)
        : mRequest(request), mBytes(bytes), mEnd(request.totalLength) {}

    // There are three passes in this order. First each field is read, then trailing bytes are
    // refused, then buffers are paired with their length. The pairing needs the field after each
    // buffer already parsed, so it cannot run inside the first loop.
    void read() {
        const hcall::OpInfo& op = *mRequest.op;
        for (int i = 0; i < op.numParams && mRequest.ok(); ++i) readOne(op.params[i], i);
        // The fault records where the fields stopped against totalLength. With totalLength 24 and
        // fields ending at 20, value is 20 and bound is 24.
        if (mRequest.ok() && mPos != mEnd) refuse(HcallFault::TrailingBytes, mPos, mPos, mEnd);
        // The bound i + 1 keeps params[i + 1] in range, so a Buf in the last position has no
        // length partner and is not checked.
        for (int i = 0; i + 1 < op.numParams && mRequest.ok(); ++i)
            if (op.params[i] == hcall::Buf) checkBuffer(mRequest.params[i], mRequest.params[i + 1]);
    }

  private:
    // Each caller tests ok() before going on, so only the first broken rule is recorded.
    void refuse(HcallFault fault, uint32_t at, uint64_t value, uint64_t bound = 0) {
        mRequest.fault = fault;
        mRequest.faultOffset = at;
        mRequest.faultValue = value;
        mRequest.faultBound = bound;
    }

    void readOne(hcall::Kind kind, int index) {
        HcallValue& value = mRequest.params[index];
        value.kind = kind;
        // The offset is taken before reading, so any fault on this field points at its start.
        value.offset = mPos;
        const uint32_t at = mPos;
        // mEnd - mPos cannot wrap because mPos never exceeds mEnd.
        if (mEnd - mPos < hcall::kFieldSize) return refuse(HcallFault::FieldPastEnd, at, at, mEnd);
        const uint32_t word = le32(mBytes + mPos);
        mPos += hcall::kFieldSize;
        // I32 keeps the raw word as signed, so 0xFFFFFFFF reads as -1. The other kinds reset i32
        // below.
        value.i32 = int32_t(word);
        switch (kind) {
            case hcall::Str:
                return readString(value, at, word);
            case hcall::Bool:
                value.flag = word == 1;
                // Only 0 and 1 are accepted, so a word of 2 is refused with value 2.
                if (word > 1) refuse(HcallFault::BadBool, at, word);
                return;
            case hcall::I32:
                return;
            case hcall::Buf:
                value.i32 = 0;
                // The word is the buffer's capacity and counts toward the reply size.
                value.size = word;
                return;
            case hcall::OutI32:
            case hcall::OutU64:
                value.i32 = 0;
                value.size = hcall::filledSize(kind, 0);
                // The size field must equal the kind's fixed filled size, which is recorded as the
                // bound.
                if (word != value.size) refuse(HcallFault::BadFilledSize, at, word, value.size);
                return;
        }
    }

    // count includes the terminating NUL, which the view leaves out: count 4 over "abc\0" gives
    // "abc" and moves mPos by 4. The range is checked before text[count - 1] is read, so nothing
    // past totalLength is touched.
    void readString(HcallValue& value, uint32_t at, uint32_t count) {
        const char* text = reinterpret_cast<const char*>(mBytes + mPos);
        value.i32 = 0;
        if (count == 0) {
            refuse(HcallFault::EmptyString, at, count);
        } else if (count > mEnd - mPos) {
            refuse(HcallFault::StringPastEnd, at, count, mEnd);
        } else if (text[count - 1] != 0) {
            refuse(HcallFault::Unterminated, at, count);
        } else if (std::memchr(text, 0, count - 1) != nullptr) {
            refuse(HcallFault::InnerNul, at, count);
        } else {
            value.text = std::string_view(text, count - 1);
            mPos += count;
        }
    }

    // A buffer's capacity travels twice, as its own field and as the length
    // parameter after it; the host trusts neither alone.
    void checkBuffer(const HcallValue& buffer, const HcallValue& length) {
        // A capacity with its top bit set, such as 0x80000000, is refused as negative before the
        // comparison.
        if (int32_t(buffer.size) < 0) {
            refuse(HcallFault::NegativeBuffer, buffer.offset, buffer.size);
        } else if (uint32_t(length.i32) != buffer.size) {
            refuse(HcallFault::BufferMismatch, buffer.offset, buffer.size, uint32_t(length.i32));
        }
    }

    HcallRequest& mRequest;
    const uint8_t* mBytes;
    uint32_t mEnd;
    uint32_t mPos = hcall::kHeaderSize;
};

// This is the offset of totalLength within the header, reported for every fault about it.
constexpr uint32_t kTotalLengthAt = 4;

// The order of the branches sets which fault wins. A request too short for a header is refused
// before its code is looked up, and capacity is checked before received length, so an oversized
// totalLength reports the capacity.
void checkHeader(HcallRequest& r, size_t length, HcallLimits limits) {
    auto refuse = [&r](HcallFault fault, uint32_t at, uint64_t value, uint64_t bound) {
        r.fault = fault;
        r.faultOffset = at;
        r.faultValue = value;
        r.faultBound = bound;
    };
    if (length < hcall::kHeaderSize) {
        refuse(HcallFault::ShortHeader, 0, length, hcall::kHeaderSize);
    } else if (r.op == nullptr) {
        refuse(HcallFault::UnknownCode, 0, r.opCode, hcall::kNumOps);
    } else if (r.totalLength < hcall::kHeaderSize) {
        refuse(HcallFault::ShortTotalLength, kTotalLengthAt, r.totalLength, hcall::kHeaderSize);
    } else if (r.totalLength > limits.hostBoundCapacity) {
        refuse(HcallFault::OverHostCapacity, kTotalLengthAt, r.totalLength,
               limits.hostBoundCapacity);
    } else if (r.totalLength > length) {
        refuse(HcallFault::PastReceived, kTotalLengthAt, r.totalLength, length);
    }
}

}  // namespace

HcallRequest hcallParseRequest(const uint8_t* bytes, size_t length, HcallLimits limits) {
    HcallRequest r;
    // opCode and totalLength are read only when their bytes arrived; otherwise they keep their
    // defaults and checkHeader refuses.
    if (length >= 4) r.opCode = le32(bytes);
    if (length >= hcall::kHeaderSize) r.totalLength = le32(bytes + 4);
    r.op = hcall::findOp(r.opCode);
    checkHeader(r, length, limits);
    if (r.ok()) FieldReader(r, bytes).read();
    if (!r.ok()) return r;

    // The sum is 64-bit, so several 32-bit capacities added together cannot wrap before the
    // comparison.
    uint64_t replySize = hcall::kResultSize;
    const HcallValue* firstFilled = nullptr;
    for (int i = 0; i < r.op->numParams; ++i) {
        replySize += r.params[i].size;
        // A kind counts as filled when filledSize gives it a nonzero size for a word of 1.
        const bool filled = hcall::filledSize(r.params[i].kind, 1) != 0;
        if (filled && firstFilled == nullptr) firstFilled = &r.params[i];
    }
    if (replySize > limits.guestBoundCapacity) {
        r.fault = HcallFault::OverGuestCapacity;
        // The reply is the filled data's; with none, the operation's own.
        r.faultOffset = firstFilled ? firstFilled->offset : 0;
        r.faultValue = replySize;
        r.faultBound = limits.guestBoundCapacity;
    } else {
        // replySize is recorded only for a request that fits, so a refused request keeps its
        // default.
        r.replySize = uint32_t(replySize);
    }
    return r;
}
