/*
 * Runs gateway-client events on one job thread. Post copies the package or state into a
 * shared_ptr, and MakeJob binds that copy to a background handler and a main-thread handler. When
 * the job runs, it calls the background handler and then, if asked, the main-thread handler
 * through CallGuiFromJob, which waits on the main thread's CallSync. Jobs hold only a weak_ptr to
 * the thread plus the FDestroying flag, and they recheck both before each handler.
 */
#include "dvGateCliThread.h"

#include "Runtime/dvJobThread.h"
#include "Runtime/dvMainThread.h"

namespace {

// Runs a main-thread handler from a background job: only while the thread and its component live.
template <class TGui, class TArg>
void CallGuiFromJob(const std::weak_ptr<TdvJobThread>& aThread, const std::atomic<bool>& aDestroying,
                    const TGui& aGui, TdvHttpGateClient* aClient, TArg* aArg) {
    if (!aGui || aThread.expired() || aDestroying.load())
        return;
    // Captures by reference, which relies on CallSync running it before returning.
    auto run = [&] {
        try {
            aGui(aClient, aArg);
        } catch (...) {
            // Handlers of background jobs have nowhere to report to.
        }
    };
    TdvMainThread* main = dvMainThread();
    // Without a main thread, the handler is silently dropped.
    if (!main)
        return;
    main->CallSync(run);
}

// The job: the background handler with the private copy, then (when it asks for it) the main-thread
// handler. The copy lives in the job and goes with it.
template <class TBT, class TGui, class TCopy>
TdvJob MakeJob(TBT aBT, TGui aGui, TdvHttpGateClient* aClient, std::shared_ptr<TCopy> aCopy,
               std::weak_ptr<TdvJobThread> aThread, const std::atomic<bool>* aDestroying) {
    return [=] {
        // With no background handler, the main-thread handler always runs. With one, it runs only
        // if the background handler sets wantGui, even if that handler throws afterwards. During
        // destruction the background handler is skipped, so wantGui stays false.
        bool wantGui = true;
        if (aBT) {
            wantGui = false;
            if (aThread.expired())
                return;
            if (!aDestroying->load()) {
                try {
                    aBT(aClient, aCopy.get(), wantGui);
                } catch (...) {
                    // Swallowed: the next job still runs.
                }
            }
        }
        if (wantGui)
            CallGuiFromJob(aThread, *aDestroying, aGui, aClient, aCopy.get());
    };
}

} // namespace

TdvAbsGateClientThread::TdvAbsGateClientThread() : FThread(std::make_shared<TdvJobThread>()) {}

TdvAbsGateClientThread::~TdvAbsGateClientThread() {
    // Set first, so jobs already queued or running skip their handlers from now on.
    FDestroying = true;
    std::set<TdvHttpGateClient*> clients;
    {
        std::lock_guard lock(FClientsLock);
        // Swapped out under the lock, so the lock is not held while each client is told to forget
        // this thread.
        clients.swap(FClients);
    }
    for (TdvHttpGateClient* client : clients)
        client->SetBackThread(nullptr);
    StopThread();
}

void TdvAbsGateClientThread::AddClient(TdvHttpGateClient* aClient) {
    std::lock_guard lock(FClientsLock);
    FClients.insert(aClient);
}

void TdvAbsGateClientThread::RemoveClient(TdvHttpGateClient* aClient) {
    std::lock_guard lock(FClientsLock);
    FClients.erase(aClient);
}

bool TdvAbsGateClientThread::Post(const TdvGateClientBTDataEvent& aBTEvent,
                                  const TdvGateClientGUIDataEvent& aGuiEvent, TdvHttpGateClient* aClient,
                                  const TGateClientDataPackage& aData) {
    // Refuses when both handlers are empty, the client is null, or the thread has stopped.
    if ((!aBTEvent && !aGuiEvent) || !aClient || !FThread || FThread->IsStopped())
        return false;
    // A private copy, so the job never reads the client's package after the client moves on.
    auto copy = std::make_shared<TGateClientDataPackage>();
    copy->CopyFrom(&aData);
    // A weak_ptr, so queued jobs do not keep the job thread alive.
    return FThread->Post(MakeJob(aBTEvent, aGuiEvent, aClient, copy, std::weak_ptr(FThread), &FDestroying));
}

bool TdvAbsGateClientThread::Post(const TdvGateClientBTStateEvent& aBTEvent,
                                  const TdvGateClientGUIStateEvent& aGuiEvent, TdvHttpGateClient* aClient,
                                  const TdvGateClientStateInfo& aState) {
    if ((!aBTEvent && !aGuiEvent) || !aClient || !FThread || FThread->IsStopped())
        return false;
    auto copy = std::make_shared<TdvGateClientStateInfo>(aState);
    return FThread->Post(MakeJob(aBTEvent, aGuiEvent, aClient, copy, std::weak_ptr(FThread), &FDestroying));
}

bool TdvAbsGateClientThread::InsideThread() const {
    return FThread && FThread->InsideThread();
}

bool TdvAbsGateClientThread::InMainThread() const {
    return dvIsMainThread();
}

bool TdvAbsGateClientThread::EventRunning() const {
    return FThread && FThread->JobRunning();
}

size_t TdvAbsGateClientThread::EventsInQueue() const {
    return FThread ? FThread->JobsQueued() : 0;
}

size_t TdvAbsGateClientThread::EventsTotal() const {
    return FThread ? FThread->JobsTotal() : 0;
}

void TdvAbsGateClientThread::StopThread() {
    if (FThread)
        FThread->Stop();
}

std::pair<TdvGateClientBTStateEvent*, TdvGateClientGUIStateEvent*>
TRtcGCThread::StateHandlers(TdvGateClientEventKind aEvent) {
    // Maps each state event to its handler pair; any other kind, gevDataReceived included, gives a
    // null pair.
    switch (aEvent) {
    case gevBeforeLogIn:
        return {&BeforeLogIn, &BeforeLogInGUI};
    case gevAfterLoggedIn:
        return {&AfterLoggedIn, &AfterLoggedInGUI};
    case gevAfterLoginFail:
        return {&AfterLoginFail, &AfterLoginFailGUI};
    case gevAfterLogOut:
        return {&AfterLogOut, &AfterLogOutGUI};
    case gevReadyToSend:
        return {&OnReadyToSend, &OnReadyToSendGUI};
    case gevReadyAfterReset:
        return {&OnReadyAfterReset, &OnReadyAfterResetGUI};
    case gevStreamReset:
        return {&OnStreamReset, &OnStreamResetGUI};
    default:
        return {nullptr, nullptr};
    }
}

bool TRtcGCThread::PostEvent(TdvGateClientEventKind aEvent, TdvHttpGateClient* aClient,
                             const TdvGateClientStateInfo& aState) {
    const auto [bt, gui] = StateHandlers(aEvent);
    // Null only for kinds without state handlers; Post still refuses when both handlers are empty.
    return bt && Post(*bt, *gui, aClient, aState);
}

bool TRtcGCThread::PostEvent(TdvGateClientEventKind aEvent, TdvHttpGateClient* aClient,
                             const TGateClientDataPackage& aData) {
    // Data packages are accepted only for gevDataReceived.
    return aEvent == gevDataReceived && Post(OnDataReceived, OnDataReceivedGUI, aClient, aData);
}
