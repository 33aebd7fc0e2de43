#include "Runtime/dvTimer.h"

#include "Runtime/dvEvent.h"
#include "Runtime/dvFakeClock.h"
#include "Runtime/dvHeadlessMainThread.h"
#include "Runtime/dvJobThread.h"
#include "Runtime/dvRuntimeTestUtils.h"
#include "Runtime/dvThreadPool.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

// A timer on a fake clock: the test moves the time and waits until the timer waits again.
class FakeTimerTest : public ::testing::Test {
protected:
    // Moves the clock and waits until the timer has run what fell due and waits for its next tick.
    void Step(uint64_t aMs) {
        FClock.Advance(aMs);
        ASSERT_TRUE(FClock.WaitForSleepers(1));
    }
    void StartCounting(uint64_t aIntervalMs) {
        FTimer.Start(aIntervalMs, [this] { ++FTicks; });
        ASSERT_TRUE(FClock.WaitForSleepers(1));
    }

    TdvFakeClock FClock;
    TdvTimer FTimer{FClock};
    std::atomic<int> FTicks{0};
};

TEST_F(FakeTimerTest, TicksFollowTheClockAndLateTicksMerge) {
    StartCounting(100);
    EXPECT_TRUE(FTimer.IsEnabled());
    EXPECT_EQ(FTimer.IntervalMs(), 100u);
    Step(99);
    EXPECT_EQ(FTicks, 0);
    Step(1);
    EXPECT_EQ(FTicks, 1);
    Step(100);
    EXPECT_EQ(FTicks, 2);
    // Two and a half intervals at once: one tick, the next one interval after it.
    Step(250);
    EXPECT_EQ(FTicks, 3);
    Step(99);
    EXPECT_EQ(FTicks, 3);
    Step(1);
    EXPECT_EQ(FTicks, 4);
}

TEST_F(FakeTimerTest, SlowTickDelaysTheNextWithoutPileUp) {
    FTimer.Start(100, [this] {
        if (++FTicks == 1)
            FClock.Sleep(350);
    });
    ASSERT_TRUE(FClock.WaitForSleepers(1));
    Step(100);
    EXPECT_EQ(FTicks, 1);
    EXPECT_EQ(FClock.NowMs(), 450u);
    Step(99);
    EXPECT_EQ(FTicks, 1);
    Step(1);
    EXPECT_EQ(FTicks, 2);
}

TEST_F(FakeTimerTest, StartAgainReplacesIntervalTickAndPhase) {
    StartCounting(100);
    Step(50);
    std::atomic<int> newTicks{0};
    FTimer.Start(1000, [&] { ++newTicks; });
    ASSERT_TRUE(FClock.WaitForSleepers(1));
    Step(999);
    EXPECT_EQ(newTicks, 0);
    Step(1);
    EXPECT_EQ(newTicks, 1);
    EXPECT_EQ(FTicks, 0);
}

TEST_F(FakeTimerTest, StopInsideTheTickEndsTheTicks) {
    std::atomic<bool> insideSeen{false};
    FTimer.Start(100, [this, &insideSeen] {
        insideSeen = FTimer.InsideTick();
        if (++FTicks == 2)
            FTimer.Stop();
    });
    ASSERT_TRUE(FClock.WaitForSleepers(1));
    Step(100);
    FClock.Advance(100);
    ASSERT_TRUE(WaitForCount(FTicks, 2));
    FClock.Advance(1000);
    // Waits for a tick still running; none may start after the one that stopped the timer.
    FTimer.Stop();
    EXPECT_EQ(FTicks, 2);
    EXPECT_FALSE(FTimer.IsEnabled());
    EXPECT_TRUE(insideSeen);
    EXPECT_FALSE(FTimer.InsideTick());
}

TEST_F(FakeTimerTest, StopWaitsForTheRunningTick) {
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    FTimer.Start(100, [&] {
        started = true;
        // Ends only once Stop has begun.
        WaitUntilTrue([&] { return !FTimer.IsEnabled(); });
        finished = true;
    });
    ASSERT_TRUE(FClock.WaitForSleepers(1));
    FClock.Advance(100);
    ASSERT_TRUE(WaitUntilTrue([&] { return started.load(); }));
    FTimer.Stop();
    EXPECT_TRUE(finished);
}

TEST_F(FakeTimerTest, ExceptionInATickDoesNotStopTheTimer) {
    FTimer.Start(100, [this] {
        if (++FTicks == 1)
            throw std::runtime_error("tick failed");
    });
    ASSERT_TRUE(FClock.WaitForSleepers(1));
    Step(100);
    Step(100);
    EXPECT_EQ(FTicks, 2);
}

TEST_F(FakeTimerTest, TickRefusedByItsPosterCountsAsEnded) {
    std::atomic<int> offered{0};
    TdvTimer refusing([&](TdvJob) { return ++offered, false; }, FClock);
    refusing.Start(100, [this] { ++FTicks; });
    ASSERT_TRUE(FClock.WaitForSleepers(1));
    Step(100);
    Step(100);
    EXPECT_EQ(offered, 2);
    EXPECT_EQ(FTicks, 0);
}

// A tick queued behind other work when the timer stops is void: Stop does not wait for it.
TEST_F(FakeTimerTest, StopVoidsAPostedTickThatHasNotStarted) {
    TdvJobThread worker;
    TdvEvent gate;
    worker.Post([&] { gate.WaitFor(kTestBoundMs); });
    std::atomic<int> offered{0};
    TdvTimer posted(
        [&](TdvJob aTick) {
            ++offered;
            return worker.Post(std::move(aTick));
        },
        FClock);
    posted.Start(100, [this] { ++FTicks; });
    ASSERT_TRUE(FClock.WaitForSleepers(1));
    FClock.Advance(100);
    ASSERT_TRUE(WaitForCount(offered, 1));
    posted.Stop();
    gate.Set();
    EXPECT_TRUE(WaitUntilTrue([&] { return worker.JobsTotal() == 0; }));
    EXPECT_EQ(FTicks, 0);
}

TEST(Timer, CanBeDestroyedFromInsideItsTick) {
    TdvFakeClock clock;
    auto timer = std::make_unique<TdvTimer>(clock);
    TdvEvent done;
    timer->Start(10, [&] {
        timer.reset();
        done.Set();
    });
    ASSERT_TRUE(clock.WaitForSleepers(1));
    clock.Advance(10);
    EXPECT_TRUE(done.WaitFor(kTestBoundMs));
}

// The tick calls the main thread while the main thread stops the timer.
TEST(Timer, StopOnTheMainThreadLetsTheRunningTickCallIt) {
    TdvHeadlessMainThread main;
    dvSetMainThread(&main);
    TdvFakeClock clock;
    TdvTimer timer(clock);
    std::atomic<bool> entered{false};
    std::atomic<bool> called{false};
    timer.Start(100, [&] {
        entered = true;
        called = main.CallSync([] {});
    });
    ASSERT_TRUE(clock.WaitForSleepers(1));
    clock.Advance(100);
    ASSERT_TRUE(WaitUntilTrue([&] { return entered.load(); }));
    timer.Stop();
    EXPECT_TRUE(called);
}

// Real time, ticks longer than the interval, on a pool of several threads: still one at a time.
TEST(Timer, TicksNeverOverlapOnAnyExecutor) {
    TdvThreadPool pool(4);
    TOverlapProbe ownProbe;
    TOverlapProbe pooledProbe;
    std::atomic<int> ownTicks{0};
    std::atomic<int> pooledTicks{0};
    TdvTimer own(dvRealClock());
    TdvTimer pooled([&](TdvJob aTick) { return pool.Post(std::move(aTick)); }, dvRealClock());
    const auto tick = [](TOverlapProbe& aProbe, std::atomic<int>& aCount) {
        aProbe.Enter();
        // Longer than the interval: a timer that did not wait would start the next one meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ++aCount;
        aProbe.Leave();
    };
    own.Start(1, [&] { tick(ownProbe, ownTicks); });
    pooled.Start(1, [&] { tick(pooledProbe, pooledTicks); });
    EXPECT_TRUE(WaitForCount(ownTicks, 20));
    EXPECT_TRUE(WaitForCount(pooledTicks, 20));
    own.Stop();
    pooled.Stop();
    const int ownAfterStop = ownTicks;
    const int pooledAfterStop = pooledTicks;
    pool.Stop();
    EXPECT_FALSE(ownProbe.Overlapped());
    EXPECT_FALSE(pooledProbe.Overlapped());
    EXPECT_EQ(ownTicks, ownAfterStop);
    EXPECT_EQ(pooledTicks, pooledAfterStop);
}

} // namespace
