#include "Runtime/dvClock.h"
#include "Runtime/dvEvent.h"
#include "Runtime/dvFakeClock.h"
#include "Runtime/dvMainThread.h"

#include "Runtime/dvRuntimeTestUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(Clock, DeadlinesSaturateAtInfinite) {
    EXPECT_EQ(dvDeadline(10, 5), 15u);
    EXPECT_EQ(dvDeadline(10, kdvInfinite), kdvInfinite);
    EXPECT_EQ(dvDeadline(kdvInfinite - 1, 5), kdvInfinite);
}

TEST(Clock, RealClockNeverGoesBackAndWaitsEndWhenReady) {
    TdvClock& clock = dvRealClock();
    const uint64_t first = clock.NowMs();
    EXPECT_GE(clock.NowMs(), first);
    std::mutex mutex;
    std::condition_variable_any cond;
    std::unique_lock lock(mutex);
    EXPECT_TRUE(clock.WaitFor(lock, cond, kdvInfinite, [] { return true; }));
    EXPECT_FALSE(clock.WaitFor(lock, cond, 0, [] { return false; }));
}

TEST(Clock, ProcessClockIsReplaceable) {
    TdvFakeClock fake(5000);
    EXPECT_EQ(&dvClock(), &dvRealClock());
    dvSetClock(&fake);
    EXPECT_EQ(dvClock().NowMs(), 5000u);
    dvSetClock(nullptr);
    EXPECT_EQ(&dvClock(), &dvRealClock());
}

TEST(FakeClock, SleepMovesTheTimeAtOnce) {
    TdvFakeClock clock;
    // "Sleep 2 s until a minute has passed" runs through at once.
    int rounds = 0;
    const uint64_t start = clock.NowMs();
    while (clock.NowMs() - start < 60000) {
        clock.Sleep(2000);
        ++rounds;
    }
    EXPECT_EQ(rounds, 30);
    EXPECT_EQ(clock.NowMs(), 60000u);
}

TEST(FakeClock, TimedWaitEndsExactlyWhenTheTestMovesThePastItsDeadline) {
    TdvFakeClock clock;
    TdvEvent event(false, clock);
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = event.WaitFor(30000) ? 1 : 0; });
    ASSERT_TRUE(clock.WaitForSleepers(1));
    clock.Advance(29999);
    // Still blocked, with its deadline ahead.
    ASSERT_TRUE(clock.WaitForSleepers(1));
    EXPECT_EQ(result, -1);
    clock.Advance(1);
    waiter.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(clock.Sleepers(), 0u);
}

TEST(FakeClock, SetReleasesATimedWaitBeforeItsTime) {
    TdvFakeClock clock;
    TdvEvent event(false, clock);
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = event.WaitFor(kdvInfinite) ? 1 : 0; });
    ASSERT_TRUE(clock.WaitForSleepers(1));
    event.Set();
    waiter.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(clock.NowMs(), 0u);
}

TEST(FakeClock, SleepCanWaitForTheTest) {
    TdvFakeClock clock;
    clock.SetSleepAdvances(false);
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        clock.Sleep(1000);
        woke = true;
    });
    ASSERT_TRUE(clock.WaitForSleepers(1));
    clock.Advance(500);
    ASSERT_TRUE(clock.WaitForSleepers(1));
    EXPECT_FALSE(woke);
    clock.Advance(500);
    sleeper.join();
    EXPECT_TRUE(woke);
}

TEST(FakeClock, WaitForSleepersGivesUpAfterItsBound) {
    TdvFakeClock clock;
    EXPECT_FALSE(clock.WaitForSleepers(1, 1));
}

TEST(WaitFor, ConditionWaitElsewhereFollowsTheClock) {
    TdvFakeClock clock;
    std::atomic<bool> done{false};
    std::atomic<int> checks{0};
    std::atomic<int> result{-1};
    const auto condition = [&] {
        ++checks;
        return done.load();
    };
    std::thread waiter([&] { result = dvWaitFor(condition, 10000, clock) ? 1 : 0; });
    // The first check comes after the deadline was taken.
    ASSERT_TRUE(WaitForCount(checks, 1));
    clock.Advance(9999);
    // Two more checks: the waiter has compared the deadline with the new time at least once.
    ASSERT_TRUE(WaitForCount(checks, checks + 2));
    EXPECT_EQ(result, -1);
    clock.Advance(1);
    waiter.join();
    EXPECT_EQ(result, 0);

    std::thread succeeding([&] { result = dvWaitFor(condition, 10000, clock) ? 1 : 0; });
    done = true;
    succeeding.join();
    EXPECT_EQ(result, 1);
}

TEST(Event, StaysSetForEveryWaiterUntilReset) {
    TdvEvent event;
    EXPECT_FALSE(event.WaitFor(0));
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            if (event.WaitFor(kdvInfinite))
                ++released;
        });
    event.Set();
    for (std::thread& waiter : waiters)
        waiter.join();
    EXPECT_EQ(released, 4);
    EXPECT_TRUE(event.IsSet());
    EXPECT_TRUE(event.WaitFor(0));
    event.Reset();
    EXPECT_FALSE(event.IsSet());
    EXPECT_FALSE(event.WaitFor(0));
    EXPECT_TRUE(TdvEvent(true).IsSet());
}

} // namespace
