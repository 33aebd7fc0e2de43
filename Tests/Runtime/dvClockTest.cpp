/*
 * Tests the time source and the waits built on it. dvDeadline saturates at kdvInfinite, the real
 * clock is monotonic, and the process-wide clock can be swapped and restored. The fake clock
 * either advances by itself on Sleep or holds sleepers until the test calls Advance. TdvEvent and
 * dvWaitFor measure their time-outs on whichever clock they are given. The fake-clock tests use
 * WaitForSleepers to be sure a waiter has taken its deadline before the test moves time.
 */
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
    // The sum saturates: 10 + 5 = 15, an infinite time-out stays infinite, and kdvInfinite - 1 + 5
    // would pass infinity, so it is clamped to kdvInfinite.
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
    // A predicate that is already true ends the wait at once, even with an infinite time-out. With
    // a zero time-out and a false predicate, the wait returns false without blocking.
    EXPECT_TRUE(clock.WaitFor(lock, cond, kdvInfinite, [] { return true; }));
    EXPECT_FALSE(clock.WaitFor(lock, cond, 0, [] { return false; }));
}

TEST(Clock, ProcessClockIsReplaceable) {
    TdvFakeClock fake(5000);
    EXPECT_EQ(&dvClock(), &dvRealClock());
    dvSetClock(&fake);
    EXPECT_EQ(dvClock().NowMs(), 5000u);
    // Passing nullptr restores the real clock, so the replacement does not leak into later tests.
    dvSetClock(nullptr);
    EXPECT_EQ(&dvClock(), &dvRealClock());
}

TEST(FakeClock, SleepMovesTheTimeAtOnce) {
    TdvFakeClock clock;
    // "Sleep 2 s until a minute has passed" runs through at once.
    int rounds = 0;
    const uint64_t start = clock.NowMs();
    // By default Sleep advances the fake clock by its full length: 30 sleeps of 2000 ms reach
    // 60000 ms, with no real waiting.
    while (clock.NowMs() - start < 60000) {
        clock.Sleep(2000);
        ++rounds;
    }
    EXPECT_EQ(rounds, 30);
    EXPECT_EQ(clock.NowMs(), 60000u);
}

// A thread waiting on an event whose clock is fake.
class FakeTimedWait : public ::testing::Test {
protected:
    void StartWaiting(uint64_t aTimeoutMs) {
        // FResult is atomic because the test thread reads it while the waiter may still be writing
        // it.
        FWaiter = std::thread([this, aTimeoutMs] { FResult = FEvent.WaitFor(aTimeoutMs) ? 1 : 0; });
        // Returns only once the waiter is blocked on the clock, so its deadline is fixed at time 0
        // before the test advances anything.
        ASSERT_TRUE(FClock.WaitForSleepers(1));
    }
    void TearDown() override {
        if (FWaiter.joinable()) {
            // Setting the event releases a waiter that a failed test left blocked, so join cannot
            // hang.
            FEvent.Set();
            FWaiter.join();
        }
    }
    // -1 while waiting, then 1 (set) or 0 (timed out).
    int Finish() {
        FWaiter.join();
        return FResult;
    }

    TdvFakeClock FClock;
    TdvEvent FEvent{false, FClock};
    std::atomic<int> FResult{-1};
    std::thread FWaiter;
};

TEST_F(FakeTimedWait, EndsExactlyWhenTheTestMovesTimePastItsDeadline) {
    StartWaiting(30000);
    FClock.Advance(29999);
    // Still blocked, with its deadline ahead.
    ASSERT_TRUE(FClock.WaitForSleepers(1));
    EXPECT_EQ(FResult, -1);
    FClock.Advance(1);
    // The extra 1 ms reaches the deadline exactly, so the wait reports a time-out and leaves no
    // sleeper behind.
    EXPECT_EQ(Finish(), 0);
    EXPECT_EQ(FClock.Sleepers(), 0u);
}

TEST_F(FakeTimedWait, SetReleasesItBeforeItsTime) {
    StartWaiting(kdvInfinite);
    FEvent.Set();
    EXPECT_EQ(Finish(), 1);
    // Set ends an infinite wait without any advance, so the fake time stays at 0.
    EXPECT_EQ(FClock.NowMs(), 0u);
}

TEST(FakeClock, SleepCanWaitForTheTest) {
    TdvFakeClock clock;
    // With self-advance off, Sleep blocks until the test moves time past the sleeper's end.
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
    // The second argument bounds the wait, so with no sleeper this returns false instead of
    // hanging.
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
    // Setting done lets the next check succeed, so the second wait returns true without any time
    // passing.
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
    // An event built with true starts set.
    EXPECT_TRUE(TdvEvent(true).IsSet());
}

} // namespace
