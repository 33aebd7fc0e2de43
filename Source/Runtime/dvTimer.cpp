#include "Runtime/dvTimer.h"

#include "Runtime/dvMainThread.h"

#include <algorithm>
#include <thread>

// Shared with the timer's thread and with ticks handed to a poster, so that the timer may be
// destroyed from inside its own tick.
struct TdvTimer::TState : std::enable_shared_from_this<TState> {
    TState(TdvJobPoster aPoster, TdvClock& aClock) : Clock(aClock), Poster(std::move(aPoster)) {}

    TdvClock& Clock;
    const TdvJobPoster Poster;
    mutable std::mutex Lock;
    std::condition_variable_any Changed;
    bool Enabled = false;
    bool Terminating = false;
    bool TickRunning = false;
    uint64_t Interval = 1;
    uint64_t Due = 0;
    // Every Start and Stop changes it: the timing in progress, and a tick not yet started, are void.
    uint64_t Generation = 0;
    std::shared_ptr<const TdvJob> Tick;
    std::thread::id TickThread;
    std::thread Thread;
    std::thread::id ThreadId;

    void Loop();
    // With Lock held (released meanwhile): runs one tick and returns when it ended or was void.
    void RunTick(std::unique_lock<std::mutex>& aLock, uint64_t aGeneration);
    void RunPostedTick(std::unique_lock<std::mutex>& aLock, uint64_t aGeneration);
    bool InsideTick() const { return TickRunning && TickThread == std::this_thread::get_id(); }
};

// A tick handed to the poster. When the poster drops it unrun, its end is still reported.
struct TdvTimer::TPostedTick {
    TPostedTick(std::shared_ptr<TState> aState, uint64_t aGeneration, std::shared_ptr<bool> aFinished)
        : State(std::move(aState)), Generation(aGeneration), Finished(std::move(aFinished)) {}
    ~TPostedTick() { Finish(); }

    void Run(const TdvJob& aTick) {
        {
            std::lock_guard lock(State->Lock);
            if (*Finished || State->Generation != Generation)
                return;
            State->TickThread = std::this_thread::get_id();
        }
        dvRunJob(aTick);
        std::lock_guard lock(State->Lock);
        State->TickThread = {};
    }
    void Finish() {
        std::lock_guard lock(State->Lock);
        *Finished = true;
        State->Changed.notify_all();
    }

    const std::shared_ptr<TState> State;
    const uint64_t Generation;
    // Guarded by State->Lock; the timer's thread watches it without owning this object.
    const std::shared_ptr<bool> Finished;
};

void TdvTimer::TState::Loop() {
    std::unique_lock lock(Lock);
    while (!Terminating) {
        if (!Enabled) {
            Changed.wait(lock, [this] { return Terminating || Enabled; });
            continue;
        }
        const uint64_t generation = Generation;
        const uint64_t due = Due;
        if (Clock.WaitUntil(lock, Changed, due,
                            [this, generation] { return Terminating || Generation != generation; }))
            continue;
        TickRunning = true;
        RunTick(lock, generation);
        TickRunning = false;
        TickThread = {};
        if (Generation == generation) {
            // Ticks that fell due while this one ran are merged into the next.
            const uint64_t now = Clock.NowMs();
            Due = dvDeadline(due, Interval);
            if (Due <= now)
                Due = dvDeadline(now, Interval);
        }
        Changed.notify_all();
    }
}

void TdvTimer::TState::RunTick(std::unique_lock<std::mutex>& aLock, uint64_t aGeneration) {
    if (Poster) {
        RunPostedTick(aLock, aGeneration);
        return;
    }
    std::shared_ptr<const TdvJob> tick = Tick;
    TickThread = std::this_thread::get_id();
    aLock.unlock();
    dvRunJob(*tick);
    // A tick replaced meanwhile goes here, outside the lock.
    tick.reset();
    aLock.lock();
}

void TdvTimer::TState::RunPostedTick(std::unique_lock<std::mutex>& aLock, uint64_t aGeneration) {
    auto finished = std::make_shared<bool>(false);
    {
        auto posted = std::make_shared<TPostedTick>(shared_from_this(), aGeneration, finished);
        std::shared_ptr<const TdvJob> tick = Tick;
        aLock.unlock();
        try {
            Poster([posted = std::move(posted), tick = std::move(tick)] {
                posted->Run(*tick);
                posted->Finish();
            });
        } catch (...) {
            // A poster that throws has refused the tick; the timer goes on.
            dvRunJob([error = std::current_exception()] { std::rethrow_exception(error); });
        }
    }
    aLock.lock();
    // The posted tick reports its end, or its drop. One that has not started when the timer is
    // stopped or restarted is void: it will not run, and the timer does not wait for it.
    Changed.wait(aLock,
                 [&] { return *finished || (Generation != aGeneration && TickThread == std::thread::id()); });
}

TdvTimer::TdvTimer(TdvClock& aClock) : TdvTimer(TdvJobPoster(), aClock) {}

TdvTimer::TdvTimer(TdvJobPoster aPoster, TdvClock& aClock)
    : FState(std::make_shared<TState>(std::move(aPoster), aClock)) {
    std::lock_guard lock(FState->Lock);
    FState->Thread = std::thread([state = FState] { state->Loop(); });
    FState->ThreadId = FState->Thread.get_id();
}

TdvTimer::~TdvTimer() {
    std::unique_lock lock(FState->Lock);
    FState->Terminating = true;
    FState->Enabled = false;
    ++FState->Generation;
    FState->Changed.notify_all();
    if (FState->InsideTick() || std::this_thread::get_id() == FState->ThreadId) {
        lock.unlock();
        FState->Thread.detach();
        return;
    }
    dvWaitProcessing(lock, FState->Changed, [this] { return !FState->TickRunning; });
    lock.unlock();
    FState->Thread.join();
}

void TdvTimer::Start(uint64_t aIntervalMs, TdvJob aTick) {
    auto tick = std::make_shared<const TdvJob>(std::move(aTick));
    std::lock_guard lock(FState->Lock);
    FState->Interval = std::max<uint64_t>(aIntervalMs, 1);
    // The old tick goes when the lock is released (or when a running tick ends).
    FState->Tick.swap(tick);
    FState->Due = dvDeadline(FState->Clock.NowMs(), FState->Interval);
    FState->Enabled = true;
    ++FState->Generation;
    FState->Changed.notify_all();
}

void TdvTimer::Stop() {
    std::unique_lock lock(FState->Lock);
    FState->Enabled = false;
    ++FState->Generation;
    FState->Changed.notify_all();
    if (FState->InsideTick())
        return;
    dvWaitProcessing(lock, FState->Changed, [this] { return !FState->TickRunning; });
}

bool TdvTimer::IsEnabled() const {
    std::lock_guard lock(FState->Lock);
    return FState->Enabled;
}

uint64_t TdvTimer::IntervalMs() const {
    std::lock_guard lock(FState->Lock);
    return FState->Interval;
}

bool TdvTimer::InsideTick() const {
    std::lock_guard lock(FState->Lock);
    return FState->InsideTick();
}
