/*
 * Each job thread shares one TState with the thread's loop. Post appends a job and notifies under
 * the lock. Loop takes jobs one at a time and runs each outside the lock with Running set, then
 * notifies when it ends. Stop sets Stopping, drops the queue and waits for Running to clear,
 * except on its own thread. The destructor then joins the thread, or detaches it when it runs
 * inside one of the thread's jobs.
 */
#include "Runtime/dvJobThread.h"

#include "Runtime/dvMainThread.h"

#include <deque>
#include <thread>

// Shared with the thread itself, so that the object may be destroyed from inside one of its jobs
// while the thread finishes that job.
struct TdvJobThread::TState {
    mutable std::mutex Lock;
    std::condition_variable_any Changed;
    std::deque<TdvJob> Jobs;
    bool Stopping = false;
    bool Running = false;
    std::thread::id ThreadId;
    std::thread Thread;

    void Loop() {
        std::unique_lock lock(Lock);
        for (;;) {
            Changed.wait(lock, [this] { return Stopping || !Jobs.empty(); });
            // Stopping is tested before the queue, so no job starts once Stop has begun.
            if (Stopping)
                return;
            TdvJob job = std::move(Jobs.front());
            Jobs.pop_front();
            Running = true;
            lock.unlock();
            dvRunJob(job);
            // The job's captures are destroyed before the lock is taken again, so a capture that
            // posts again does not deadlock.
            job = nullptr;
            lock.lock();
            Running = false;
            Changed.notify_all();
        }
    }
};

TdvJobThread::TdvJobThread() : FState(std::make_shared<TState>()) {
    // ThreadId is written under the same lock that Stop takes to read it.
    std::lock_guard lock(FState->Lock);
    FState->Thread = std::thread([state = FState] { state->Loop(); });
    FState->ThreadId = FState->Thread.get_id();
}

TdvJobThread::~TdvJobThread() {
    Stop();
    // A thread cannot join itself. The detached thread keeps the state alive through its own copy
    // of the pointer.
    if (InsideThread())
        FState->Thread.detach();
    else
        FState->Thread.join();
}

bool TdvJobThread::Post(TdvJob aJob) {
    std::lock_guard lock(FState->Lock);
    if (FState->Stopping)
        return false;
    FState->Jobs.push_back(std::move(aJob));
    FState->Changed.notify_all();
    return true;
}

void TdvJobThread::Stop() {
    std::deque<TdvJob> dropped;
    std::unique_lock lock(FState->Lock);
    FState->Stopping = true;
    dropped.swap(FState->Jobs);
    FState->Changed.notify_all();
    // On its own thread the running job is the caller, so waiting for it would never end.
    if (std::this_thread::get_id() != FState->ThreadId)
        dvWaitProcessing(lock, FState->Changed, [this] { return !FState->Running; });
    lock.unlock();
    // Dropped jobs go outside the lock: their captures may post again.
    dropped.clear();
}

bool TdvJobThread::InsideThread() const {
    return std::this_thread::get_id() == FState->ThreadId;
}

bool TdvJobThread::IsStopped() const {
    std::lock_guard lock(FState->Lock);
    return FState->Stopping;
}

bool TdvJobThread::JobRunning() const {
    std::lock_guard lock(FState->Lock);
    return FState->Running;
}

size_t TdvJobThread::JobsQueued() const {
    std::lock_guard lock(FState->Lock);
    return FState->Jobs.size();
}

size_t TdvJobThread::JobsTotal() const {
    std::lock_guard lock(FState->Lock);
    return FState->Jobs.size() + (FState->Running ? 1 : 0);
}
