#pragma once
// The optional background thread of gateway clients: each client event can also run a handler on one
// serialised job thread, and from there a main-thread handler. Jobs carry private copies of the
// package or state, so they may run long after the client moved on.
//
// Also here: anonymous-function containers, which give a callable a stable identity so that the
// same function object always yields the same handler.

#include "dvGateCli.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>

class TdvJobThread;

class TdvAbsGateClientThread {
public:
    TdvAbsGateClientThread();
    // Stops the job thread (queued jobs are dropped and free their copies).
    virtual ~TdvAbsGateClientThread();
    TdvAbsGateClientThread(const TdvAbsGateClientThread&) = delete;
    TdvAbsGateClientThread& operator=(const TdvAbsGateClientThread&) = delete;

    // Posts a job with a private copy; nothing without a handler, a client or a thread. True when a
    // job was queued.
    bool Post(const TdvGateClientBTDataEvent& aBTEvent, const TdvGateClientGUIDataEvent& aGuiEvent,
              TdvHttpGateClient* aClient, const TGateClientDataPackage& aData);
    bool Post(const TdvGateClientBTStateEvent& aBTEvent, const TdvGateClientGUIStateEvent& aGuiEvent,
              TdvHttpGateClient* aClient, const TdvGateClientStateInfo& aState);

    bool InsideThread() const;
    bool InBackThread() const { return InsideThread(); }
    bool InMainThread() const;
    bool EventRunning() const;
    size_t EventsInQueue() const;
    size_t EventsTotal() const;
    void StopThread();
    bool Destroying() const { return FDestroying.load(); }

    // Clients referring to this thread; they forget it when it is destroyed.
    void AddClient(TdvHttpGateClient* aClient);
    void RemoveClient(TdvHttpGateClient* aClient);

protected:
    std::atomic<bool> FDestroying{false};

private:
    std::shared_ptr<TdvJobThread> FThread;
    std::mutex FClientsLock;
    std::set<TdvHttpGateClient*> FClients;
};

class TRtcGCThread : public TdvAbsGateClientThread {
public:
    TdvGateClientBTStateEvent BeforeLogIn, AfterLoggedIn, AfterLoginFail, AfterLogOut;
    TdvGateClientBTDataEvent OnDataReceived;
    TdvGateClientBTStateEvent OnReadyToSend, OnReadyAfterReset, OnStreamReset;
    TdvGateClientGUIStateEvent BeforeLogInGUI, AfterLoggedInGUI, AfterLoginFailGUI, AfterLogOutGUI;
    TdvGateClientGUIDataEvent OnDataReceivedGUI;
    TdvGateClientGUIStateEvent OnReadyToSendGUI, OnReadyAfterResetGUI, OnStreamResetGUI;

    // The background and main-thread handlers of aEvent with a copy of the client's state or
    // package.
    bool PostEvent(TdvGateClientEventKind aEvent, TdvHttpGateClient* aClient,
                   const TdvGateClientStateInfo& aState);
    bool PostEvent(TdvGateClientEventKind aEvent, TdvHttpGateClient* aClient,
                   const TGateClientDataPackage& aData);
    bool Post_BeforeLogIn(TdvHttpGateClient* aClient, const TdvGateClientStateInfo& aState) {
        return PostEvent(gevBeforeLogIn, aClient, aState);
    }
    bool Post_AfterLoggedIn(TdvHttpGateClient* aClient, const TdvGateClientStateInfo& aState) {
        return PostEvent(gevAfterLoggedIn, aClient, aState);
    }
    bool Post_AfterLoginFail(TdvHttpGateClient* aClient, const TdvGateClientStateInfo& aState) {
        return PostEvent(gevAfterLoginFail, aClient, aState);
    }
    bool Post_AfterLogOut(TdvHttpGateClient* aClient, const TdvGateClientStateInfo& aState) {
        return PostEvent(gevAfterLogOut, aClient, aState);
    }
    bool Post_DataReceived(TdvHttpGateClient* aClient, const TGateClientDataPackage& aData) {
        return PostEvent(gevDataReceived, aClient, aData);
    }
    bool Post_ReadyToSend(TdvHttpGateClient* aClient, const TdvGateClientStateInfo& aState) {
        return PostEvent(gevReadyToSend, aClient, aState);
    }
    bool Post_ReadyAfterReset(TdvHttpGateClient* aClient, const TdvGateClientStateInfo& aState) {
        return PostEvent(gevReadyAfterReset, aClient, aState);
    }
    bool Post_StreamReset(TdvHttpGateClient* aClient, const TdvGateClientStateInfo& aState) {
        return PostEvent(gevStreamReset, aClient, aState);
    }

private:
    std::pair<TdvGateClientBTStateEvent*, TdvGateClientGUIStateEvent*>
    StateHandlers(TdvGateClientEventKind aEvent);
};

// Containers for anonymous functions: one per function object, alive as long as the owner of the
// map. Anon(f) returns a handler bound to the container of f, the same one on every call with f.
template <class TFunction>
class TdvAnonContainers {
public:
    TFunction Anon(const std::shared_ptr<TFunction>& aFunction) {
        if (!aFunction || !*aFunction)
            return {};
        std::lock_guard lock(FLock);
        auto& container = FContainers[aFunction.get()];
        if (!container)
            container = std::make_shared<TContainer>(aFunction);
        return [container]<class... TArgs>(TArgs&&... aArgs) {
            container->MyEvent(std::forward<TArgs>(aArgs)...);
        };
    }
    // The container made for aFunction, or nullptr.
    const void* ContainerOf(const std::shared_ptr<TFunction>& aFunction) {
        std::lock_guard lock(FLock);
        const auto it = FContainers.find(aFunction.get());
        return it == FContainers.end() ? nullptr : it->second.get();
    }

private:
    struct TContainer {
        explicit TContainer(std::shared_ptr<TFunction> aFunction) : Function(std::move(aFunction)) {}
        template <class... TArgs>
        void MyEvent(TArgs&&... aArgs) {
            if (Function && *Function)
                (*Function)(std::forward<TArgs>(aArgs)...);
        }
        std::shared_ptr<TFunction> Function;
    };
    std::mutex FLock;
    std::map<const TFunction*, std::shared_ptr<TContainer>> FContainers;
};
