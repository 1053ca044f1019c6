// The worker pool with real threads: order, draining, workers side by side,
// a creation that fails part-way, and the broken contract of adding after
// xthrPoolFini.
#include "xpl/XthrPool.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdarg>
#include <cstring>
#include <thread>

#include "LogRecorder.h"
#include "ThreadCalls.h"
#include "support/Gate.h"

namespace {

// Tasks added before xthrPoolInit wait in the queue. Task 0 adds a task while it runs, so that
// task goes behind the nineteen already queued and is expected last.
TEST(XthrPool, OneWorker_RunsTasksInOrderAndFiniDrainsTheQueue) {
    ThreadPool pool;
    EventLog events;
    Gate added, release;
    xthrPoolAddTask(&pool, [&] {
        xthrPoolAddTask(&pool, [&] { events.record("added by 0"); });
        added.open();
        release.wait();
        events.record("0");
    });
    std::vector<std::string> expected = {"0"};
    for (int i = 1; i < 20; ++i) {
        expected.push_back(std::to_string(i));
        xthrPoolAddTask(&pool, [&, i] { events.record(std::to_string(i)); });
    }
    expected.push_back("added by 0");
    // One worker, so the tasks run strictly in the order they were queued.
    ASSERT_EQ(xthrPoolInit(&pool, 1), XERR_SUCCESS);
    ASSERT_TRUE(added.wait());
    std::thread finisher([&] { xthrPoolFini(&pool); });
    // Polls the stop flag under the pool's own mutex until xthrPoolFini has set it, so task 0 is
    // released only after stopping began; the full event list then shows the queue was drained
    // rather than dropped.
    for (bool stopping = false; !stopping; std::this_thread::yield()) {
        std::lock_guard<std::mutex> lock(pool.mutex);
        stopping = pool.stop != 0;
    }
    release.open();
    finisher.join();
    EXPECT_EQ(events.events(), expected);
    EXPECT_EQ(pool.numActive, 0);
    xthrPoolFini(&pool);  // finds no worker and returns at once
}

TEST(XthrPool, Init_WhenSeveralWorkers_RunsTasksSideBySide) {
    ThreadPool pool;
    Gate warm, second;
    // The warm-up task confirms a worker is taking tasks before the pair below is queued.
    ASSERT_EQ(xthrPoolInit(&pool, 2), XERR_SUCCESS);
    xthrPoolAddTask(&pool, [&] { warm.open(); });
    ASSERT_TRUE(warm.wait());
    // Each task must wake a waiting worker: only a second opens the first's gate.
    xthrPoolAddTask(&pool, [&] { second.wait(); });
    xthrPoolAddTask(&pool, [&] { second.open(); });
    // The first task blocks until the second runs, so this gate opens only if two workers run them
    // at once.
    EXPECT_TRUE(second.wait()) << "the tasks waited for xthrPoolFini";
    xthrPoolFini(&pool);
}

// Regression: xthrPoolFini waited for every worker asked for, started or not,
// and so never returned.
TEST(XthrPool, Init_WhenCreationFailsPartWay_ReportsErrorAndFiniWaitsOnlyForStarted) {
    LogRecorder recorder;
    ThreadPool pool;
    {
        // The fault is held only in this block, around xthrPoolInit, so the workers and tasks
        // below are not affected by it.
        ThreadCreateFault fault(/*succeedFirst=*/2);
        EXPECT_EQ(xthrPoolInit(&pool, 4), XERR_AGAIN);
    }
    const std::vector<LoggedLine> lines = recorder.lines(XLOG_MODULE_XTHR);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(levelLetter(lines[0].level) + lines[0].text,
              "ExthrPoolInit: started 2 of 4 workers, error 11\n");
    // numThreads keeps the four asked for, while numActive counts the two started, which is the
    // count xthrPoolFini waits for.
    EXPECT_EQ(std::pair(pool.numThreads, pool.numActive), std::pair(4, 2)) << "asked, to wait for";
    // Both started workers are live: each holds a task until the other runs.
    std::atomic<int> runs{0};
    Gate first, second;
    // Each task opens the other's gate and then waits on its own, so runs reaches 2 only when both
    // workers are live at the same time.
    xthrPoolAddTask(&pool, [&] { first.open(), runs += second.wait(); });
    xthrPoolAddTask(&pool, [&] { second.open(), runs += first.wait(); });
    xthrPoolFini(&pool);
    EXPECT_EQ(std::pair(runs.load(), pool.numActive), std::pair(2, 0));
}

// A global, so that the logger callback can probe this pool's mutex while printing.
ThreadPool* const gFatalPool = new ThreadPool();

// The logger's print callback for the death test: it reports whether the pool mutex was free and
// whether the text names the same line as the callback's line argument, in one line the regex
// below matches.
void printToStderr(int level, int module, const char* file, const char*, int line,
                   const char* format, ...) {
    // Only the outcome of the attempt is kept: a successful try_lock is released at once.
    const bool lockFree = gFatalPool->mutex.try_lock();
    if (lockFree) gFatalPool->mutex.unlock();
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // "same" when the formatted text contains ":" followed by the line argument and a space.
    const bool ownLine = std::strstr(text, (":" + std::to_string(line) + " ").c_str()) != nullptr;
    std::fprintf(stderr, "level=%d module=%d file=%s lock=%s line=%s msg=%s|\n", level, module,
                 file, lockFree ? "free" : "held", ownLine ? "same" : "other", text);
}

void addAfterFini() {
    // shouldLog returns 1 for every module and level, so the fatal line reaches printToStderr.
    static const XlogLogger logger = {[](int, int) { return 1; }, printToStderr};
    xlogLibInit(&logger, "", "*:I");
    xthrPoolInit(gFatalPool, 1);
    xthrPoolFini(gFatalPool);
    // Adding a task after xthrPoolFini is expected to print the fatal line and end the process
    // with SIGTRAP.
    xthrPoolAddTask(gFatalPool, [] {});
}

TEST(XthrPoolDeathTest, AddTask_AfterFini_PrintsFatalLineWithoutLockAndEndsProcess) {
    // Earlier tests have left threads in this process, and the threadsafe style re-runs the binary
    // for the death child instead of forking it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(addAfterFini(), testing::KilledBySignal(SIGTRAP),
                "level=0 module=43 file=Source/xpl/XthrPool lock=free line=same "
                "msg=FATAL: DEBUG BREAK: Source/xpl/XthrPool:[0-9]+ xthrPoolAddTask\\(\\)\\|");
}

}  // namespace
