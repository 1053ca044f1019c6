// native_init's start outside a JVM, each case in a child: the start is process-wide;
// JNI_OnLoad on a VM that gives no environment.
#include "ServiceStart.h"

#include <gtest/gtest.h>
#include <jni.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AndroidLogCapture.h"
#include "LogRecorder.h"
#include "ThreadCalls.h"
#include "VmsgDeviceModel.h"
#include "hcall/guest/HcallEnc.h"
#include "support/ChildProcess.h"
#include "support/Gate.h"
#include "support/ThreadParked.h"
#include "xpl/XthrPool.h"

// Calls the start once more after an earlier one and checks that it added nothing: the device
// model must have seen exactly one CONNECT, the verbose HCALL level set just before must survive,
// no log file may be opened, and the pool must hold exactly one worker. Returns an empty string
// when all of these hold, else what went wrong.
static std::string startAgain() {
    xlogSetLevels("HCALL:V");
    bridge::startService();
    const std::vector<VmsgDeviceEvent> events = vmsgDeviceEvents();
    if (std::count_if(events.begin(), events.end(), [](const VmsgDeviceEvent& e) {
            return e.kind == VmsgDeviceEventKind::Connect;
        }) != 1)
        return "not one connection";
    if (!xlogShouldLog(XLOG_MODULE_HCALL, XLOG_LEVEL_V)) return "the levels were reset";
    if (!g_xlog->fileName.empty()) return "a log file was opened";
    return g_thr_pool.numActive == 1 ? "" : std::to_string(g_thr_pool.numActive) + " workers";
}

// A VM whose GetEnv always answers JNI_EVERSION: JNI_OnLoad must return -1 after exactly two lines
// under the JNI tag, one at priority 4 and one at priority 6.
TEST(ServiceStart, JniOnLoad_WhenTheVmGivesNoEnv_LogsAndRegistersNothing) {
    JNIInvokeInterface functions{};
    functions.GetEnv = [](JavaVM*, void**, jint) -> jint { return JNI_EVERSION; };
    JavaVM vm{&functions};
    AndroidLogCapture capture;
    EXPECT_EQ(JNI_OnLoad(&vm, nullptr), -1);
    std::vector<std::string> lines;
    for (const AndroidLogLine& line : capture.lines())
        lines.push_back(std::to_string(line.priority) + " " + line.tag + " " + line.text);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "4 KivHostCallService-JNI jint JNI_OnLoad(JavaVM *, void *) called",
                         "6 KivHostCallService-JNI ERROR: GetEnv failed"}));
}

TEST(ServiceStart, Start_AfterAFailedConnectAndWorker_RepeatsOnlyWhatFailed) {
    ChildOutcome child = runInChild([]() -> std::string {
        // Every open of the device fails with ENOENT, so the first start cannot connect; the
        // second start, under the recorder, must log exactly one error-level line for that
        // failure.
        vmsgDeviceConfigure(scriptWith([](VmsgDeviceScript& s) { s.openErrno = ENOENT; }));
        bridge::startService();
        LogRecorder log;
        bridge::startService();
        const auto lines = log.lines(XLOG_MODULE_HCALL);
        if (lines.size() != 1 || lines[0].level != 0 || lines[0].line != 74 ||
            lines[0].file != "server/native/com_zelvane_server_KivHostCallService" ||
            lines[0].text != "hcallLibInitGuest failed, error -1")
            return "connection failure logged wrongly";
        vmsgDeviceConfigure(VmsgDeviceScript());
        // With no thread creation succeeding, this start connects but gets no worker; startAgain
        // then requires that connection to stay the only one, so the later start repeats only the
        // worker.
        auto fault = std::make_unique<ThreadCreateFault>(/*succeedFirst=*/0);
        bridge::startService();
        fault.reset();
        // Regression: a worker that could not be created was taken for
        // started, and every later call said "already started".
        if (g_thr_pool.numActive != 0) return "a worker never created counts";
        return startAgain();
    });
    EXPECT_TRUE(child.ok()) << child.message;
}

// A logger that holds the connect at its first line.
static Gate gInConnect, gRelease;
static int isVmsg(int module, int) { return module == XLOG_MODULE_VMSG; }
// Only the first printed line blocks, opening gInConnect and then waiting for gRelease; the atomic
// counter lets every later line through, and isVmsg admits only VMSG lines.
static void holdFirst(int, int, const char*, const char*, int, const char*, ...) {
    static std::atomic<int> lines{0};
    if (lines++ == 0) gInConnect.open(), gRelease.wait();
}

TEST(ServiceStart, Start_WhileAnotherIsConnecting_WaitsForItAndStartsNothingMore) {
    if (!syscallsVisible()) GTEST_SKIP() << "/proc/self/task/*/syscall cannot be read";
    ChildOutcome child = runInChild([]() -> std::string {
        const XlogLogger holding = {isVmsg, holdFirst};
        xlogLibInit(&holding, "", "");
        std::thread first(bridge::startService);
        gInConnect.wait();
        std::atomic<pid_t> tid{0};
        std::thread second([&] { tid = gettid(), bridge::startService(); });
        // The second start must be seen sleeping in the kernel while the first is held; the
        // release comes whatever the poll found, so both threads can always be joined.
        const bool waited = pollUntil([&] { return parked(tid); });
        gRelease.open();
        first.join(), second.join();
        if (!waited) return "the second start never waited";
        xlogLibInit(nullptr, "", "");
        return startAgain();
    });
    EXPECT_TRUE(child.ok()) << child.describe();
}

// Under ThreadSanitizer: the start fills the logger's tables while queries and
// lines read them.
TEST(ServiceStart, Start_WhileQueriesAndLinesArrive_RacesWithNone) {
    ChildOutcome child = runInChild([]() -> std::string {
        std::atomic<bool> starting{true};
        std::atomic<int> refused{0};
        Gate going;
        std::vector<std::thread> callers;
        for (int i = 0; i < 2; ++i)
            callers.emplace_back([&, i] {
                // Each caller asks about a launch and logs a line on every pass, so the start
                // overlaps both queries and logging; any false answer counts as a refusal.
                do {
                    refused += !hcallIsAppLaunchAllowedRpc("a");
                    XLOG_AT(XLOG_MODULE_XFILE, XLOG_LEVEL_E, "test", "test", "line %d", i);
                    going.open();
                } while (starting);
            });
        going.wait();
        // Begins only after some caller has finished a pass, so the callers are already running
        // when the start fills the tables.
        bridge::startService();
        starting = false;
        for (std::thread& caller : callers) caller.join();
        return refused == 0 ? startAgain() : "a launch was refused";
    });
    EXPECT_TRUE(child.ok()) << child.describe();
}
