// Tasks per second through the worker pool with one worker, fed by one and by
// two producer threads, beside boost::asio::thread_pool with one thread doing
// the same work in the same run. Prints table rows (bench/common/BenchRow.h).

#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../common/BenchRow.h"
#include "../common/Medians.h"
#include "xpl/XthrPool.h"

namespace {

constexpr int kTasksPerRound = 60000;

// What every task does: a little work on its captured values, so that the
// task object is the size of a typical event task's small captures.
std::atomic<long> gDone{0};
struct Work {
    long* sink;
    int value;
    void operator()() const {
        *sink += value;
        gDone.fetch_add(1, std::memory_order_relaxed);
    }
};
long gSink = 0;  // written by the single worker only

// A task shaped like an event's: a string copied out of the caller, which a
// std::function cannot keep inside itself.
struct EventWork {
    std::string text;
    long* sink;
    void operator()() const {
        *sink += long(text.size());
        gDone.fetch_add(1, std::memory_order_relaxed);
    }
};
const std::string kEventText = "com.example.notes.MainActivity";

// Tells the measuring thread that the worker has run everything queued
// before it.
class Fence {
  public:
    void signal() {
        std::lock_guard<std::mutex> lock(mMutex);
        mDone = true;
        mCond.notify_one();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mMutex);
        mCond.wait(lock, [this] { return mDone; });
        mDone = false;
    }

  private:
    std::mutex mMutex;
    std::condition_variable mCond;
    bool mDone = false;
};

struct Xthr {
    static XthrPool& pool() {
        // Never finished: its worker lives to the end of the process.
        static XthrPool* p = [] {
            auto* created = new XthrPool();
            xthrPoolInit(created, 1);
            return created;
        }();
        return *p;
    }
    template <typename Task>
    static void post(Task task) {
        xthrPoolAddTask(&pool(), std::move(task));
    }
    static void fence(Fence& f) {
        xthrPoolAddTask(&pool(), [&f] { f.signal(); });
    }
};

struct Asio {
    static boost::asio::thread_pool& pool() {
        static auto* p = new boost::asio::thread_pool(1);
        return *p;
    }
    template <typename Task>
    static void post(Task task) {
        boost::asio::post(pool(), std::move(task));
    }
    static void fence(Fence& f) {
        boost::asio::post(pool(), [&f] { f.signal(); });
    }
};

// The i-th task a producer queues.
template <typename Task>
Task makeTask(int i);
template <>
Work makeTask<Work>(int i) {
    return Work{&gSink, i};
}
template <>
EventWork makeTask<EventWork>(int) {
    return EventWork{kEventText, &gSink};
}

// One round: `producers` threads queue kTasksPerRound tasks between them, and
// the round ends when the worker has run the last one. Wall-clock time: the
// producers and the worker run side by side.
template <typename Pool, typename Task>
void round(benchmark::State& state, int producers) {
    Fence fence;
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p) {
            threads.emplace_back([p, producers] {
                for (int i = p; i < kTasksPerRound; i += producers) Pool::post(makeTask<Task>(i));
            });
        }
        for (std::thread& t : threads) t.join();
        Pool::fence(fence);
        fence.wait();
    }
}

// Each round takes some ten milliseconds, long enough that a round rarely ends
// in another scheduling regime than it began in.
void addRounds(const std::string& name, void (*run)(benchmark::State&, int), int producers) {
    benchmark::RegisterBenchmark(name.c_str(), run, producers)
        ->Iterations(1)
        ->Repetitions(61)
        ->UseRealTime()
        ->ReportAggregatesOnly();
}

// One row: the pool beside asio with the same tasks and producers.
struct Comparison {
    std::string figure;
    const char* target;
};

template <typename Task>
Comparison compare(const char* what, int producers, const char* target) {
    const std::string figure =
        std::string(what) + ", " + std::to_string(producers) + " producer(s) -> 1 worker";
    addRounds(figure + "/xthr", round<Xthr, Task>, producers);
    addRounds(figure + "/asio", round<Asio, Task>, producers);
    return {figure, target};
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Comparison> rows;
    for (int producers : {1, 2})
        rows.push_back(compare<Work>("small tasks/s", producers, ">=0.90"));
    for (int producers : {1, 2})
        rows.push_back(compare<EventWork>("tasks/s with a string", producers, "-"));
    std::map<std::string, bench::Median> medians = bench::runInterleaved(argc, argv);
    const double perSecond = 1e9 * kTasksPerRound;
    for (const Comparison& row : rows) {
        const std::string xthr = row.figure + "/xthr", asio = row.figure + "/asio";
        if (medians.count(xthr) == 0 || medians.count(asio) == 0) continue;
        bench::printRow({"worker pool", row.figure, perSecond / medians[xthr].ns, "tasks/s",
                         "asio::thread_pool(1)", perSecond / medians[asio].ns, row.target});
    }
    return 0;
}
