#pragma once
// A manual-reset event: once set it stays set, releasing every waiter, until it is reset.

#include "Runtime/dvClock.h"

class TdvEvent {
public:
    explicit TdvEvent(bool aInitiallySet = false, TdvClock& aClock = dvClock())
        : FClock(aClock), FSet(aInitiallySet) {}
    TdvEvent(const TdvEvent&) = delete;
    TdvEvent& operator=(const TdvEvent&) = delete;

    void Set();
    void Reset();
    bool IsSet() const;
    // Blocks until the event is set or aTimeoutMs of the event's clock passed; true when set.
    // This blocks even on the main thread; dvWaitFor (dvMainThread.h) keeps the main thread's jobs running.
    bool WaitFor(uint64_t aTimeoutMs);

    TdvClock& Clock() const { return FClock; }

private:
    TdvClock& FClock;
    mutable std::mutex FLock;
    std::condition_variable_any FCond;
    bool FSet;
};
