// Log configuration and the support library's start-up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <filesystem>

#include "AndroidLogCapture.h"
#include "LogRecorder.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "xpl/Xlog.h"
#include "xpl/Xpl.h"

namespace {

// Reads a module's current level straight from the logger's table, indexed by module number.
int levelOf(int module) { return g_xlog->modules[module].level; }

TEST(XlogConfig, LibInitAndSetLevels_FixTheLevelsThenApplyTokensUntilAMalformedOne) {
    AndroidLogCapture capture;
    // Nothing reaching the Android log shows that init prints none of its D lines at this level.
    ASSERT_EQ(xlogLibInit(nullptr, "", "*:I"), XERR_SUCCESS);
    EXPECT_TRUE(capture.lines().empty()) << "XLOG is at I when its D lines are tested";
    std::string tags;
    for (int m = 0; m < XLOG_NUM_MODULES; ++m)
        tags += g_xlog->modules[m].tag + std::string(levelOf(m) == XLOG_LEVEL_I ? " " : "=D ");
    EXPECT_EQ(tags,
              "AGA APN APPC AUD BRIDGE CAM CLD CONF CSM DCRD GCALL GR GRM HCALL HVUTL HST "
              "IMAP IMGD INP IPC KMM MIM MNS PGA PGAIPC PLR SER UI UTL VMMGR VMSG WERH XCOND "
              "XFILE XJSON XLIB XLOCK XLOG XMEM=D XMUTEX XPROC XSOCK XSTR XTHR XTIME XTIMER ");
    // Both -1 and 46 are outside the table: 46 is one past the 46 tags listed above.
    EXPECT_EQ(std::pair(xlogShouldLog(-1, XLOG_LEVEL_E), xlogShouldLog(46, XLOG_LEVEL_E)),
              std::pair(0, 0))
        << "no module";
    // After "*:I XMEM:D": + where the level string is taken, then the levels of HCALL and XMEM.
    // clang-format off
    const struct { const char *levels, *want; } rows[] = {
        {"*:D XMEM:Q", "-DD"}, {"*:I ", "-II"},     {"", "-ID"},       {"  HCALL:Verbose", "+VD"},
        {"XMEM:D:V", "-ID"},   {"XMEM::W", "+IW"},  {":D", "-ID"},     {"hcall:V NOSUCH:E", "+ID"},
        {"HCALL=D", "-ID"},    {"HCALL:d", "-ID"},  {"HCALL:W x XMEM:E", "-WD"},
        {"HCALL:E *:W HCALL:V", "+VW"},             {"\tHCALL\t:\tE\t", "+ED"},
    };
    // clang-format on
    for (const auto& row : rows) {
        ASSERT_EQ(xlogSetLevels("*:I XMEM:D"), XERR_SUCCESS);
        // Tokens apply one by one until a malformed one. For example, "HCALL:W x XMEM:E" sets
        // HCALL to W, then stops at "x" with XERR_INVAL, so XMEM stays at D and the row reads
        // "-WD".
        const xerr_t err = xlogSetLevels(row.levels);
        // Any other result shows by its name, which no row expects.
        std::string got = err == XERR_SUCCESS ? "+" : err == XERR_INVAL ? "-" : xerrStr(err);
        for (int m : {XLOG_MODULE_HCALL, XLOG_MODULE_XMEM}) got += levelLetter(levelOf(m));
        EXPECT_EQ(got, row.want) << row.levels;
    }
}

// Each row (the caller's logger given?, log file, result, `lines`) runs in a child put back
// to the state at load. `lines`: the caller's logger's, then the Android log's less digits.
TEST(XlogConfig, XplLibInit_StartsCodesThenLoggerAndStopsAtAFailure) {
    TempDir dir;
    dir.write("plain", "");
    const std::tuple<bool, std::string, xerr_t, const char*> rows[] = {
        {false, "", XERR_SUCCESS, ""},
        {true, "", XERR_SUCCESS,
         "D Source/xpl/Xlog xerr_t xlogLibInit(const XlogLogger *, const string &, const string "
         "&): xlog inited using logger\n"
         "D Source/xpl/Xlog xerr_t xlogSetLevels(const string &): Change log levels with: *:V\n"},
        {false, dir / "plain/log", XERR_NOTDIR,
         "6 FATAL: DEBUG BREAK: Source/xpl/Xlog: xlogLibInit()\n"},
    };
    for (const auto& row : rows) {
        // Each row runs in a child because it wipes the logger's and the code table's globals back
        // to their state at load.
        ChildOutcome outcome = runInChild([&]() -> std::string {
            const auto& [callersLogger, logFile, want, expected] = row;
            LogRecorder recorder;
            // The current logger is copied before the wipe, to be passed as the caller's logger.
            const XlogLogger callers = *xlogGetLogger();
            // Zeroes the code table, the level names and the module table, clears the file name,
            // and restores the default pair of logger calls.
            std::memset(g_xerr_xlat_table, 0, sizeof(g_xerr_xlat_table));
            for (const char*& name : g_xlog->levelNames) name = nullptr;
            for (XlogModule& module : g_xlog->modules) module = XlogModule{0, nullptr};
            g_xlog->fileName.clear();
            g_xlog->logger = XlogLogger{xlogShouldLog, xlogPrint};
            recorder.clear();
            AndroidLogCapture capture;
            xerr_t err = xplLibInit(callersLogger ? &callers : nullptr, logFile);
            // Also checks that the code table was filled again: EINVAL must translate to
            // XERR_INVAL.
            if (err != want || xerrFromNative(EINVAL) != XERR_INVAL) return xerrStr(err);
            if (g_xlog->fileName != logFile) return "log file " + g_xlog->fileName;
            // Levels are filled only on success with no caller's logger; otherwise every module
            // must stay at 0.
            const bool filled = want == XERR_SUCCESS && !callersLogger;
            for (int m = 0; m < XLOG_NUM_MODULES; ++m)  // filled: XMEM at D, the rest at I
                if (levelOf(m) != (!filled ? 0 : m == XLOG_MODULE_XMEM ? 3 : 2))
                    return "module " + std::to_string(m) + " at " + std::to_string(levelOf(m));
            // Regression: unfilled tables were read through null level letters.
            if ((xlogSetLevels("*:V") == XERR_SUCCESS) != filled || levelOf(0) != 4 * filled)
                return "levels on unfilled tables";
            std::string lines;
            for (const LoggedLine& line : recorder.lines(XLOG_MODULE_XLOG))
                lines += levelLetter(line.level) + " " + line.file + " " + line.function + ": " +
                         line.text + "\n";
            // Digits are dropped from the Android lines so that any numbers in them do not enter
            // the comparison.
            for (AndroidLogLine line : capture.lines()) {
                line.text.erase(std::remove_if(line.text.begin(), line.text.end(), ::isdigit),
                                line.text.end());
                lines += std::to_string(line.priority) + " " + line.text + "\n";
            }
            // An empty result means the row passed; otherwise the child returns what was printed,
            // for the failure message.
            return lines == expected ? "" : "printed\n" + lines;
        });
        EXPECT_TRUE(outcome.ok()) << std::get<1>(row) << std::get<0>(row) << outcome.describe();
    }
}

TEST(XlogConfig, SetFile_AppendsAndRotatesFromTheThresholdOn) {
    TempDir dir;
    const std::string logFile = dir / "logs/service.log";  // the folder is made
    for (const char* text : {"one\n", "two\n"}) {
        // Setting the same name again opens it for append, so the second write lands after the
        // first, 8 bytes in all.
        ASSERT_EQ(xlogSetFile(logFile), XERR_SUCCESS);
        ASSERT_EQ(write(g_xlog->file.fd, text, 4), 4);
    }
    EXPECT_EQ(std::filesystem::file_size(logFile), 8) << "appended, never truncated";
    // The descriptor is kept to show that an empty name leaves it in place.
    const int fd = g_xlog->file.fd;
    EXPECT_EQ(xlogSetFile(""), XERR_SUCCESS);
    xlogSetProcessTag("svc"), xlogSetFormat(true, true, false);
    const bool* f = g_xlog->formatFlags;
    EXPECT_EQ(std::tuple(g_xlog->processTag, f[0], f[1], f[2]),
              std::tuple("svc", true, true, false));
    EXPECT_EQ(g_xlog->fileName + std::to_string(g_xlog->file.fd), logFile + std::to_string(fd))
        << "an empty name changes nothing";
    // 10 × 1024 × 1024 bytes; a file at least this large is rotated when set.
    constexpr long long kRotateSize = 10485760;
    // The sizes of the file, ".1" and ".2" before xlogSetFile and after; -1: none.
    const std::array<long long, 6> rows[] = {
        {kRotateSize - 1, 5, 9, kRotateSize - 1, 5, 9},
        {kRotateSize, 5, 9, 0, kRotateSize, 5},  // the file becomes .1, .1 becomes .2
        {kRotateSize + 1, 5, 9, 0, kRotateSize + 1, 5},
        {kRotateSize, -1, -1, 0, kRotateSize, -1},  // the first rotation: no .1 yet
    };
    const std::string suffixes[] = {"", ".1", ".2"};
    // Each row uses its own number as the file name, so rows share no files.
    for (size_t r = 0; r < std::size(rows); ++r) {
        const std::string name = dir / std::to_string(r);
        for (int i = 0; i < 3; ++i)
            if (rows[r][i] >= 0) {  // sparse: no disk space
                dir.write(std::to_string(r) + suffixes[i], "");
                // truncate grows the empty file to the row's size.
                ASSERT_EQ(truncate((name + suffixes[i]).c_str(), rows[r][i]), 0);
            }
        // For the second row, the 10485760-byte file becomes .1, the 5-byte .1 becomes .2, and the
        // old .2 is dropped. A new empty file is left under the name.
        ASSERT_EQ(xlogSetFile(name), XERR_SUCCESS);
        for (int i = 0; i < 3; ++i) {
            std::error_code missing;
            // The error_code overload reports a missing file instead of throwing.
            const auto size = std::filesystem::file_size(name + suffixes[i], missing);
            EXPECT_EQ(missing ? -1 : static_cast<long long>(size), rows[r][3 + i])
                << r << suffixes[i];
        }
    }
    // Regression: a size of 0 or less became a huge size_t and the stamp was
    // written past the caller's buffer.
    for (int size : {5, 0, -1}) {
        // The '#' fill shows how far the stamp writes.
        std::string area(40, '#');
        // A size of 5 leaves room for 4 characters and the terminator; sizes 0 and -1 must write
        // nothing.
        xlogCurrentTime(&area[0], size);
        const size_t cut = size > 0 ? 4 : 0;  // a stamp cut to 4 characters, then its terminator
        EXPECT_EQ(area.find('\0'), size > 0 ? cut : std::string::npos) << size;
        // Every byte after the terminator, or from the start when nothing was written, must still
        // be '#'.
        EXPECT_EQ(area.find_first_not_of('#', cut + (size > 0)), std::string::npos) << size;
    }
}

}  // namespace
