#include "Runtime/dvFakeClock.h"

#include <algorithm>
#include <chrono>

namespace {

// The caller's lock and the clock's lock as one: a waiter releases both at once while it waits, so
// neither an Advance nor the waiter's own notification can slip in between its check and its wait.
// Always taken in the same order: the caller's lock, then the clock's.
class TBothLocks {
public:
    TBothLocks(std::unique_lock<std::mutex>& aOuter, std::mutex& aClockLock)
        : FOuter(aOuter), FClockLock(aClockLock) {}
    void lock() {
        FOuter.lock();
        FClockLock.lock();
    }
    void unlock() {
        FClockLock.unlock();
        FOuter.unlock();
    }

private:
    std::unique_lock<std::mutex>& FOuter;
    std::mutex& FClockLock;
};

} // namespace

bool TdvFakeClock::WaitUntil(std::unique_lock<std::mutex>& aLock, std::condition_variable_any& aCond,
                             uint64_t aDeadlineMs, const std::function<bool()>& aReady) {
    TBothLocks both(aLock, FLock);
    FLock.lock();
    const auto self = FWaiters.insert(FWaiters.end(), TWaiter{&aCond, aDeadlineMs});
    bool ready;
    while (!(ready = aReady()) && NowMs() < aDeadlineMs) {
        FSleepersChanged.notify_all();
        aCond.wait(both);
    }
    FWaiters.erase(self);
    FSleepersChanged.notify_all();
    FLock.unlock();
    return ready;
}

void TdvFakeClock::Sleep(uint64_t aMs) {
    bool advances;
    {
        std::lock_guard lock(FLock);
        advances = FSleepAdvances;
    }
    if (advances) {
        Advance(aMs);
        return;
    }
    std::mutex mutex;
    std::condition_variable_any cond;
    std::unique_lock lock(mutex);
    WaitUntil(lock, cond, dvDeadline(NowMs(), aMs), [] { return false; });
}

void TdvFakeClock::Advance(uint64_t aMs) {
    std::lock_guard lock(FLock);
    FNow.store(dvDeadline(NowMs(), aMs), std::memory_order_release);
    for (const TWaiter& waiter : FWaiters)
        waiter.Cond->notify_all();
    FSleepersChanged.notify_all();
}

void TdvFakeClock::SetSleepAdvances(bool aAdvances) {
    std::lock_guard lock(FLock);
    FSleepAdvances = aAdvances;
}

size_t TdvFakeClock::SleepersLocked() const {
    const uint64_t now = FNow.load(std::memory_order_acquire);
    return static_cast<size_t>(std::count_if(FWaiters.begin(), FWaiters.end(),
                                             [now](const TWaiter& w) { return w.Deadline > now; }));
}

size_t TdvFakeClock::Sleepers() {
    std::lock_guard lock(FLock);
    return SleepersLocked();
}

bool TdvFakeClock::WaitForSleepers(size_t aCount, uint64_t aBoundMs) {
    std::unique_lock lock(FLock);
    return FSleepersChanged.wait_for(lock, std::chrono::milliseconds(aBoundMs),
                                     [&] { return SleepersLocked() >= aCount; });
}
