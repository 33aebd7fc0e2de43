/*
 * Checks, against any main-thread dispatcher, the promises callers rely on: ordered posts,
 * synchronous calls that keep the caller's order and carry exceptions back, posted-job exceptions
 * sent to the job exception handler, an ended loop that refuses and releases callers, message
 * processing confined to the main thread, and waits that keep serving jobs. The fixture holds a
 * TDriver and forwards Main, RunUntil and EndLoop to it. Each test queues work, often from worker
 * threads, and then spins the driver's real loop on the test thread until a condition holds.
 * Workers are joined only after the loop returns, so their blocked calls can be served.
 */
#pragma once
// What every main-thread dispatcher promises, run against each of them. A driver owns one
// dispatcher, puts it in force and runs its real loop on the test's thread:
//   TdvMainThread& Dispatcher();
//   bool RunUntil(const std::function<bool()>& aDone, uint64_t aBoundMs);
//   void End();

#include "Runtime/dvMainThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

// A bound that only a hang reaches.
constexpr uint64_t kContractBoundMs = 60000;

// gtest builds a new fixture for each test, so each test gets its own driver and dispatcher, which
// the driver puts in force on construction.
template <class TDriver>
class MainThreadContract : public ::testing::Test {
protected:
    TdvMainThread& Main() { return FDriver.Dispatcher(); }
    bool RunUntil(const std::function<bool()>& aDone) { return FDriver.RunUntil(aDone, kContractBoundMs); }
    void EndLoop() { FDriver.End(); }

    TDriver FDriver;
};

TYPED_TEST_SUITE_P(MainThreadContract);

TYPED_TEST_P(MainThreadContract, PostedJobsRunLaterOnTheMainThreadInPostingOrder) {
    std::vector<int> order;
    bool allOnMain = true;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(this->Main().Post([&, i] {
            allOnMain = allOnMain && this->Main().IsMainThread();
            order.push_back(i);
            if (i == 0) // posted from a job: after the ones already queued
                this->Main().Post([&] { order.push_back(3); });
        }));
    // The loop has not run yet, so nothing may have run.
    EXPECT_TRUE(order.empty());
    // Three jobs plus the one job 0 posts, so four in all. Job 3 is queued after jobs 1 and 2, so
    // the order must be 0, 1, 2, 3.
    ASSERT_TRUE(this->RunUntil([&] { return order.size() == 4; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(allOnMain);
}

// Each producer's jobs run in its own order, a synchronous call runs after every job its caller
// posted before it and returns only once it ran, and nothing is lost.
TYPED_TEST_P(MainThreadContract, ProducersKeepTheirOrderWithSynchronousCallsMixedIn) {
    constexpr int kProducers = 8;
    constexpr int kJobs = 10000;
    constexpr int kSyncEvery = 97;
    // Jobs from every producer touch this, but all of them run on the main thread, so it needs no
    // lock.
    std::vector<int> lastSeen(kProducers, -1); // main thread only
    std::atomic<int> faults{0};
    std::atomic<int> postedRan{0};
    std::atomic<int> producersDone{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            for (int i = 0; i < kJobs; ++i) {
                // Job i of producer p expects the producer's previous job to have run last, so
                // lastSeen[p] must be i - 1. Any gap or swap counts as a fault.
                this->Main().Post([&, p, i] {
                    if (lastSeen[p] != i - 1)
                        ++faults;
                    lastSeen[p] = i;
                    ++postedRan;
                });
                // The synchronous call comes right after post i, so it expects lastSeen[p] == i.
                // With 97 it fires at i = 0, 97, …, 9991, which is 104 calls per producer.
                if (i % kSyncEvery == 0) {
                    // A plain bool, read only after CallSync has returned.
                    bool ran = false;
                    const bool called = this->Main().CallSync([&, p, i] {
                        if (lastSeen[p] != i)
                            ++faults;
                        ran = true;
                    });
                    if (!called || !ran)
                        ++faults;
                }
            }
            ++producersDone;
        });
    // Producers block in CallSync until the loop serves them, so they can only finish while this
    // loop runs. The condition waits for both the producers and all 80000 posted jobs.
    const bool finished =
        this->RunUntil([&] { return producersDone == kProducers && postedRan == kProducers * kJobs; });
    for (std::thread& producer : producers)
        producer.join();
    EXPECT_TRUE(finished);
    EXPECT_EQ(faults, 0);
    EXPECT_EQ(postedRan, kProducers * kJobs);
}

// On the main thread, CallSync runs the job before it returns.
TYPED_TEST_P(MainThreadContract, SynchronousCallOnTheMainThreadRunsAtOnce) {
    bool ran = false;
    EXPECT_TRUE(this->Main().CallSync([&] { ran = true; }));
    EXPECT_TRUE(ran);

    bool nestedRan = false;
    bool nestedAtOnce = false;
    // Inside a job, a CallSync that queued behind the running job would wait on itself.
    // nestedAtOnce shows that it ran inline instead.
    this->Main().Post([&] {
        this->Main().CallSync([&] { nestedRan = true; });
        nestedAtOnce = nestedRan;
    });
    ASSERT_TRUE(this->RunUntil([&] { return nestedRan; }));
    EXPECT_TRUE(nestedAtOnce);

    // Run inline, the job's exception propagates straight out of CallSync.
    EXPECT_THROW(this->Main().CallSync([] { throw std::runtime_error("on main"); }), std::runtime_error);
}

TYPED_TEST_P(MainThreadContract, ExceptionOfASynchronousCallReachesItsCaller) {
    std::atomic<bool> caught{false};
    std::atomic<bool> done{false};
    // The job throws on the main thread, and the same exception type and text must come out of
    // CallSync on this worker.
    std::thread worker([&] {
        try {
            this->Main().CallSync([] { throw std::runtime_error("job failed"); });
        } catch (const std::runtime_error& error) {
            caught = std::string(error.what()) == "job failed";
        }
        done = true;
    });
    const bool finished = this->RunUntil([&] { return done.load(); });
    worker.join();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(caught);
}

TYPED_TEST_P(MainThreadContract, ExceptionOfAPostedJobIsDroppedAndTheLoopGoesOn) {
    std::atomic<int> reported{0};
    // The handler is process-wide and captures a local, so it is reset before the test ends.
    // Exactly one report is expected, from the one throwing job.
    dvSetJobExceptionHandler([&](std::exception_ptr) { ++reported; });
    bool nextRan = false;
    this->Main().Post([] { throw std::runtime_error("dropped"); });
    this->Main().Post([&] { nextRan = true; });
    const bool finished = this->RunUntil([&] { return nextRan; });
    dvSetJobExceptionHandler(nullptr);
    EXPECT_TRUE(finished);
    EXPECT_EQ(reported, 1);
}

TYPED_TEST_P(MainThreadContract, EndedLoopRefusesAndReleasesEveryCaller) {
    std::atomic<bool> ran{false};
    // Queued before the end: dropped, the waiting caller released with false.
    std::atomic<int> syncResult{-1};
    // Whether this call is queued before End or arrives after it, it must return false. The job
    // must not run.
    std::thread waiting([&] { syncResult = this->Main().CallSync([&] { ran = true; }) ? 1 : 0; });
    this->Main().Post([&] { ran = true; });
    // The loop never runs, so ending drops both queued jobs.
    this->EndLoop();
    waiting.join();
    EXPECT_EQ(syncResult, 0);
    EXPECT_TRUE(this->Main().IsEnded());

    EXPECT_FALSE(this->Main().Post([&] { ran = true; }));
    bool refused = false;
    std::thread late([&] { refused = !this->Main().CallSync([&] { ran = true; }); });
    late.join();
    EXPECT_TRUE(refused);
    // After the end, processing runs nothing, so ran stays false.
    this->Main().ProcessMessages();
    EXPECT_FALSE(ran);
}

TYPED_TEST_P(MainThreadContract, SynchronousCallsWhileTheLoopEndsNeverHang) {
    constexpr int kCallers = 4;
    std::atomic<int> accepted{0};
    std::atomic<int> ran{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c)
        callers.emplace_back([&] {
            // Each caller keeps calling until a call is refused. After End, a call waiting in the
            // queue must be released with false.
            while (this->Main().CallSync([&] { ++ran; }))
                ++accepted;
        });
    EXPECT_TRUE(this->RunUntil([&] { return accepted >= 200; }));
    this->EndLoop();
    for (std::thread& caller : callers)
        caller.join();
    // Equal counts mean every call that returned true ran its job, and no refused call ran one.
    EXPECT_EQ(ran, accepted);
}

TYPED_TEST_P(MainThreadContract, OnlyTheMainThreadProcessesMessages) {
    EXPECT_TRUE(this->Main().IsMainThread());
    EXPECT_TRUE(dvIsMainThread());
    bool ran = false;
    this->Main().Post([&] { ran = true; });
    // Starts at 99, so a missing store shows up as a failure.
    std::atomic<size_t> elsewhere{99};
    std::atomic<bool> mainThereAnswer{true};
    std::thread other([&] {
        elsewhere = this->Main().ProcessMessages();
        mainThereAnswer = this->Main().IsMainThread() || dvIsMainThread();
    });
    other.join();
    EXPECT_EQ(elsewhere, 0u);
    EXPECT_FALSE(mainThereAnswer);
    EXPECT_FALSE(ran);
    // Back on the main thread, the same call runs the job posted earlier.
    EXPECT_GE(this->Main().ProcessMessages(), 1u);
    EXPECT_TRUE(ran);
}

// A main-thread wait for a worker that itself calls the main thread must not block it.
TYPED_TEST_P(MainThreadContract, WaitOnTheMainThreadRunsTheJobsOfTheAwaitedWorker) {
    // The worker's CallSync needs the main thread, which is itself waiting on done. dvWaitFor must
    // process jobs while it waits, or both would hang.
    TdvEvent done;
    bool calledBack = false;
    std::thread worker([&] {
        this->Main().CallSync([&] { calledBack = true; });
        done.Set();
    });
    const bool waited = dvWaitFor(done, kContractBoundMs);
    worker.join();
    EXPECT_TRUE(waited);
    EXPECT_TRUE(calledBack);

    bool posted = false;
    this->Main().Post([&] { posted = true; });
    // The predicate overload must also serve jobs posted from the main thread.
    EXPECT_TRUE(dvWaitFor([&] { return posted; }, kContractBoundMs));
}

// Every TYPED_TEST_P must be listed here. Each driver file instantiates the suite with its own
// driver type.
REGISTER_TYPED_TEST_SUITE_P(MainThreadContract, PostedJobsRunLaterOnTheMainThreadInPostingOrder,
                            ProducersKeepTheirOrderWithSynchronousCallsMixedIn,
                            SynchronousCallOnTheMainThreadRunsAtOnce,
                            ExceptionOfASynchronousCallReachesItsCaller,
                            ExceptionOfAPostedJobIsDroppedAndTheLoopGoesOn,
                            EndedLoopRefusesAndReleasesEveryCaller, SynchronousCallsWhileTheLoopEndsNeverHang,
                            OnlyTheMainThreadProcessesMessages,
                            WaitOnTheMainThreadRunsTheJobsOfTheAwaitedWorker);
