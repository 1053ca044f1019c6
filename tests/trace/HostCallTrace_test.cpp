// The library's trace points through the stand-in libcutils, read back from
// its file: host-call slices on the calling thread, an async pair and the
// queue counter per event, the service start's steps; the stand-in's enabling
// rule. Each row runs in a child, on the device model: tracing is set up once
// per process. A gate holds the worker until everything of the calling thread
// is written, so the file's order is fixed.
#include <cutils/trace.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <string>

#include "EventTrace.h"
#include "ServiceStart.h"
#include "VmsgDeviceModel.h"
#include "hcall/guest/HcallEnc.h"
#include "hcall_trace/TraceFile.h"
#include "support/ChildProcess.h"
#include "support/Gate.h"
#include "support/TempDir.h"

namespace {

struct Event {
    const char* javaName;
};
constexpr Event kLocale{"native_onLocaleChanged"};
constexpr Event kVolume{"native_onVolumeChanged"};

void setTags(const TempDir& dir, const char* tags) {
    dir.write("p.prop", tags ? std::string("debug.atrace.tags.enableflags=") + tags + "\n" : "");
}

// A worker of its own, held until the calling thread is done.
struct Scene {
    const TempDir& dir;
    XthrPool pool;
    Gate held;

    explicit Scene(const TempDir& d) : dir(d) {
        xthrPoolInit(&pool, 1);
        xthrPoolAddTask(&pool, [this] { held.wait(); });
    }
    template <const auto& E, typename Call>
    void event(Call call) {
        bridge::queueEvent<E>(&pool, call);
    }
    void drain() {
        held.open();
        xthrPoolFini(&pool);
    }
};

void eventsAndQuery(Scene& s) {
    s.event<kLocale>([] { hcallOnLocaleChangedRpc("en-US"); });
    s.event<kVolume>([] { hcallOnVolumeChangedRpc(true, 3); });
    s.event<kLocale>([] { hcallOnLocaleChangedRpc("fr-FR"); });
    hcallIsAppLaunchAllowedRpc("com.example");
}

// The property is read again on atrace_update_tags() only.
void switchedOnWhileQueued(Scene& s) {
    atrace_setup();  // while off
    setTags(s.dir, "0x80000");
    s.event<kLocale>([] { hcallOnLocaleChangedRpc("en-US"); });
    s.event<kVolume>([] { hcallOnVolumeChangedRpc(false, 1); });
    atrace_update_tags();
    s.event<kLocale>([] { hcallOnLocaleChangedRpc("fr-FR"); });
}

// Refused before asking: a negative capacity, a request beyond the buffer;
// then an exchange the device fails.
void refusedAndFailed(Scene& /*s*/) {
    char buffer[8];
    int32_t value = 0;
    hcallGetPropsRpc(buffer, -1, &value);
    hcallOnLocaleChangedRpc(std::string(70000, 'x').c_str());
    VmsgDeviceScript failing;
    failing.sendErrno = EIO;
    vmsgDeviceConfigure(failing);
    hcallOnLocaleChangedRpc("en-US");
}

// The service's own start, then the name its worker goes by.
void serviceStart(Scene& s) {
    bridge::startService();
    Gate asked;
    xthrPoolAddTask(&g_thr_pool, [&s, &asked] {
        char name[16] = "";
        pthread_getname_np(pthread_self(), name, sizeof name);
        s.dir.write("worker", name);
        asked.open();
    });
    asked.wait();
}

struct Row {
    const char* what;
    const char* tags;  // the tags property; nullptr: not set
    void (*steps)(Scene&);
    const char* trace;  // "J" the calling thread, "W" another; then the marker
    bool named = true;  // HOSTCALL_TRACE_FILE names the file
};

const Row kRows[] = {
    {"events behind a busy worker, a query on the calling thread", "0x80000", eventsAndQuery,
     "J S native_onLocaleChanged 1; J C hostcall queue 1; J S native_onVolumeChanged 2; "
     "J C hostcall queue 2; J S native_onLocaleChanged 3; J C hostcall queue 3; "
     "J B hcallIsAppLaunchAllowedRpc; J E; "
     "W C hostcall queue 2; W B hcallOnLocaleChangedRpc; W E; W F native_onLocaleChanged 1; "
     "W C hostcall queue 1; W B hcallOnVolumeChangedRpc; W E; W F native_onVolumeChanged 2; "
     "W C hostcall queue 0; W B hcallOnLocaleChangedRpc; W E; W F native_onLocaleChanged 3; "},
    {"another tag only", "0x40", eventsAndQuery, ""},
    {"tags property not set", nullptr, eventsAndQuery, ""},
    {"no trace file named", "0x80000", eventsAndQuery, "", false},
    {"switched on while two events wait: they have no pair, the counter ends at 0", "0",
     switchedOnWhileQueued,
     "J S native_onLocaleChanged 1; J C hostcall queue 1; "
     "W B hcallOnLocaleChangedRpc; W E; W B hcallOnVolumeChangedRpc; W E; "
     "W C hostcall queue 0; W B hcallOnLocaleChangedRpc; W E; W F native_onLocaleChanged 1; "},
    {"refused twice, failed once; the tag among others, in decimal", "524352", refusedAndFailed,
     "J B hcallGetPropsRpc; J B hcall refused; J E; J E; "
     "J B hcallOnLocaleChangedRpc; J B hcall refused; J E; J E; "
     "J B hcallOnLocaleChangedRpc; J B hcall failed; J E; J E; "},
    {"service start", "0x80000", serviceStart,
     "J B native_init; J B xplLibInit; J E; J B hcallLibInitGuest; J E; "
     "J B xthrPoolInit; J E; J E; worker hostcall-worker"},
};

TEST(HostCallTrace, Rows_RecordTheirMarkersInOrder) {
    for (const Row& row : kRows) {
        TempDir dir;
        ChildOutcome child = runInChild([&]() -> std::string {
            setTags(dir, row.tags);
            setenv("HOSTCALL_PROPERTIES_FILE", (dir / "p.prop").c_str(), 1);
            if (row.named) setenv("HOSTCALL_TRACE_FILE", (dir / "trace").c_str(), 1);
            vmsgDeviceConfigure(VmsgDeviceScript{});
            if (row.steps != serviceStart && hcallLibInitGuest() != XERR_SUCCESS)
                return "no connection";
            Scene scene(dir);
            row.steps(scene);
            scene.drain();
            const std::string text = dir.read("trace");
            std::string got =
                text.empty() || text.rfind("# tracer: nop\n", 0) == 0 ? "" : "header? ";
            if (!text.empty() && (fcntl(atrace_marker_fd, F_GETFL) & O_APPEND) == 0)
                got += "O_APPEND? ";
            for (const systrace::TraceRecord& r : systrace::readTraceFile(dir / "trace").records) {
                got += std::string(r.tid == gettid() ? "J " : "W ") + r.kind;
                if (r.kind != 'E') got += " " + r.name;
                if (r.kind == 'S' || r.kind == 'F' || r.kind == 'C')
                    got += " " + std::to_string(r.value);
                got += "; ";
            }
            if (!dir.read("worker").empty()) got += "worker " + dir.read("worker");
            return got == row.trace ? "" : "recorded: " + got;
        });
        EXPECT_TRUE(child.ok()) << row.what << ": " << child.describe();
    }
}

}  // namespace
