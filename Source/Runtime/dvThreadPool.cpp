/*
 * Runs jobs and Asio handlers on a fixed set of threads that all call run() on one shared
 * io_context. The work guard keeps run() from returning while the context has nothing to do, and
 * Stop releases it, stops the context and joins the threads. Post, and TdvStrand::Post, go through
 * that context and refuse jobs once the pool has stopped.
 */
#include "Runtime/dvThreadPool.h"

#include <boost/asio/post.hpp>

#include <algorithm>

namespace {

// The context is held by shared_ptr, so a thread that Stop detached still has a live context while
// it winds down.
void RunContext(const std::shared_ptr<boost::asio::io_context>& aContext) {
    for (;;) {
        try {
            // run() returns only when the context is stopped. An escaping exception is handed to
            // dvRunJob as a job that rethrows it, and the loop then re-enters run().
            aContext->run();
            return;
        } catch (...) {
            // A handler's exception leaves run(); the pool keeps its thread.
            dvRunJob([error = std::current_exception()] { std::rethrow_exception(error); });
        }
    }
}

} // namespace

TdvThreadPool::TdvThreadPool(unsigned aThreads)
    : FContext(std::make_shared<boost::asio::io_context>()), FWork(FContext->get_executor()) {
    if (aThreads == 0)
        aThreads = std::max(2u, std::thread::hardware_concurrency());
    FThreads.reserve(aThreads);
    for (unsigned i = 0; i < aThreads; ++i) {
        FThreads.emplace_back([context = FContext] { RunContext(context); });
        FThreadIds.push_back(FThreads.back().get_id());
    }
}

TdvThreadPool::~TdvThreadPool() {
    Stop();
}

bool TdvThreadPool::InsideThread() const {
    return std::find(FThreadIds.begin(), FThreadIds.end(), std::this_thread::get_id()) != FThreadIds.end();
}

bool TdvThreadPool::Post(TdvJob aJob) {
    if (IsStopped())
        return false;
    boost::asio::post(*FContext, [job = std::move(aJob)] { dvRunJob(job); });
    return true;
}

void TdvThreadPool::Stop() {
    // The lock makes a second Stop wait until the first has joined the threads, even though the
    // exchange then returns at once.
    std::lock_guard lock(FStopLock);
    if (FStopped.exchange(true))
        return;
    FWork.reset();
    FContext->stop();
    for (std::thread& thread : FThreads) {
        // The threads share the context, so one left running on its own ends safely.
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
}

bool TdvStrand::Post(TdvJob aJob) {
    if (FPool.IsStopped())
        return false;
    boost::asio::post(FStrand, [job = std::move(aJob)] { dvRunJob(job); });
    return true;
}

TdvThreadPool& dvThreadPool() {
    static TdvThreadPool pool;
    return pool;
}
