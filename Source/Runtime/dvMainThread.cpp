/*
 * Holds a process-wide pointer to the main thread. Its waits keep that thread's messages flowing
 * when they are called on it, polling every kPollMs, and block plainly anywhere else.
 */
#include "Runtime/dvMainThread.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

std::atomic<TdvMainThread*> GMainThread{nullptr};

// How often a wait looks at a condition that nobody notifies it of.
constexpr uint64_t kPollMs = 2;

// Non-null only when the caller is running on the registered main thread.
TdvMainThread* CurrentMainThreadHere() {
    TdvMainThread* main = dvMainThread();
    return main && main->IsMainThread() ? main : nullptr;
}

} // namespace

TdvMainThread* dvMainThread() {
    return GMainThread.load(std::memory_order_acquire);
}

void dvSetMainThread(TdvMainThread* aMainThread) {
    GMainThread.store(aMainThread, std::memory_order_release);
}

bool dvIsMainThread() {
    return CurrentMainThreadHere() != nullptr;
}

// Messages are processed before each check, so a message that sets the condition ends the wait at
// once. Between checks it waits up to kPollMs, so a 10 ms limit gives about five rounds.
bool dvWaitFor(const std::function<bool()>& aDone, uint64_t aTimeoutMs, TdvClock& aClock) {
    const uint64_t deadline = dvDeadline(aClock.NowMs(), aTimeoutMs);
    TdvMainThread* main = CurrentMainThreadHere();
    for (;;) {
        if (main)
            main->ProcessMessages();
        if (aDone())
            return true;
        if (aClock.NowMs() >= deadline)
            return false;
        if (main)
            main->WaitForMessages(kPollMs);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
}

bool dvWaitFor(TdvEvent& aEvent, uint64_t aTimeoutMs) {
    if (!CurrentMainThreadHere())
        return aEvent.WaitFor(aTimeoutMs);
    return dvWaitFor([&aEvent] { return aEvent.IsSet(); }, aTimeoutMs, aEvent.Clock());
}

// On the main thread the lock is released while messages run, because a message may need that same
// lock. Each wait then lasts at most kPollMs before messages are processed again.
void dvWaitProcessing(std::unique_lock<std::mutex>& aLock, std::condition_variable_any& aCond,
                      const std::function<bool()>& aReady) {
    TdvMainThread* main = CurrentMainThreadHere();
    if (!main) {
        aCond.wait(aLock, aReady);
        return;
    }
    while (!aReady()) {
        aLock.unlock();
        main->ProcessMessages();
        aLock.lock();
        aCond.wait_for(aLock, std::chrono::milliseconds(kPollMs), aReady);
    }
}
