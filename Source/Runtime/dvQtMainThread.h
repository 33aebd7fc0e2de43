#pragma once
// The main-thread dispatcher of the Qt wizard: jobs run on the GUI thread from its event loop.

#include "Runtime/dvQueuedMainThread.h"

#include <atomic>

class QObject;

class TdvQtMainThread : public TdvQueuedMainThread {
public:
    // Create it on the GUI thread after the application object. The loop ends when the application
    // is about to quit, or when this is destroyed.
    TdvQtMainThread();
    ~TdvQtMainThread() override;

    // Runs the queued jobs and the application's pending events (painting, input, timers).
    size_t ProcessMessages() override;

protected:
    void OnJobQueued() override;

private:
    // Lives on the GUI thread; queued calls to it run the jobs from the event loop.
    QObject* FReceiver = nullptr;
    // A queued call is on its way and has not yet looked at the queue: later jobs need no other.
    std::atomic<bool> FWakePending{false};
};
