#include "Runtime/dvClock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using TSteady = std::chrono::steady_clock;

// The start of the process as the clocks count it: the first use of any clock.
TSteady::time_point ProcessStart() {
    static const TSteady::time_point start = TSteady::now();
    return start;
}

// Counting starts no later than the program's own start.
[[maybe_unused]] const TSteady::time_point GStartNoted = ProcessStart();

std::atomic<TdvClock*> GClock{nullptr};

// Waits longer than this are treated as endless: the time point would not fit anyway.
constexpr uint64_t kLongestTimedWaitMs = 1000ull * 60 * 60 * 24 * 365;

} // namespace

uint64_t dvDeadline(uint64_t aNow, uint64_t aTimeout) {
    return aTimeout > kdvInfinite - aNow ? kdvInfinite : aNow + aTimeout;
}

uint64_t TdvRealClock::NowMs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(TSteady::now() - ProcessStart()).count());
}

void TdvRealClock::Sleep(uint64_t aMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(aMs));
}

bool TdvRealClock::WaitUntil(std::unique_lock<std::mutex>& aLock, std::condition_variable_any& aCond,
                             uint64_t aDeadlineMs, const std::function<bool()>& aReady) {
    if (aDeadlineMs == kdvInfinite || aDeadlineMs - std::min(aDeadlineMs, NowMs()) > kLongestTimedWaitMs) {
        aCond.wait(aLock, aReady);
        return true;
    }
    return aCond.wait_until(aLock, ProcessStart() + std::chrono::milliseconds(aDeadlineMs), aReady);
}

TdvClock& dvRealClock() {
    static TdvRealClock clock;
    return clock;
}

TdvClock& dvClock() {
    TdvClock* clock = GClock.load(std::memory_order_acquire);
    return clock ? *clock : dvRealClock();
}

void dvSetClock(TdvClock* aClock) {
    GClock.store(aClock, std::memory_order_release);
}
