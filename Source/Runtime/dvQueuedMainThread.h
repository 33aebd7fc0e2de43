#pragma once
// The job queue both main-thread dispatchers share. Posted and synchronous jobs go into one queue,
// so their order holds however threads mix them; the dispatchers differ only in what drives it.

#include "Runtime/dvMainThread.h"

#include <deque>
#include <memory>
#include <thread>

class TdvQueuedMainThread : public TdvMainThread {
public:
    // The constructing thread is the main thread.
    TdvQueuedMainThread();
    ~TdvQueuedMainThread() override;
    TdvQueuedMainThread(const TdvQueuedMainThread&) = delete;
    TdvQueuedMainThread& operator=(const TdvQueuedMainThread&) = delete;

    bool Post(TdvJob aJob) override;
    bool CallSync(TdvJob aJob) override;
    bool IsMainThread() const override;
    size_t ProcessMessages() override;
    void WaitForMessages(uint64_t aMaxMs) override;
    bool IsEnded() const override;

    // Ends the loop, from any thread: queued jobs are dropped, waiting callers of CallSync get false,
    // later Post and CallSync from other threads are refused.
    void End();

protected:
    // Runs the jobs queued so far, at most as many as were queued on entry; returns how many ran.
    size_t RunQueued();
    // Called with the queue lock held after a job was queued; may only signal the loop. Derived
    // classes end the loop in their destructor before their own parts go.
    virtual void OnJobQueued() {}

private:
    // The waiting side of a synchronous call.
    struct TSyncCall {
        std::condition_variable Done;
        bool Finished = false;
        bool Ran = false;
        std::exception_ptr Error;
    };
    struct TEntry {
        TdvJob Job;
        std::shared_ptr<TSyncCall> Sync;
    };

    // With FLock held: takes aEntry into the queue unless the loop has ended.
    bool Queue(TEntry& aEntry);
    void RunEntry(TEntry& aEntry);

    const std::thread::id FMainId;
    mutable std::mutex FLock;
    std::condition_variable FMessages;
    std::deque<TEntry> FJobs;
    bool FEnded = false;
};
