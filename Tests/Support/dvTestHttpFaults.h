#pragma once
// Fault injectors for the HTTP client connection in tests.

#include "Runtime/dvHttpClient.h"

#include <atomic>

// Fails the n-th operation of a connection (0-based) and lets every other one proceed: looped over
// n = 0, 1, 2, ... until it no longer fires, it fails every step of an exchange once.
class TdvFailNthOperation : public TdvHttpFaultInjector {
public:
    explicit TdvFailNthOperation(int aFailAt) : FFailAt(aFailAt) {}
    TdvHttpFaultAction Check(TdvHttpOperation, TdvHttpTransport) override {
        return FCount++ == FFailAt ? TdvHttpFaultAction::faFail : TdvHttpFaultAction::faProceed;
    }
    // The n-th operation came (and failed).
    bool Fired() const { return FCount > FFailAt; }

private:
    const int FFailAt;
    std::atomic<int> FCount{0};
};
