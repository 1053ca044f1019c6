// The timer service with its real thread and the real clock. Expiry checks
// need no tolerance: a callback reads the clock after the timer thread saw
// its expiry pass, so its reading is never below the scheduled time. The
// first test meets the thread not yet made: run alone, or first.
#include "xpl/Xtimer.h"

#include <gmock/gmock.h>

#include <climits>

#include "ClockCalls.h"
#include "ThreadCalls.h"
#include "support/Gate.h"
#include "xpl/Xtime.h"

namespace {

using ::testing::ElementsAre;

constexpr long long kSecond = 1000000;

// Logs `name`, marked when it runs before `earliest`. Every callback holds the
// log, so a failed test leaves none pointing into its frame.
std::function<void()> record(std::shared_ptr<EventLog> log, std::string name,
                             long long earliest = LLONG_MIN) {
    return [=] { log->record(xtimeNow() < earliest ? name + " early" : name); };
}

// Regression: a failed creation left the lock held or the flag set with no
// thread behind it. Once made, the thread is woken only for a new head.
TEST(Xtimer, Start_MakesTheThreadOnceItCanAndWakesItOnlyForANewHead) {
    auto ran = std::make_shared<EventLog>();
    const int attempts = threadCreateAttempts();
    {
        ThreadCreateFault fault(/*succeedFirst=*/0);
        EXPECT_EQ(xtimerStart(0, [ran] { ran->record("refused"); }), XERR_AGAIN);
    }
    ASSERT_TRUE(g_xtimer->mutex.try_lock()) << "the lock is released on the failure path";
    EXPECT_EQ(std::pair(g_xtimer->threadStarted, g_xtimer->timers.size()), std::pair(0, size_t{0}))
        << "no flag, none pending";
    g_xtimer->mutex.unlock();
    const CondWakeCount wakes(g_xtimer->cond.native_handle());
    const std::pair<long long, int> rows[] = {
        // delay, wake-ups
        {LLONG_MAX, 1},  // the only one pending is the earliest
        {LLONG_MAX, 0},  // an equal expiry goes behind the head
        {120 * kSecond, 1}, {240 * kSecond, 0}, {60 * kSecond, 1}, {90 * kSecond, 0},
    };
    for (const auto& [delay, woken] : rows) {
        const int before = wakes();
        ASSERT_EQ(xtimerStart(delay, [] {}), XERR_SUCCESS);
        EXPECT_EQ(wakes() - before, woken) << delay;
    }
    for (int i = 0; i < 10; ++i) ASSERT_EQ(xtimerStart(0, [ran] { ran->record("ran"); }), 0);
    ASSERT_TRUE(ran->waitForCount(10));
    EXPECT_EQ(threadCreateAttempts(), attempts + 2) << "one refused, then one for all";
}

TEST(Xtimer, Start_RunsCallbacksByExpiryThenSchedulingOrderNeverEarly) {
    auto log = std::make_shared<EventLog>();
    auto holding = std::make_shared<Gate>(), release = std::make_shared<Gate>();
    // Holds the timer thread until every row is pending, then schedules from
    // the callback: the lock is not held while it runs.
    xtimerStart(0, [=] {
        holding->open();
        release->wait();
        EXPECT_EQ(xtimerStart(-10000000, record(log, "inner")), XERR_SUCCESS);
        log->record("outer returns");
    });
    ASSERT_TRUE(holding->wait());
    EXPECT_EQ(xtimerStart(0, std::function<void()>()), XERR_INVAL) << "it would end the thread";
    const std::pair<const char*, long long> rows[] = {
        {"far", LLONG_MAX},  // saturates rather than wrapping round to the past
        {"30ms", 30000},    {"10ms", 10000},      {"zero", 0},           {"20ms", 20000},
        {"-5s", -5000000},  {"first", LLONG_MIN}, {"second", LLONG_MIN}, {"third", LLONG_MIN},
    };
    {
        FrozenClock frozen;
        for (const auto& [name, delay] : rows) {
            const long long earliest =
                delay > 0 && delay < LLONG_MAX ? xtimeNow() + delay : LLONG_MIN;
            ASSERT_EQ(xtimerStart(delay, record(log, name, earliest)), XERR_SUCCESS);
        }
    }
    release->open();
    ASSERT_TRUE(log->waitForCount(10));
    EXPECT_THAT(log->events(), ElementsAre("outer returns", "first", "second", "third", "inner",
                                           "-5s", "zero", "10ms", "20ms", "30ms"));
    // The thread now waits for "far": a new head wakes it, and a nearer one
    // after that leaves the first on time.
    {
        FrozenClock frozen;
        ASSERT_EQ(xtimerStart(20000, record(log, "later", xtimeNow() + 20000)), XERR_SUCCESS);
        ASSERT_EQ(xtimerStart(1000, record(log, "near", xtimeNow() + 1000)), XERR_SUCCESS);
    }
    ASSERT_TRUE(log->waitForCount(12));
    const std::vector<std::string> events = log->events();
    EXPECT_EQ(events[10], "near");
    EXPECT_EQ(events[11], "later");
}

}  // namespace
