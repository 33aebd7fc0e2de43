#pragma once
// The main (GUI) thread as the other threads see it: jobs posted to it run there one at a time in
// posting order, and a thread may run a job there and wait for it. One dispatcher per process,
// set at start-up: the Qt one in the wizard, the headless loop in tests, tools and the peer.

#include "Runtime/dvClock.h"
#include "Runtime/dvEvent.h"
#include "Runtime/dvJob.h"

#include <cstddef>

class TdvMainThread {
public:
    virtual ~TdvMainThread() = default;

    // Queues aJob to run later on the main thread (also when called there). Jobs, posted or
    // synchronous, run one at a time in the order they were queued. False, and the job is dropped,
    // once the loop has ended.
    virtual bool Post(TdvJob aJob) = 0;
    // Runs aJob on the main thread while the caller waits; on the main thread it runs at once.
    // True once it ran; an exception escaping the job reaches the caller. False, without running it,
    // when the loop has ended or ends before the job's turn.
    virtual bool CallSync(TdvJob aJob) = 0;
    virtual bool IsMainThread() const = 0;
    // Main thread only (elsewhere it does nothing): runs the jobs queued so far; returns how many.
    // For bounded waits on the main thread, so that jobs the waited-for work needs can run.
    virtual size_t ProcessMessages() = 0;
    // Main thread only: blocks up to aMaxMs of real time (kdvInfinite: no limit) until a job is
    // queued or the loop ends.
    virtual void WaitForMessages(uint64_t aMaxMs) = 0;
    // The loop has ended: nothing runs on it any more.
    virtual bool IsEnded() const = 0;
};

// The dispatcher in force, or nullptr before start-up set one.
TdvMainThread* dvMainThread();
// Set once at start-up (tests set their own). The dispatcher must outlive every thread using it;
// a dispatcher takes itself out when destroyed.
void dvSetMainThread(TdvMainThread* aMainThread);
// A dispatcher is in force and this is its thread.
bool dvIsMainThread();

// Waits until aDone() or until aTimeoutMs of aClock passed; true when aDone(). On the main thread
// it runs posted jobs between short waits; elsewhere it checks aDone() in short sleeps.
bool dvWaitFor(const std::function<bool()>& aDone, uint64_t aTimeoutMs, TdvClock& aClock = dvClock());
// Waits until aEvent is set or aTimeoutMs of its clock passed; on the main thread posted jobs run meanwhile.
bool dvWaitFor(TdvEvent& aEvent, uint64_t aTimeoutMs);
// Waits without a time limit on aCond (aLock held on entry and return) until aReady(), for a
// thread's job or tick to end. On the main thread posted jobs run meanwhile, so the awaited job may
// itself call the main thread.
void dvWaitProcessing(std::unique_lock<std::mutex>& aLock, std::condition_variable_any& aCond,
                      const std::function<bool()>& aReady);
