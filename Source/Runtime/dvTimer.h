#pragma once
// A repeating timer. Its ticks never overlap: a slow tick delays the next one, and ticks that fell
// due meanwhile are merged into that one rather than piling up.

#include "Runtime/dvClock.h"
#include "Runtime/dvJob.h"

#include <memory>

// Hands a job to some thread (a strand, a job thread, the main thread); false when refused.
using TdvJobPoster = std::function<bool(TdvJob)>;

class TdvTimer {
public:
    // Ticks run on the timer's own thread.
    explicit TdvTimer(TdvClock& aClock = dvClock());
    // Ticks are handed to aPoster; the timer waits for each to end before it times the next. A tick
    // the poster refuses or drops counts as ended.
    explicit TdvTimer(TdvJobPoster aPoster, TdvClock& aClock = dvClock());
    // Stops the timer and ends its thread. Safe from inside a tick.
    ~TdvTimer();
    TdvTimer(const TdvTimer&) = delete;
    TdvTimer& operator=(const TdvTimer&) = delete;

    // Ticks aTick every aIntervalMs (at least 1), the first one interval from now. Calling it again
    // replaces the interval and the tick and starts counting anew; a tick running meanwhile ends first.
    void Start(uint64_t aIntervalMs, TdvJob aTick);
    // No tick starts after this returns. Waits until a running tick has ended, except from inside
    // the tick, where it returns at once. On the main thread the wait keeps the main thread's jobs
    // running, so a tick calling the main thread cannot block it.
    void Stop();

    bool IsEnabled() const;
    uint64_t IntervalMs() const;
    // The calling code runs inside this timer's tick.
    bool InsideTick() const;

private:
    struct TState;
    struct TPostedTick;
    std::shared_ptr<TState> FState;
};
