// The pool record as a caller declares it, without the library's header: a
// program of its own, since it cannot share the library's declaration. Every
// operation and member on value-initialised pools on the stack and the heap
// (where reading past the record meets AddressSanitizer).
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>

#include "support/Gate.h"
#include "xpl/Xerr.h"
#include "xpl/Xlog.h"

struct ThreadPool {
    std::mutex mutex;
    std::condition_variable taskCond;
    std::deque<std::function<void()>> tasks;
    int32_t numThreads, stop, numActive;
    std::condition_variable doneCond;
};

xerr_t xthrPoolInit(ThreadPool* pool, int numThreads);
xerr_t xthrPoolAddTask(ThreadPool* pool, std::function<void()> task);
void xthrPoolFini(ThreadPool* pool);
void xthrPoolThreadEntry(ThreadPool* pool);

// The body leaves the pool finished or never started: no worker may outlive
// a record its caller simply destroys.
static void onStackAndHeap(const std::function<void(ThreadPool&)>& body) {
    ThreadPool pool{};
    body(pool);
    SCOPED_TRACE("on the heap");
    body(*std::make_unique<ThreadPool>());
}

TEST(ThreadPoolRecord, Init_WhenCountZeroOrNegative_KeepsTasksForThreadEntry) {
    for (int count : {0, -1}) {
        SCOPED_TRACE(count);
        onStackAndHeap([count](ThreadPool& pool) {
            EventLog events;
            EXPECT_EQ(xthrPoolAddTask(&pool, [&] { events.record("first"); }), XERR_SUCCESS);
            xthrPoolAddTask(&pool, std::function<void()>());
            xthrPoolAddTask(&pool, [&] { events.record("second"); });
            EXPECT_EQ(xthrPoolInit(&pool, count), XERR_SUCCESS);
            EXPECT_EQ(std::pair(pool.numThreads, pool.numActive), std::pair(count, count));
            xthrPoolFini(&pool);
            EXPECT_EQ(std::pair(pool.stop, pool.tasks.size()), std::pair(1, size_t{3}));
            xthrPoolThreadEntry(&pool);
            EXPECT_EQ(events.events(), (std::vector<std::string>{"first", "second"}));
        });
    }
}
