/*
 * A flag under one mutex: Set wakes every waiter, and WaitFor lets the event's clock recheck the
 * flag after each wake until the deadline.
 */
#include "Runtime/dvEvent.h"

void TdvEvent::Set() {
    std::lock_guard lock(FLock);
    FSet = true;
    FCond.notify_all();
}

void TdvEvent::Reset() {
    std::lock_guard lock(FLock);
    FSet = false;
}

bool TdvEvent::IsSet() const {
    std::lock_guard lock(FLock);
    return FSet;
}

bool TdvEvent::WaitFor(uint64_t aTimeoutMs) {
    std::unique_lock lock(FLock);
    return FClock.WaitFor(lock, FCond, aTimeoutMs, [this] { return FSet; });
}
