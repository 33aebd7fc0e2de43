/*
 * Tests TdvThreadPool and TdvStrand. A strand must run its jobs one at a time and in order across
 * a pool of several threads. The pool's asio executor must accept work. A throwing job must be
 * reported through the job exception handler without stopping the pool. A stopped pool and its
 * strands must refuse posts, and the process pool must have threads. Each wait uses a TdvEvent or
 * counter bounded by kTestBoundMs.
 */
#include "Runtime/dvThreadPool.h"

#include "Runtime/dvEvent.h"
#include "Runtime/dvRuntimeTestUtils.h"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace {

// Eight posting threads each send 2000 jobs to their own strand on a 4-thread pool. Each job
// checks that it follows its predecessor and runs in its strand on a pool thread, and a probe
// catches two jobs of one strand running at once.
TEST(ThreadPool, JobsOfOneStrandNeverOverlapAndKeepTheirOrder) {
    constexpr int kStrands = 8;
    constexpr int kJobs = 2000;
    TdvThreadPool pool(4);
    EXPECT_EQ(pool.ThreadCount(), 4u);
    std::vector<std::unique_ptr<TdvStrand>> strands;
    std::vector<TOverlapProbe> probes(kStrands);
    // A plain int per strand, touched only by that strand's jobs.
    std::vector<int> lastSeen(kStrands, -1); // each guarded by its strand
    std::atomic<int> faults{0};
    std::atomic<int> ran{0};
    for (int s = 0; s < kStrands; ++s)
        strands.push_back(std::make_unique<TdvStrand>(pool));
    std::vector<std::thread> posters;
    for (int s = 0; s < kStrands; ++s)
        posters.emplace_back([&, s] {
            for (int i = 0; i < kJobs; ++i)
                strands[s]->Post([&, s, i] {
                    probes[s].Enter();
                    if (lastSeen[s] != i - 1 || !strands[s]->RunningInThis() || !pool.InsideThread())
                        ++faults;
                    lastSeen[s] = i;
                    probes[s].Leave();
                    ++ran;
                });
        });
    for (std::thread& poster : posters)
        poster.join();
    // 8 × 2000 = 16000 jobs must run.
    EXPECT_TRUE(WaitForCount(ran, kStrands * kJobs));
    EXPECT_EQ(faults, 0);
    for (const TOverlapProbe& probe : probes)
        EXPECT_FALSE(probe.Overlapped());
    // The test thread is not one of the pool's threads.
    EXPECT_FALSE(pool.InsideThread());
}

TEST(ThreadPool, ExecutorServesAsioAndAJobExceptionLeavesThePoolWorking) {
    std::atomic<int> reported{0};
    dvSetJobExceptionHandler([&](std::exception_ptr) { ++reported; });
    TdvThreadPool pool(2);
    TdvEvent done;
    pool.Post([] { throw std::runtime_error("dropped"); });
    // The asio path posts back through pool.Post, so done shows both entry points still work after
    // the throwing job.
    boost::asio::post(pool.Executor(), [&] { pool.Post([&] { done.Set(); }); });
    EXPECT_TRUE(done.WaitFor(kTestBoundMs));
    pool.Stop();
    dvSetJobExceptionHandler(nullptr);
    EXPECT_EQ(reported, 1);
}

TEST(ThreadPool, StoppedPoolRefusesJobs) {
    TdvThreadPool pool(2);
    TdvStrand strand(pool);
    TdvEvent stopped;
    // Stopping from one of its own threads does not wait for itself.
    pool.Post([&] {
        pool.Stop();
        stopped.Set();
    });
    ASSERT_TRUE(stopped.WaitFor(kTestBoundMs));
    EXPECT_TRUE(pool.IsStopped());
    // Once stopped, both the pool and a strand on it return false from Post.
    EXPECT_FALSE(pool.Post([] {}));
    EXPECT_FALSE(strand.Post([] {}));
}

TEST(ThreadPool, ProcessPoolHasThreads) {
    // The shared process pool must have at least two threads and run a posted job.
    EXPECT_GE(dvThreadPool().ThreadCount(), 2u);
    TdvEvent done;
    EXPECT_TRUE(dvThreadPool().Post([&] { done.Set(); }));
    EXPECT_TRUE(done.WaitFor(kTestBoundMs));
}

} // namespace
