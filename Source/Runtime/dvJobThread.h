#pragma once
// A worker thread that runs the jobs posted to it one at a time, in posting order.

#include "Runtime/dvJob.h"

#include <cstddef>
#include <memory>

class TdvJobThread {
public:
    TdvJobThread();
    // Stops the thread (see Stop). Safe from inside one of its own jobs.
    ~TdvJobThread();
    TdvJobThread(const TdvJobThread&) = delete;
    TdvJobThread& operator=(const TdvJobThread&) = delete;

    // Queues aJob; false, and the job is dropped, once the thread is stopping.
    bool Post(TdvJob aJob);
    // Refuses new jobs, drops the queued ones and waits until the running job has ended; from
    // inside a job it does not wait (the thread ends after that job). On the main thread the wait
    // keeps the main thread's jobs running.
    void Stop();

    // The calling code runs on this thread.
    bool InsideThread() const;
    bool IsStopped() const;
    bool JobRunning() const;
    // Jobs waiting for their turn.
    size_t JobsQueued() const;
    // Jobs waiting plus the one running.
    size_t JobsTotal() const;

private:
    struct TState;
    std::shared_ptr<TState> FState;
};
