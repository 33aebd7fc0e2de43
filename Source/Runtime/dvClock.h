#pragma once
// Time as the system sees it: a monotonic millisecond counter, sleeping and timed waits. Every long
// wait in the system goes through a clock so that tests can drive it with a fake one.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

// A timeout or deadline that never passes.
constexpr uint64_t kdvInfinite = UINT64_MAX;

// aNow + aTimeout without overflow.
uint64_t dvDeadline(uint64_t aNow, uint64_t aTimeout);

class TdvClock {
public:
    virtual ~TdvClock() = default;

    // Milliseconds since the clock started; never goes back.
    virtual uint64_t NowMs() = 0;
    virtual void Sleep(uint64_t aMs) = 0;
    // Waits on aCond, with aLock held on entry and on return, until aReady() or until NowMs()
    // reaches aDeadlineMs; returns aReady(). Whoever makes aReady() true does so under aLock and
    // notifies aCond. aReady runs with aLock held and must not call into the clock.
    virtual bool WaitUntil(std::unique_lock<std::mutex>& aLock, std::condition_variable_any& aCond,
                           uint64_t aDeadlineMs, const std::function<bool()>& aReady) = 0;

    bool WaitFor(std::unique_lock<std::mutex>& aLock, std::condition_variable_any& aCond, uint64_t aTimeoutMs,
                 const std::function<bool()>& aReady) {
        return WaitUntil(aLock, aCond, dvDeadline(NowMs(), aTimeoutMs), aReady);
    }
};

// The steady clock of the machine, counting from the start of the process.
class TdvRealClock : public TdvClock {
public:
    uint64_t NowMs() override;
    void Sleep(uint64_t aMs) override;
    bool WaitUntil(std::unique_lock<std::mutex>& aLock, std::condition_variable_any& aCond,
                   uint64_t aDeadlineMs, const std::function<bool()>& aReady) override;
};

// The clock in force for components that are not given one. The real clock unless a test put
// another in place; set it before creating the components that should use it.
TdvClock& dvClock();
// nullptr goes back to the real clock. The clock must outlive every component using it.
void dvSetClock(TdvClock* aClock);
// The one real clock of the process.
TdvClock& dvRealClock();
