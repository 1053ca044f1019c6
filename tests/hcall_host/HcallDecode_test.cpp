// hcall-decode's command line, run in process.

#include "HcallDecode.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(HcallDecode, CommandLine_OfEachForm_PrintsTheDecodedCallsAndExitsWithTheirState) {
    const char* locale = "0c000000 10000000 04000000 61626300";
    const std::string line = "hcallOnLocaleChangedRpc(\"abc\")";
    const struct {
        std::vector<const char*> args;
        std::string in, out;
        int status;
    } rows[] = {
        {{}, locale + std::string(" | fbffffff | anything\n"), line + " -> -5\n", 0},
        {{"-"},
         "req=" + std::string("0c000000100000000400000061626300") + " reply=-\n",
         line + "\n",
         0},
        {{}, "# comment\n\n" + std::string(locale) + "\r\n", line + "\n", 0},
        {{}, "0c00 | zz | x\n", "!unreadable line 1\n", 1},
        {{"--host-capacity", "15"},
         locale + std::string("\n"),
         "!malformed hcallOnLocaleChangedRpc: totalLength 16 exceeds the host-bound capacity 15\n",
         1},
        {{"--hex", "0c000000", "10000000", "04000000", "61626300", "--reply", "00000000"},
         "",
         line + " -> 0\n",
         0},
        {{"--reply", "00"}, "", "", 2},
        {{"--guest-capacity", "-1"}, "", "", 2},
        {{"--hex", "0g"}, "", "", 2},
        {{"/nonexistent/trace"}, "", "", 2},
    };
    for (const auto& row : rows) {
        std::vector<const char*> argv{"hcall-decode"};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        SCOPED_TRACE(row.in + (row.args.empty() ? "" : row.args[0]));
        std::istringstream in(row.in);
        std::ostringstream out, err;
        EXPECT_EQ(hcallDecodeMain(int(argv.size()), argv.data(), in, out, err), row.status);
        EXPECT_EQ(out.str(), row.out);
        EXPECT_EQ(err.str().empty(), row.status != 2) << err.str();
    }
}

}  // namespace
