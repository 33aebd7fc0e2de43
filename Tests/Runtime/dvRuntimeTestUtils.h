#pragma once
// Small helpers the runtime tests share.

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

// A bound that only a hang reaches.
constexpr int kTestBoundMs = 60000;

// Waits in real time, bounded, until aDone(); true when it came.
inline bool WaitUntilTrue(const std::function<bool()>& aDone) {
    for (int i = 0; i < kTestBoundMs && !aDone(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return aDone();
}

inline bool WaitForCount(const std::atomic<int>& aCount, int aAtLeast) {
    return WaitUntilTrue([&] { return aCount >= aAtLeast; });
}

// Records whether two runs of something ever overlapped.
class TOverlapProbe {
public:
    void Enter() {
        if (FInside.exchange(true))
            FOverlapped = true;
    }
    void Leave() { FInside = false; }
    bool Overlapped() const { return FOverlapped; }

private:
    std::atomic<bool> FInside{false};
    std::atomic<bool> FOverlapped{false};
};
