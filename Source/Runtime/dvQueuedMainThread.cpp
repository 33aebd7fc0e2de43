#include "Runtime/dvQueuedMainThread.h"

#include <chrono>

TdvQueuedMainThread::TdvQueuedMainThread() : FMainId(std::this_thread::get_id()) {}

TdvQueuedMainThread::~TdvQueuedMainThread() {
    End();
    // Take ourselves out only if still in force; another dispatcher may have been set since.
    if (dvMainThread() == this)
        dvSetMainThread(nullptr);
}

bool TdvQueuedMainThread::IsMainThread() const {
    return std::this_thread::get_id() == FMainId;
}

bool TdvQueuedMainThread::IsEnded() const {
    std::lock_guard lock(FLock);
    return FEnded;
}

bool TdvQueuedMainThread::Queue(TEntry& aEntry) {
    if (FEnded)
        return false;
    FJobs.push_back(std::move(aEntry));
    FMessages.notify_all();
    OnJobQueued();
    return true;
}

bool TdvQueuedMainThread::Post(TdvJob aJob) {
    // A refused job is dropped after the lock is released: its captures may post again.
    TEntry entry{std::move(aJob), nullptr};
    std::lock_guard lock(FLock);
    return Queue(entry);
}

bool TdvQueuedMainThread::CallSync(TdvJob aJob) {
    if (IsMainThread()) {
        if (aJob)
            aJob();
        return true;
    }
    auto call = std::make_shared<TSyncCall>();
    TEntry entry{std::move(aJob), call};
    std::unique_lock lock(FLock);
    if (!Queue(entry))
        return false;
    call->Done.wait(lock, [&call] { return call->Finished; });
    // The exception leaves the call here, so that only this thread owns it from now on.
    const std::exception_ptr error = std::move(call->Error);
    const bool ran = call->Ran;
    lock.unlock();
    if (error)
        std::rethrow_exception(error);
    return ran;
}

void TdvQueuedMainThread::RunEntry(TEntry& aEntry) {
    if (!aEntry.Sync) {
        dvRunJob(aEntry.Job);
        return;
    }
    std::exception_ptr error;
    try {
        if (aEntry.Job)
            aEntry.Job();
    } catch (...) {
        error = std::current_exception();
    }
    // The job's captures go before its caller moves on.
    aEntry.Job = nullptr;
    std::lock_guard lock(FLock);
    aEntry.Sync->Error = std::move(error);
    aEntry.Sync->Ran = true;
    aEntry.Sync->Finished = true;
    aEntry.Sync->Done.notify_all();
}

size_t TdvQueuedMainThread::RunQueued() {
    size_t limit;
    {
        std::lock_guard lock(FLock);
        limit = FJobs.size();
    }
    size_t ran = 0;
    while (ran < limit) {
        TEntry entry;
        {
            std::lock_guard lock(FLock);
            if (FEnded || FJobs.empty())
                break;
            entry = std::move(FJobs.front());
            FJobs.pop_front();
        }
        RunEntry(entry);
        ++ran;
    }
    return ran;
}

size_t TdvQueuedMainThread::ProcessMessages() {
    return IsMainThread() ? RunQueued() : 0;
}

void TdvQueuedMainThread::WaitForMessages(uint64_t aMaxMs) {
    if (!IsMainThread())
        return;
    std::unique_lock lock(FLock);
    const auto ready = [this] { return FEnded || !FJobs.empty(); };
    if (aMaxMs == kdvInfinite)
        FMessages.wait(lock, ready);
    else
        FMessages.wait_for(lock, std::chrono::milliseconds(aMaxMs), ready);
}

void TdvQueuedMainThread::End() {
    std::deque<TEntry> dropped;
    {
        std::lock_guard lock(FLock);
        if (FEnded)
            return;
        FEnded = true;
        dropped.swap(FJobs);
        FMessages.notify_all();
    }
    // Captures of dropped jobs go outside the lock: their destructors may post or call back.
    for (TEntry& entry : dropped)
        entry.Job = nullptr;
    std::lock_guard lock(FLock);
    for (TEntry& entry : dropped)
        if (entry.Sync) {
            entry.Sync->Finished = true;
            entry.Sync->Done.notify_all();
        }
}
