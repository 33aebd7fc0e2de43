#pragma once
// A clock for tests: time stands still until the test moves it, so waits of seconds or minutes run
// at once and in a known order.

#include "Runtime/dvClock.h"

#include <atomic>
#include <list>

class TdvFakeClock : public TdvClock {
public:
    explicit TdvFakeClock(uint64_t aStartMs = 0) : FNow(aStartMs) {}
    TdvFakeClock(const TdvFakeClock&) = delete;
    TdvFakeClock& operator=(const TdvFakeClock&) = delete;

    uint64_t NowMs() override { return FNow.load(std::memory_order_acquire); }
    // Moves the time forward by aMs at once (code that sleeps in a loop runs through it), or, after
    // SetSleepAdvances(false), waits like a timed wait until the test has moved the time.
    void Sleep(uint64_t aMs) override;
    bool WaitUntil(std::unique_lock<std::mutex>& aLock, std::condition_variable_any& aCond,
                   uint64_t aDeadlineMs, const std::function<bool()>& aReady) override;

    // Moves the time forward and wakes every wait, so those now due return and timers tick.
    void Advance(uint64_t aMs);
    void SetSleepAdvances(bool aAdvances);

    // Waits now blocked whose deadline is still ahead (endless ones included): a timer waiting for
    // its next tick, a Sleep waiting for the test, a timed wait on an event.
    size_t Sleepers();
    // Waits up to aBoundMs of real time until at least aCount waits are blocked with their deadline
    // ahead; false when the bound passed first. After Advance this tells that the timers which fell
    // due have run their tick and wait again.
    bool WaitForSleepers(size_t aCount, uint64_t aBoundMs = 60000);

private:
    struct TWaiter {
        std::condition_variable_any* Cond;
        uint64_t Deadline;
    };

    size_t SleepersLocked() const;

    std::mutex FLock;
    std::condition_variable FSleepersChanged;
    std::atomic<uint64_t> FNow;
    std::list<TWaiter> FWaiters;
    bool FSleepAdvances = true;
};
