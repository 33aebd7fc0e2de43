#pragma once
// A pool of threads running one Asio io_context: the HTTP connections do their I/O on it, and
// strands keep the handlers of one connection from overlapping.

#include "Runtime/dvJob.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

class TdvThreadPool {
public:
    using TExecutor = boost::asio::io_context::executor_type;

    // aThreads 0: as many as the machine has cores, at least 2.
    explicit TdvThreadPool(unsigned aThreads = 0);
    // Stops the pool (see Stop).
    ~TdvThreadPool();
    TdvThreadPool(const TdvThreadPool&) = delete;
    TdvThreadPool& operator=(const TdvThreadPool&) = delete;

    boost::asio::io_context& Context() { return *FContext; }
    TExecutor Executor() { return FContext->get_executor(); }

    // Runs aJob on one of the threads, in no particular order with other jobs; false once stopped.
    bool Post(TdvJob aJob);
    // Stops the threads: handlers that have not started are dropped, running ones end first (from
    // a pool thread that one is not waited for). Close the connections on the pool before.
    void Stop();

    bool IsStopped() const { return FStopped.load(); }
    bool InsideThread() const;
    unsigned ThreadCount() const { return static_cast<unsigned>(FThreadIds.size()); }

private:
    std::shared_ptr<boost::asio::io_context> FContext;
    std::optional<boost::asio::executor_work_guard<TExecutor>> FWork;
    std::vector<std::thread> FThreads;
    // Kept apart from the threads, which Stop changes while others may ask InsideThread.
    std::vector<std::thread::id> FThreadIds;
    std::atomic<bool> FStopped{false};
    std::mutex FStopLock;
};

// Jobs posted through one strand run one at a time in posting order, on the pool's threads.
class TdvStrand {
public:
    using TExecutor = boost::asio::strand<TdvThreadPool::TExecutor>;

    explicit TdvStrand(TdvThreadPool& aPool) : FPool(aPool), FStrand(aPool.Executor()) {}

    // False once the pool has stopped.
    bool Post(TdvJob aJob);
    // For Asio objects (sockets, timers) whose handlers must run on this strand.
    TExecutor Executor() const { return FStrand; }
    // The calling code runs inside one of this strand's handlers.
    bool RunningInThis() const { return FStrand.running_in_this_thread(); }

private:
    TdvThreadPool& FPool;
    TExecutor FStrand;
};

// The process's pool, made on first use with the default number of threads and stopped at exit.
TdvThreadPool& dvThreadPool();
