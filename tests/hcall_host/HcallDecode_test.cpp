// hcall-decode's command line, run in process.

#include "HcallDecode.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// Each row runs the command line in process with its arguments and input. Status 0 means every
// call decoded, 1 means some line printed with a leading "!", and 2 means the arguments themselves
// were rejected.
TEST(HcallDecode, CommandLine_OfEachForm_PrintsTheDecodedCallsAndExitsWithTheirState) {
    const struct {
        std::vector<const char*> args;
        const char *in, *out;
        int status;
    } rows[] = {
        {{},
         "07000000 0c000000 01000000 | fbffffff | x\n",
         "hcallOnOrientationChangedRpc(1) -> -5\n",
         0},
        {{"-"}, "req=070000000c00000001000000 reply=-\n", "hcallOnOrientationChangedRpc(1)\n", 0},
        {{}, "# comment\n\n07000000 0c000000 01000000\r\n", "hcallOnOrientationChangedRpc(1)\n", 0},
        {{}, "0c00 | zz | x\n", "!unreadable line 1\n", 1},
        {{"--host-capacity", "11"},
         "07000000 0c000000 01000000\n",
         "!malformed hcallOnOrientationChangedRpc: totalLength 12 exceeds the host-bound capacity "
         "11\n",
         1},
        {{"--hex", "07000000", "0c000000 01000000", "--reply", "00000000"},
         "",
         "hcallOnOrientationChangedRpc(1) -> 0\n",
         0},
        {{"--reply", "00"}, "", "", 2},
        {{"--guest-capacity", "-1"}, "", "", 2},
        {{"--hex", "0g"}, "", "", 2},
        {{"/nonexistent/trace"}, "", "", 2},
    };
    for (const auto& row : rows) {
        // The program name comes first, as a shell would pass it, so row arguments start at
        // argv[1].
        std::vector<const char*> argv{"hcall-decode"};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        // The input and first argument together identify a failing row.
        SCOPED_TRACE(std::string(row.in) + (row.args.empty() ? "" : row.args[0]));
        std::istringstream in(row.in);
        std::ostringstream out, err;
        EXPECT_EQ(hcallDecodeMain(int(argv.size()), argv.data(), in, out, err), row.status);
        EXPECT_EQ(out.str(), row.out);
        // Only status 2 writes to stderr; other statuses report problems on stdout.
        EXPECT_EQ(err.str().empty(), row.status != 2) << err.str();
    }
}

}  // namespace
