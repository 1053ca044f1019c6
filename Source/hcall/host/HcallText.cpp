// Requests and replies as the one-line text that traces and tools print.
#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "hcall/host/HcallHost.h"

namespace {

// vsnprintf cuts any longer message to 159 characters plus NUL.
__attribute__((format(printf, 1, 2))) std::string format(const char* fmt, ...) {
    char line[160];
    va_list ap;
    va_start(ap, fmt);
    (void)vsnprintf(line, sizeof line, fmt, ap);  // every message fits the line
    va_end(ap);
    return line;
}

std::string quote(std::string_view text) {
    return hcallQuote(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Buffers and pointers show their contents only once answered, that is, after a reply was read
// into the value.
std::string valueText(const HcallValue& v) {
    switch (v.kind) {
        case hcall::Str:
            return quote(v.text);
        case hcall::I32:
            return std::to_string(v.i32);
        case hcall::Bool:
            return v.flag ? "true" : "false";
        case hcall::Buf: {
            std::string text = format("char[%" PRIu32 "]", v.size);
            if (!v.answered) return text;
            // The text is shown up to the first NUL. char[8] holding "hi\0…" prints as
            // char[8]="hi", and a buffer with no NUL prints whole, marked unterminated.
            const size_t nul = v.text.find('\0');
            if (nul == std::string_view::npos) return text + "=" + quote(v.text) + "(unterminated)";
            return text + "=" + quote(v.text.substr(0, nul));
        }
        case hcall::OutI32:
            return v.answered ? format("i32*=%" PRId32, v.i32) : "i32*";
        case hcall::OutU64:
            return v.answered ? format("u64*=%" PRIu64, v.u64) : "u64*";
    }
    return "?";
}

}  // namespace

// Each case reads the same fields that its refusal stored: offset, value and bound. A fault number
// that no case matches falls through to "unknown fault".
std::string hcallFaultText(const HcallRequest& r) {
    const uint32_t at = r.faultOffset;
    const uint64_t value = r.faultValue;
    const uint64_t bound = r.faultBound;
    switch (r.fault) {
        case HcallFault::None:
            return {};
        case HcallFault::ShortHeader:
            return format("request of %" PRIu64 " bytes is shorter than the header", value);
        case HcallFault::UnknownCode:
            return format("unknown operation code %" PRIu64, value);
        case HcallFault::ShortTotalLength:
            return format("totalLength %" PRIu64 " is shorter than the header", value);
        case HcallFault::OverHostCapacity:
            return format("totalLength %" PRIu64 " exceeds the host-bound capacity %" PRIu64, value,
                          bound);
        case HcallFault::PastReceived:
            return format("totalLength %" PRIu64 " runs past the %" PRIu64 " bytes received", value,
                          bound);
        case HcallFault::FieldPastEnd:
            return format("parameter at offset %u runs past totalLength %" PRIu64, at, bound);
        case HcallFault::EmptyString:
            return format("string count 0 at offset %u leaves no room for the NUL", at);
        case HcallFault::StringPastEnd:
            return format("string count %" PRIu64 " at offset %u runs past totalLength %" PRIu64,
                          value, at, bound);
        case HcallFault::Unterminated:
            return format("string at offset %u lacks its terminating NUL", at);
        case HcallFault::InnerNul:
            return format("string at offset %u holds a NUL before its end", at);
        case HcallFault::BadBool:
            return format("bool field at offset %u holds 0x%08" PRIx64, at, value);
        case HcallFault::BadFilledSize:
            // A bound of 4 is printed as i32*, and any other bound as u64*.
            return format("%s size field at offset %u is %" PRIu64 ", not %" PRIu64,
                          bound == 4 ? "i32*" : "u64*", at, value, bound);
        case HcallFault::TrailingBytes:
            return format("totalLength %" PRIu64 " but the fields end at %u", bound, at);
        case HcallFault::NegativeBuffer:
            return format("buffer length %" PRId32 " is negative", int32_t(value));
        case HcallFault::BufferMismatch:
            // The bound holds the length parameter as unsigned, so it is cast back to print the
            // signed value as sent.
            return format("buffer capacity %" PRIu64 " differs from its length parameter %" PRId32,
                          value, int32_t(bound));
        case HcallFault::OverGuestCapacity:
            return format("reply of %" PRIu64 " bytes exceeds the guest-bound capacity %" PRIu64,
                          value, bound);
    }
    return "unknown fault";
}

std::string hcallCallText(const HcallRequest& r) {
    if (!r.ok()) {
        // An unknown code has no operation, so its number is shown instead, as "op 99".
        const std::string name = r.op ? r.op->name : format("op %" PRIu32, r.opCode);
        return "!malformed " + name + ": " + hcallFaultText(r);
    }
    std::string text = r.op->name;
    text += '(';
    for (int i = 0; i < r.numParams(); ++i) text += (i ? ", " : "") + valueText(r.params[i]);
    return text + ')';
}

std::string hcallExchangeText(const HcallRequest& request, const uint8_t* reply, size_t length) {
    if (!request.ok()) return hcallCallText(request);
    // The copy receives the reply's values, so the caller's request is left unchanged.
    HcallRequest answered = request;
    int32_t result = 0;
    const bool whole = hcallReadReply(answered, reply, length, result);
    std::string text = hcallCallText(answered);
    if (!whole)
        return text +
               format(" -> !short reply: %zu of %" PRIu32 " bytes", length, request.replySize);
    // For a Flag result, any nonzero value prints as true.
    if (request.op->result == hcall::Flag) return text + (result ? " -> true" : " -> false");
    return text + " -> " + std::to_string(result);
}

// Quotes, backslash, newline, carriage return and tab get their short escapes. Other bytes below
// 0x20 or from 0x7F up become \x and two hex digits, so 0xE9 prints as \xe9.
std::string hcallQuote(const uint8_t* bytes, size_t length) {
    std::string out = "\"";
    for (size_t i = 0; i < length; ++i) {
        const uint8_t c = bytes[i];
        const char* escape = c == '"'    ? "\\\""
                             : c == '\\' ? "\\\\"
                             : c == '\n' ? "\\n"
                             : c == '\r' ? "\\r"
                             : c == '\t' ? "\\t"
                                         : nullptr;
        if (escape != nullptr) {
            out += escape;
        } else if (c < 0x20 || c >= 0x7F) {
            out += format("\\x%02x", c);
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// Each byte gives two lowercase digits with no separators, so {0x0A, 0xFF} gives "0aff".
std::string hcallHex(const uint8_t* bytes, size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0xF];
    }
    return out;
}

// Digits must come in pairs. Spaces, tabs and commas are skipped only between pairs. "0a ff" gives
// {0x0a, 0xff}, while "0 a", an odd digit count, or any other character returns false and leaves
// the bytes parsed so far.
bool hcallParseHex(const std::string& text, std::vector<uint8_t>& bytes) {
    bytes.clear();
    int high = -1;
    for (const char c : text) {
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) {
            if ((c != ' ' && c != '\t' && c != ',') || high >= 0) return false;
        } else if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(uint8_t(high << 4 | digit));
            high = -1;
        }
    }
    return high < 0;
}

namespace {

// As snprintf does: the text cut to capacity - 1 bytes and a NUL; its whole
// length returned.
size_t copyOut(const std::string& text, char* out, size_t capacity) {
    // A capacity of 0 writes nothing. Returning the full length lets a caller see truncation: 30
    // characters into capacity 10 write 9 plus NUL and return 30.
    if (capacity != 0) {
        const size_t n = std::min(text.size(), capacity - 1);
        std::memcpy(out, text.data(), n);
        out[n] = '\0';
    }
    return text.size();
}

}  // namespace

size_t hcallHostRefusalText(const HcallRefusalInfo* refusal, char* text, size_t capacity) noexcept {
    HcallRequest r;
    if (refusal != nullptr) {
        // A reason beyond the last known one is mapped to a number no case matches, so its text is
        // "unknown fault".
        const bool known = refusal->reason <= uint32_t(HcallFault::OverGuestCapacity);
        r.fault = known ? HcallFault(refusal->reason) : HcallFault(UINT8_MAX);
        r.faultOffset = refusal->offset;
        r.faultValue = refusal->value;
        r.faultBound = refusal->bound;
    }
    return copyOut(hcallFaultText(r), text, capacity);
}

size_t hcallHostLine(const uint8_t* request, size_t length, const uint8_t* reply,
                     size_t replyLength, HcallLimits limits, char* text, size_t capacity) noexcept {
    // The request is parsed here against the given limits. When a reply is given, the line adds
    // the result; otherwise it shows the call alone.
    const HcallRequest r = hcallParseRequest(request, length, limits);
    return copyOut(reply != nullptr ? hcallExchangeText(r, reply, replyLength) : hcallCallText(r),
                   text, capacity);
}
