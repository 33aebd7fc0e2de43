/*
 * Drives a queued main thread on the thread that created it: each round runs the posted jobs, then
 * blocks for new messages, until the loop has ended.
 */
#include "Runtime/dvHeadlessMainThread.h"

#include <chrono>
#include <stdexcept>

namespace {

// How often RunUntil looks at its condition when no job arrives.
constexpr uint64_t kPollMs = 2;

void RequireMainThread(const TdvMainThread& aMainThread) {
    if (!aMainThread.IsMainThread())
        throw std::logic_error("the main-thread loop runs only on the thread that created it");
}

} // namespace

void TdvHeadlessMainThread::Run() {
    RequireMainThread(*this);
    while (!IsEnded()) {
        RunQueued();
        WaitForMessages(kdvInfinite);
    }
}

bool TdvHeadlessMainThread::RunUntil(const std::function<bool()>& aDone, uint64_t aBoundMs) {
    RequireMainThread(*this);
    // The bound counts real steady time rather than the system's clock, so a fake clock standing
    // still cannot keep RunUntil going.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(aBoundMs);
    for (;;) {
        RunQueued();
        if (aDone())
            return true;
        if (IsEnded() || std::chrono::steady_clock::now() >= bound)
            return aDone();
        WaitForMessages(kPollMs);
    }
}
