/*
 * Checks the job thread: jobs posted from several threads run one at a time on the job thread and
 * keep each poster's order. Stop drops queued jobs, waits for the running one and makes Post
 * return false afterwards. Stop and destruction may both be called from inside a job. Stop called
 * on the main thread still lets a running job complete a synchronous call to the main thread.
 */
#include "Runtime/dvJobThread.h"

#include "Runtime/dvEvent.h"
#include "Runtime/dvHeadlessMainThread.h"
#include "Runtime/dvRuntimeTestUtils.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

TEST(JobThread, RunsJobsOneAtATimeInPostingOrder) {
    constexpr int kPosters = 4;
    constexpr int kJobs = 5000;
    TdvJobThread thread;
    TOverlapProbe probe;
    // Touched only by jobs on the job thread, so it needs no lock; each slot holds the last index
    // seen from that poster.
    std::vector<int> lastSeen(kPosters, -1); // job thread only
    std::atomic<int> faults{0};
    std::atomic<int> ran{0};
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p)
        posters.emplace_back([&, p] {
            for (int i = 0; i < kJobs; ++i)
                thread.Post([&, p, i] {
                    probe.Enter();
                    // A fault is a job from the same poster arriving out of order, or a job that
                    // does not run on the job thread.
                    if (lastSeen[p] != i - 1 || !thread.InsideThread())
                        ++faults;
                    lastSeen[p] = i;
                    probe.Leave();
                    ++ran;
                });
        });
    for (std::thread& poster : posters)
        poster.join();
    EXPECT_TRUE(WaitForCount(ran, kPosters * kJobs));
    // ran is incremented inside the job, so the last job may still be counted until it returns.
    EXPECT_TRUE(WaitUntilTrue([&] { return thread.JobsTotal() == 0; }));
    EXPECT_EQ(faults, 0);
    EXPECT_FALSE(probe.Overlapped());
    EXPECT_FALSE(thread.InsideThread());
}

TEST(JobThread, StopDropsQueuedJobsWaitsForTheRunningOneAndRefusesNewOnes) {
    TdvJobThread thread;
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    std::atomic<int> laterRan{0};
    thread.Post([&] {
        started = true;
        // Ends only once Stop has begun, so Stop has something to wait for.
        WaitUntilTrue([&] { return thread.IsStopped(); });
        finished = true;
    });
    for (int i = 0; i < 5; ++i)
        thread.Post([&] { ++laterRan; });
    ASSERT_TRUE(WaitUntilTrue([&] { return started.load(); }));
    EXPECT_TRUE(thread.JobRunning());
    EXPECT_EQ(thread.JobsQueued(), 5u);
    // Five queued jobs plus the running one.
    EXPECT_EQ(thread.JobsTotal(), 6u);

    thread.Stop();
    // finished is already true when Stop returns, showing that Stop waited for the running job.
    EXPECT_TRUE(finished);
    EXPECT_FALSE(thread.Post([&] { ++laterRan; }));
    EXPECT_EQ(thread.JobsTotal(), 0u);
    EXPECT_EQ(laterRan, 0);
}

TEST(JobThread, CanBeStoppedAndDestroyedFromInsideItsJob) {
    auto thread = std::make_unique<TdvJobThread>();
    TdvEvent done;
    std::atomic<bool> stopReturned{false};
    thread->Post([&] {
        thread->Stop();
        stopReturned = true;
        // The job destroys the thread object it is running on, after Stop has returned inside that
        // same job.
        thread.reset();
        done.Set();
    });
    ASSERT_TRUE(done.WaitFor(kTestBoundMs));
    EXPECT_TRUE(stopReturned);
}

// The job calls the main thread while the main thread stops the job thread.
TEST(JobThread, StopOnTheMainThreadLetsTheRunningJobCallIt) {
    TdvHeadlessMainThread main;
    dvSetMainThread(&main);
    TdvJobThread thread;
    std::atomic<bool> entered{false};
    std::atomic<bool> called{false};
    thread.Post([&] {
        entered = true;
        called = main.CallSync([] {});
    });
    ASSERT_TRUE(WaitUntilTrue([&] { return entered.load(); }));
    thread.Stop();
    // The job's CallSync completed even though the main thread was inside Stop at that time.
    EXPECT_TRUE(called);
}

} // namespace
