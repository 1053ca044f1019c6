// Entry and exit lines of host calls of every shape, exactly as the logger receives them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "DeviceSession.h"
#include "LogRecorder.h"

namespace {

// What the filled-parameter rows hand the calls; gBuffer starts each row as "before".
char gBuffer[16];
int32_t gValue;
uint64_t gTime;

// Each row restarts the device model with its own script tweak, resets gBuffer, clears the
// recorder and makes one call. It then checks the HCALL lines captured: an info entry line and,
// unless the call is refused, a debug exit line.
TEST(HcallLog, Lines_OfEveryShape_AreExact) {
    // The addresses are formatted with the same "%p" the logger's printf uses, so the expected
    // text matches however this platform renders a pointer.
    char pv[32], pt[32];
    std::snprintf(pv, sizeof(pv), "%p", static_cast<void*>(&gValue));
    std::snprintf(pt, sizeof(pt), "%p", static_cast<void*>(&gTime));
    const std::string v = pv, t = pt;
    // These signatures are shared by several rows and must equal each line's function field
    // exactly.
    const char* props = "xerr_t hcallGetPropsRpc(char *, i32, i32 *)";
    const char* time = "xerr_t hcallGetTimeInfoRpc(u64 *, char *, i32)";
    // INT32_MIN serves only as a marker in the result column, so a real result never collides with
    // it; such rows expect exactly one line.
    constexpr int kNoExit = INT32_MIN;  // refused: no exit line
    const struct {
        const char* name;
        ScriptTweak tweak;
        void (*call)();
        const char* signature;
        std::string format, entry;
        // For example -7 in the volume row, which comes from the script's results table rather
        // than from the call's own arguments.
        int result;                        // shown by the exit line
        // Empty means the exit line repeats the entry's arguments; buffer rows set it because the
        // host's text replaces "before" by the time the call returns.
        std::string after = "";            // the exit line's arguments when not the entry's
        // Only the unterminated-buffer row sets this, expecting "%.*s" so the exit line prints no
        // more than the capacity.
        const char* exitFormat = nullptr;  // when not "returning [%d] from " + format
    } rows[] = {
        {"no parameters", nullptr, [] { hcallLaunchOrxRpc(); }, "xerr_t hcallLaunchOrxRpc()",
         "%s()\n", "hcallLaunchOrxRpc()\n", 0},
        {"bool and ints, host's result", [](VmsgDeviceScript& s) { s.results[4] = -7; },
         [] { hcallInitVolumeRpc(true, -5, 15); }, "xerr_t hcallInitVolumeRpc(bool, i32, i32)",
         "%s(%d, %d, %d)\n", "hcallInitVolumeRpc(1, -5, 15)\n", -7},
        {"i32 before an empty string", nullptr, [] { hcallOnVibrateRpc(100, ""); },
         "xerr_t hcallOnVibrateRpc(i32, const char *)", "%s(%d, %s)\n",
         "hcallOnVibrateRpc(100, )\n", 0},
        {"launch query prints the reply byte",
         [](VmsgDeviceScript& s) {
             // A raw reply is handed back as is, so the exit line shows 2, the reply's first byte,
             // rather than a value folded to 0 or 1.
             s.replyMode = VmsgDeviceReplyMode::Raw;
             s.rawReply = {2, 0, 0, 0};
         },
         [] { hcallIsAppLaunchAllowedRpc("x"); }, "bool hcallIsAppLaunchAllowedRpc(const char *)",
         "%s(%s)\n", "hcallIsAppLaunchAllowedRpc(x)\n", 2},
        {"buffer before and after filling", [](VmsgDeviceScript& s) { s.propsText = "after"; },
         [] { hcallGetPropsRpc(gBuffer, 16, &gValue); }, props, "%s(%s, %d, %p)\n",
         "hcallGetPropsRpc(before, 16, " + v + ")\n", 0,
         "hcallGetPropsRpc(after, 16, " + v + ")\n"},
        {"u64 before the buffer, NUL in the last byte",
         [](VmsgDeviceScript& s) { s.timeText = "Europe/Brussels"; },
         [] { hcallGetTimeInfoRpc(&gTime, gBuffer, 16); }, time, "%s(%p, %s, %d)\n",
         "hcallGetTimeInfoRpc(" + t + ", before, 16)\n", 0,
         "hcallGetTimeInfoRpc(" + t + ", Europe/Brussels, 16)\n"},
        {"null target skipped, buffer still filled", [](VmsgDeviceScript& s) { s.timeText = "tz"; },
         [] { hcallGetTimeInfoRpc(nullptr, gBuffer, 16); }, time, "%s(%p, %s, %d)\n",
         "hcallGetTimeInfoRpc((nil), before, 16)\n", 0, "hcallGetTimeInfoRpc((nil), tz, 16)\n"},
        {"capacity 0, no buffer text", nullptr, [] { hcallGetPropsRpc(gBuffer, 0, nullptr); },
         props, "%s(%.*s, %d, %p)\n", "hcallGetPropsRpc(, 0, (nil))\n", 0},
        // Regression: a plain "%s" read past a buffer the host left unterminated.
        {"host leaves the buffer unterminated",
         [](VmsgDeviceScript& s) { s.propsText = "ABCDEFGHIJKL"; },
         [] {
             // Bytes 1 to 14 become 'Z', which the later NUL keeps inside the array.
             std::memset(gBuffer, 'Z', 15);  // what a print past the capacity would show
             // The NUL at 0 makes the entry line print an empty buffer; the NUL at 15 stops any
             // read that runs past the capacity within gBuffer.
             gBuffer[0] = gBuffer[15] = '\0';
             // With capacity 8 and the 12-letter host text, only "ABCDEFGH" may appear: no NUL
             // follows those eight bytes, so only a bounded print stops there.
             hcallGetPropsRpc(gBuffer, 8, &gValue);
         },
         props, "%s(%s, %d, %p)\n", "hcallGetPropsRpc(, 8, " + v + ")\n", 0,
         "hcallGetPropsRpc(ABCDEFGH, 8, " + v + ")\n", "returning [%d] from %s(%.*s, %d, %p)\n"},
        {"refused call stops after its entry line",
         [](VmsgDeviceScript& s) { s.hostBoundCapacity = 16; },
         [] { hcallOnLocaleChangedRpc("too long for sixteen"); },
         "xerr_t hcallOnLocaleChangedRpc(const char *)", "%s(%s)\n",
         "hcallOnLocaleChangedRpc(too long for sixteen)\n", kNoExit},
    };
    // This recorder is built without a level, unlike the quiet ones elsewhere, because the debug
    // exit lines must reach it.
    LogRecorder log;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh session per row, so one row's script never leaks into the next; its destructor
        // disconnects and resets the model.
        HcallSession session(scriptWith(row.tweak));
        ASSERT_TRUE(session.connected);
        // This runs before clearing the log, so each entry line starts from "before" whatever the
        // previous row's host wrote.
        std::strcpy(gBuffer, "before");
        // Clearing after the session connects keeps connection lines out of the count.
        log.clear();
        row.call();
        const std::vector<LoggedLine> lines = log.lines(XLOG_MODULE_HCALL);
        const auto asked = log.asked();  // what the should-log step was asked
        // An assertion here, so the indexing below never reads a missing line.
        ASSERT_EQ(lines.size(), row.result == kNoExit ? 1u : 2u);
        for (const LoggedLine& line : lines) {
            EXPECT_EQ(line.file, "Source/hcall/guest/HcallEnc");
            EXPECT_EQ(line.function, row.signature);
            EXPECT_GT(line.line, 0);
            // Every printed line must have been asked about at its own module and level, not
            // merely at some level.
            EXPECT_GT(std::count(asked.begin(), asked.end(), std::pair(line.module, line.level)), 0)
                << "asked at the level it is printed at";
        }
        // Prefixing the level letter lets one comparison check level, format and text together;
        // entry lines are info, "I".
        EXPECT_EQ(levelLetter(lines[0].level) + lines[0].format + lines[0].text,
                  "I" + row.format + row.entry);
        // Refused calls have no exit line to check.
        if (lines.size() < 2) continue;
        EXPECT_EQ(levelLetter(lines[1].level) + lines[1].format,
                  "D" + (row.exitFormat ? row.exitFormat : "returning [%d] from " + row.format));
        // For example "returning [-7] from hcallInitVolumeRpc(1, -5, 15)\n".
        EXPECT_EQ(lines[1].text, "returning [" + std::to_string(row.result) + "] from " +
                                     (row.after.empty() ? row.entry : row.after));
    }
}

}  // namespace
