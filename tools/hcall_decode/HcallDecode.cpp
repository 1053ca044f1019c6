// The command behind hcall-decode (usage in HcallDecode.h).
#include "HcallDecode.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <istream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "hcall/host/HcallHost.h"

namespace {

// Filled by parseArgs. rest holds the non-option words: the hex byte groups under --hex, otherwise
// at most one file name or "-".
struct Options {
    HcallLimits limits = hcall::kNoLimits;
    bool hexArgs = false;
    std::string reply;
    bool hasReply = false;
    std::vector<std::string> rest;
};

// Returns 2, the usage-error exit code, so that callers can return it directly.
int usage(std::ostream& err) {
    err << "usage: hcall-decode [--host-capacity N] [--guest-capacity N] [FILE | -]\n"
           "       hcall-decode [--host-capacity N] [--guest-capacity N] --hex BYTES... "
           "[--reply HEX]\n";
    return 2;
}

// Base 0 accepts decimal, 0x hex and leading-0 octal. For example, "0x100" gives 256, while "",
// "12k" and "4294967296" fail. "-1" also fails, because strtoull wraps it above 0xFFFFFFFF.
bool parseCapacity(const char* text, uint32_t& out) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 0);
    if (*text == '\0' || *end != '\0' || v > 0xFFFFFFFFULL) return false;
    out = uint32_t(v);
    return true;
}

// An option that needs a value but is the last word has hasValue false, so it falls to the "--"
// branch and fails. A lone "-" has size 1 and goes to rest.
bool parseArgs(int argc, const char* const* argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--hex") {
            o.hexArgs = true;
        } else if (a == "--reply" && hasValue) {
            o.reply = argv[++i];
            o.hasReply = true;
        } else if (a == "--host-capacity" && hasValue) {
            if (!parseCapacity(argv[++i], o.limits.hostBoundCapacity)) return false;
        } else if (a == "--guest-capacity" && hasValue) {
            if (!parseCapacity(argv[++i], o.limits.guestBoundCapacity)) return false;
        } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
            return false;
        } else {
            o.rest.push_back(a);
        }
    }
    // The result is false for --reply without --hex, for --hex with no byte words, or for more
    // than one file.
    if (o.hasReply && !o.hexArgs) return false;
    return o.hexArgs ? !o.rest.empty() : o.rest.size() <= 1;
}

// Decodes one request (and reply, when given) and prints its line.
bool decodeOne(const Options& o, const std::vector<uint8_t>& request,
               const std::vector<uint8_t>* reply, std::ostream& out) {
    // The decoded line is printed even when the request is malformed; only the return value
    // reports it.
    const HcallRequest r = hcallParseRequest(request.data(), request.size(), o.limits);
    out << (reply ? hcallExchangeText(r, reply->data(), reply->size()) : hcallCallText(r)) << '\n';
    return r.ok();
}

// The value of a "key=" token in a trace line, or empty.
std::string token(const std::string& line, const char* key) {
    std::istringstream words(line);
    std::string word;
    const size_t n = std::strlen(key);
    while (words >> word)
        if (word.compare(0, n, key) == 0) return word.substr(n);
    return {};
}

// The request and reply columns of a line: a corpus line's first two, a
// trace line's tokens, or the whole line as request bytes.
void columns(const std::string& line, std::string& request, std::string& reply) {
    // Example: "01 02 | 03 | x" gives request "01 02" and reply "03". With no second " | ", a
    // length of npos takes the rest of the line as the reply.
    const size_t bar = line.find(" | ");
    if (bar != std::string::npos) {
        const size_t end = line.find(" | ", bar + 3);
        request = line.substr(0, bar);
        reply = line.substr(bar + 3, end == std::string::npos ? end : end - bar - 3);
    } else if (!(request = token(line, "req=")).empty()) {
        reply = token(line, "reply=");
    } else {
        request = line;
    }
}

bool decodeLine(const Options& o, const std::string& line, size_t lineNo, std::ostream& out) {
    std::string req, rep;
    columns(line, req, rep);
    // A reply of "-" means none, matching the trace format.
    const bool hasReply = !rep.empty() && rep != "-";
    std::vector<uint8_t> request, reply;
    // The line number goes to the output stream and the run continues; false makes the exit code
    // 1.
    if (!hcallParseHex(req, request) || (hasReply && !hcallParseHex(rep, reply))) {
        out << "!unreadable line " << lineNo << '\n';
        return false;
    }
    return decodeOne(o, request, hasReply ? &reply : nullptr, out);
}

bool decodeStream(const Options& o, std::istream& in, std::ostream& out) {
    bool allGood = true;
    std::string line;
    // Blank and comment lines are counted too, so the reported numbers match the file's own lines.
    for (size_t lineNo = 1; std::getline(in, line); ++lineNo) {
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') continue;
        // The trailing '\r' of a CRLF file is removed before the columns are split.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // decodeLine comes first in the expression, so every line is still decoded after one has
        // failed.
        allGood = decodeLine(o, line, lineNo, out) && allGood;
    }
    return allGood;
}

}  // namespace

int hcallDecodeMain(int argc, const char* const* argv, std::istream& in, std::ostream& out,
                    std::ostream& err) {
    Options o;
    if (!parseArgs(argc, argv, o)) return usage(err);
    bool good = false;
    if (o.hexArgs) {
        std::string joined;
        // Joining the words with spaces lets the request bytes be spread over several arguments.
        for (const std::string& part : o.rest) joined += part + " ";
        std::vector<uint8_t> request, reply;
        // Bad hex on the command line is a usage error (2), unlike an unreadable stream line,
        // which gives 1.
        if (!hcallParseHex(joined, request) || (o.hasReply && !hcallParseHex(o.reply, reply))) {
            err << "hcall-decode: not hex bytes\n";
            return 2;
        }
        good = decodeOne(o, request, o.hasReply ? &reply : nullptr, out);
    } else if (o.rest.empty() || o.rest[0] == "-") {
        good = decodeStream(o, in, out);
    } else {
        std::ifstream file(o.rest[0]);
        if (!file) {
            err << "hcall-decode: cannot read " << o.rest[0] << '\n';
            return 2;
        }
        good = decodeStream(o, file, out);
    }
    // Exits 1 when any request was malformed or any line was unreadable, and 0 otherwise.
    return good ? 0 : 1;
}
