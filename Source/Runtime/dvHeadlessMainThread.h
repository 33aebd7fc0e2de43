#pragma once
// The main-thread loop of programs without a GUI (tests, command-line tools, the peer).

#include "Runtime/dvQueuedMainThread.h"

class TdvHeadlessMainThread : public TdvQueuedMainThread {
public:
    // Runs posted jobs until Quit; returns at once when the loop has ended already. Main thread only
    // (elsewhere it throws std::logic_error).
    void Run();
    // Ends the loop, from any thread; Run returns after the job it is running.
    void Quit() { End(); }
    // Runs posted jobs until aDone() or until aBoundMs of real time passed; true when aDone().
    // Main thread only. The bound only keeps a broken test or tool from hanging.
    bool RunUntil(const std::function<bool()>& aDone, uint64_t aBoundMs);
};
