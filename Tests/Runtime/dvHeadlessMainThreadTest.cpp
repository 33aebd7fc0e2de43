/*
 * Runs the shared main-thread contract suite on TdvHeadlessMainThread, and checks its own rules.
 * Run lasts until Quit, even when Quit comes from another thread, and a loop that has ended does
 * not run again. Only the constructing thread may run the loop. Destroying the loop clears the
 * process-wide access point.
 */
#include "Runtime/dvHeadlessMainThread.h"

#include "Runtime/dvMainThreadContract.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

// Outside the anonymous namespace, so that test names read well.
class THeadlessDriver {
public:
    // The contract suite reaches the loop through dvMainThread, so the driver registers its loop
    // on construction.
    THeadlessDriver() { dvSetMainThread(&FLoop); }
    TdvMainThread& Dispatcher() { return FLoop; }
    bool RunUntil(const std::function<bool()>& aDone, uint64_t aBoundMs) {
        return FLoop.RunUntil(aDone, aBoundMs);
    }
    void End() { FLoop.Quit(); }

private:
    TdvHeadlessMainThread FLoop;
};

INSTANTIATE_TYPED_TEST_SUITE_P(Headless, MainThreadContract, THeadlessDriver);

TEST(HeadlessMainThread, RunLastsUntilQuitFromAnotherThread) {
    TdvHeadlessMainThread loop;
    int ran = 0;
    loop.Post([&] { ++ran; });
    std::thread quitter([&] {
        // CallSync blocks this thread until the loop has run the call, so Quit can only come after
        // both posted calls have run.
        loop.CallSync([&] { ++ran; });
        loop.Quit();
    });
    loop.Run();
    quitter.join();
    EXPECT_EQ(ran, 2);
    // An ended loop does not run again.
    loop.Run();
    // RunUntil on an ended loop returns false at once, even though its condition never becomes
    // true.
    EXPECT_FALSE(loop.RunUntil([] { return false; }, 1));
}

TEST(HeadlessMainThread, RunsOnlyOnTheThreadThatMadeIt) {
    TdvHeadlessMainThread loop;
    bool threw = false;
    std::thread other([&] {
        try {
            // Run on a thread other than the loop's creator throws std::logic_error.
            loop.Run();
        } catch (const std::logic_error&) {
            threw = true;
        }
    });
    other.join();
    EXPECT_TRUE(threw);
}

TEST(HeadlessMainThread, DestroyedDispatcherLeavesTheAccessPoint) {
    {
        TdvHeadlessMainThread loop;
        dvSetMainThread(&loop);
        EXPECT_EQ(dvMainThread(), &loop);
    }
    // Destruction unregisters the loop, so dvMainThread returns null afterward and no thread
    // counts as the main thread.
    EXPECT_EQ(dvMainThread(), nullptr);
    EXPECT_FALSE(dvIsMainThread());
}
