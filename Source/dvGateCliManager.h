#pragma once
// The client side of the module manager: one object per gateway client that follows the client's
// connection state, routes the packages the client receives, sends the manager's own commands and
// runs GUI requests (numbered request/response exchanges with the account service whose progress a
// screen can watch); client modules and module items; the GUI request lists.
//
// The gateway client (TdvHttpGateClient) calls the manager through TdvGateClientManagerHooks: the
// status and login hooks and the server data 20 to 34 on the main thread, ProcessData on its
// receiving thread.
//
// A GUI request lives until it reaches a final status (whoever set that status frees it, after its
// OnStatus has seen it), until the lists are cleared, or until the manager goes; each end raises
// OnStatus once more with the final status or guiRequestCancelled. Do not keep a request pointer past
// a call that may finish it (GUIRequestSend, GUIRequestSendResponse, the answers).
//
//   TGateCli_ModuleGUIRequest* req = manager.GUIRequestCreate("customer_check", 600);
//   req->Data().setString("mail", mail);
//   req->OnStatus = [](TGateCli_ModuleGUIRequest* r) { if (r->Status() == guiRequestAccepted) ...; };
//   manager.GUIRequestSend(req);   // req may be gone now (refused: guiRequestAborted)

#include "dvGateClasses.h"
#include "dvGateCli.h"
#include "dvGateModule.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

class TGateCli_BaseModule;
class TGateCli_BaseModuleItem;
class TGateCli_ModuleGUIRequest;
class TGateCli_ModuleGUIRequests;
class TGateModuleManagerBaseCli;

// ---------------------------------------------------------------------------------------------------
using TGateGUIRequestEvent = std::function<void(TGateCli_ModuleGUIRequest* aSender)>;

// A GUI request of this client: created here (sent) or received from the service.
class TGateCli_ModuleGUIRequest : public TGateBase_ModuleGUIRequest {
public:
    explicit TGateCli_ModuleGUIRequest(TGateCli_ModuleGUIRequests* aOwner);

    TdvOwned<TdvObject> uiObj; // for the user interface; freed with the request
    // Raised for every status change (sender = the request); errors swallowed.
    TGateGUIRequestEvent OnStatus;

    TGateCli_ModuleGUIRequests* OwnerList() const { return FOwner; }
    bool isReceived() const { return FisReceived; }
    void SetIsReceived(bool aValue) { FisReceived = aValue; }
    // nullptr once the connection object is gone.
    TGatewayObjectConnection* SenderConn() const { return FSenderConn.Get(); }
    uint32_t SenderConnUID() const { return FSenderConnUID; }

    // An unchanged value does nothing; otherwise stored, then OnStatus.
    void SetStatus(TGateGUIRequestStatus aValue) override;
    // Also reads "si" and looks up SenderConn and Target through the manager.
    bool fromRtcRecord(const TRtcRecord& aRec) override;

protected:
    ~TGateCli_ModuleGUIRequest() override = default;
    // A status that is not final becomes guiRequestCancelled first; then the request leaves its list.
    void Destroy() override;

private:
    friend class TGateCli_ModuleGUIRequests;
    TGateCli_ModuleGUIRequests* FOwner;
    bool FisReceived = false;
    TdvWeakRef<TGatewayObjectConnection> FSenderConn;
    uint32_t FSenderConnUID = 0;
};

// The requests of one direction (sent or received); owns them. Main thread only.
class TGateCli_ModuleGUIRequests {
public:
    explicit TGateCli_ModuleGUIRequests(TGateModuleManagerBaseCli* aModuleManager);
    TGateCli_ModuleGUIRequests(const TGateCli_ModuleGUIRequests&) = delete;
    TGateCli_ModuleGUIRequests& operator=(const TGateCli_ModuleGUIRequests&) = delete;
    // Clear.
    ~TGateCli_ModuleGUIRequests();

    TGateModuleManagerBaseCli* ModuleManager() const { return FModuleManager; }
    int Count() const { return static_cast<int>(FItems.size()); }
    TGateCli_ModuleGUIRequest* Items(int aIndex) const;

    // A named request equal in module id, item id, internal flag, name, target and command to one in
    // the list is that one. Without a name, "gui_request_N" with a random N (0..65534) not yet used in
    // the list. A new request gets the name lower-cased (ASCII) and the next process-wide Id.
    TGateCli_ModuleGUIRequest* Add(bool aInternalRequest, uint32_t aModuleId, uint32_t aModuleItemId,
                                   const std::string& aRequestName, TGatewayBaseObject* aTarget,
                                   uint16_t aCmd);
    // A request record received from the service (command 20, inflated): reused or created, offered
    // to its module, answered with guiRequestAccepted when the module leaves it open. nullptr when
    // the record does not read or the request is finished (and freed) by then.
    TGateCli_ModuleGUIRequest* Add(std::span<const uint8_t> aCodeEx);

    TGateCli_ModuleGUIRequest* GetFromId(uint32_t aId) const;
    TGateCli_ModuleGUIRequest* GetFromGatewayId(uint32_t aIdGateway) const;
    TGateCli_ModuleGUIRequest* GetFromName(const std::string& aRequestName) const;
    bool Contains(const TGateCli_ModuleGUIRequest* aRequest) const;

    // Frees it unless it is being freed already.
    void Remove(TGateCli_ModuleGUIRequest* aRequest);
    // Frees every request, last first, errors swallowed.
    void Clear();

private:
    friend class TGateCli_ModuleGUIRequest;
    template <class TPredicate>
    TGateCli_ModuleGUIRequest* FindFirst(TPredicate aMatches) const;
    TGateCli_ModuleGUIRequest* FindEqual(bool aInternalRequest, uint32_t aModuleId, uint32_t aModuleItemId,
                                         const std::string& aLowerName, TGatewayBaseObject* aTarget,
                                         uint16_t aCmd) const;
    TGateCli_ModuleGUIRequest* FindReceivedMatch(TGateCli_ModuleGUIRequest& aIncoming) const;
    std::string UnusedRandomName() const;
    void Unlink(TGateCli_ModuleGUIRequest* aRequest);

    TGateModuleManagerBaseCli* FModuleManager;
    std::vector<TGateCli_ModuleGUIRequest*> FItems;
};

// The next value of the process-wide request counter (1 for the first request of the process).
uint32_t GUIRequestNextId();

// ---------------------------------------------------------------------------------------------------
// What one send operation of the gateway client carries.
struct TGateSendData {
    TGatePackageType Kind = TGatePackageType::gatePackageServerCommand;
    uint32_t ModuleID = 0;
    uint32_t ModuleItemID = 0;
    uint32_t TargetUID = 0;
    uint16_t Command = 0;
    bool HasData = false; // data package (else command package)
    std::span<const uint8_t> Data;
};

// The manager above one gateway client.
class TGateModuleManagerBaseCli : public TGateBaseModuleManager, public TdvGateClientManagerHooks {
public:
    explicit TGateModuleManagerBaseCli(void* aOwner);
    // Sets StartingDestroy, detaches the client, frees both request lists (cancelling what is open).
    ~TGateModuleManagerBaseCli() override;

    int ConnectionTry() const { return FConnectionTry; }
    TdvHttpGateClient* Client() const { return FClient; }
    TGateModuleManagerCliStatus ConnStatus() const override { return FConnStatus; }
    bool Online() const { return FOnline; }
    TGateCli_ModuleGUIRequests& RequestsReceived() { return *FRequestsReceived; }
    TGateCli_ModuleGUIRequests& RequestsSended() { return *FRequestsSended; }

    virtual bool CheckAccess(TGatewayObjectConnection* aConn1, TGatewayObjectConnection* aConn2) = 0;
    // ServerCodeChanged and LoggedIn (the hooks the gateway client calls while it logs in) stay
    // abstract.
    virtual void ConnStatusChanged() = 0;
    // Packages of the gateway itself or of the service (module id 0 or no receiver).
    virtual bool ProcessServerData(TdvHttpGateClient* aSender, TGateClientDataPackage* aPackage,
                                   bool& aHandled) = 0;
    // Module packages: to the module with the package's module id (its item for item packages);
    // Handled once the module is found; module errors swallowed.
    virtual bool ProcessModuleData(TdvHttpGateClient* aSender, TGateClientDataPackage* aPackage,
                                   bool& aHandled);
    // Same client does nothing; otherwise the old client drops this manager, the new one's compression
    // level is copied here and it is told that this is its manager.
    void SetClient(TdvHttpGateClient* aValue) override;
    // The connection-status rules (repeated errors count ConnectionTry); ConnStatusChanged on a change.
    void SetConnStatus(TGateModuleManagerCliStatus aValue) override;
    void SetCompressionLevel(TdvCompressionLevel aLevel) override { FCompressionLevel = aLevel; }

    // The client's own connection UID; 0 without a client.
    uint32_t GetConnectionUID() const override;

    // Receiving thread: a package naming a module and a receiver goes to ProcessModuleData, every
    // other to ProcessServerData.
    void ProcessData(TdvHttpGateClient* aSender, TGateClientDataPackage* aPackage, bool& aHandled) override;

    // The gateway client's send operations, while a client is set and the status is manager_Login,
    // manager_Starting or manager_Online; false otherwise (nothing sent).
    bool SendDataToServer(uint16_t aCommand);
    bool SendDataToServer(uint16_t aCommand, std::span<const uint8_t> aData);
    bool SendModuleData(uint32_t aModuleID, uint32_t aTargetUID, uint16_t aCommand);
    bool SendModuleData(uint32_t aModuleID, uint32_t aTargetUID, uint16_t aCommand,
                        std::span<const uint8_t> aData);
    bool SendModuleItemData(uint32_t aModuleID, uint32_t aModuleItemID, uint32_t aTargetUID,
                            uint16_t aCommand);
    bool SendModuleItemData(uint32_t aModuleID, uint32_t aModuleItemID, uint32_t aTargetUID,
                            uint16_t aCommand, std::span<const uint8_t> aData);
    // aRec's code form, zlib-compressed at the manager's level.
    TBytes CompressRecord(const TRtcRecord& aRec) const;

    // Runs aEvent on the main thread with the client's current package (waiting for it); false
    // without a client or an event, or when the main thread cannot run it.
    bool CallGUI(const TdvGateClientGUIDataEvent& aEvent);

    // A request of the manager itself (module 0, item 0, no target, not internal).
    TGateCli_ModuleGUIRequest* GUIRequestCreate(const std::string& aRequestName, uint16_t aCmd);
    // Sends a request with command 20; status guiRequestWaitingForResponse, or guiRequestAborted (and
    // freed) when the send is refused. Nothing for nullptr or a request already sent.
    void GUIRequestSend(TGateCli_ModuleGUIRequest* aRequest);
    // Sets the status, answers with command 22 (guiRequestAborted when refused); frees a final one.
    void GUIRequestSendResponse(TGateCli_ModuleGUIRequest* aRequest, TGateGUIRequestStatus aResponseStatus);

    // ---- server data from the service (main thread; zlib parts already inflated) ----
    // 20: a request record addressed to this client.
    void RequestReceived(const TBytes& aRequestCode) override;
    // 21: the sent request aId learns the service's number.
    void RequestIdGateway(uint32_t aId, uint32_t aIdGateway) override;
    // 22: the request (sent first, then received) with that number gets its response, error code and
    // status, is passed to its module, and is freed when final. An unknown status ordinal counts as
    // guiRequestRejected.
    void RequestAnswered(uint32_t aIdGateway, uint32_t aStatus, uint32_t aErrorCode,
                         const TBytes& aResponseCode) override;
    // 30 to 34: module data, item freed, item connection added or updated / removed / status.
    void ModuleDataReceived(uint32_t aModuleID, uint32_t aValue, uint32_t aErrorCode,
                            const TBytes& aData) override;
    void ModuleItemRemoved(uint32_t aModuleID, uint32_t aModuleItemID) override;
    void ModuleItemConnectionReceived(uint32_t aModuleID, uint32_t aModuleItemID,
                                      const TBytes& aConnectionCode) override;
    void ModuleItemConnectionRemoved(uint32_t aModuleID, uint32_t aModuleItemID, uint32_t aConnUID) override;
    void ModuleItemConnectionStatus(uint32_t aModuleID, uint32_t aModuleItemID, uint32_t aConnUID,
                                    uint8_t aStatus, uint8_t aUIStatus, uint8_t aPaused) override;
    using TGateBaseModuleManager::ModuleItemRemoved;

    // The request was answered: offered to its module (none for module 0); freed when final.
    void GUIRequestAnswered(TGateCli_ModuleGUIRequest* aRequest);
    // A received request: offered to its module, accepted at once when the module leaves it open,
    // freed when final. Without a matching module nothing is answered.
    void GUIRequestReceived(TGateCli_ModuleGUIRequest* aRequest);

protected:
    // The link to the gateway client; a test manager may stand in for it.
    virtual bool ClientAttached() const { return FClient != nullptr; }
    virtual bool ClientSendData(const TGateSendData& aSend);

    TGateCli_BaseModule* FindClientModule(uint32_t aModuleID) const;
    TGateBaseModuleItem* FindModuleItem(uint32_t aModuleID, uint32_t aItemID) const;
    // Frees aRequest when its status is final and it is not being freed already; true when freed.
    static bool FreeIfFinal(TGateCli_ModuleGUIRequest* aRequest);

    std::atomic<int> FConnectionTry = 0;
    std::atomic<TdvHttpGateClient*> FClient = nullptr;
    std::atomic<TGateModuleManagerCliStatus> FConnStatus = manager_NotReady;
    std::atomic<bool> FOnline = false;

private:
    bool SendAllowed() const;
    bool Send(const TGateSendData& aSend);
    TBytes CompressRecordOf(TdvBaseClass& aObject) const;

    std::unique_ptr<TGateCli_ModuleGUIRequests> FRequestsReceived;
    std::unique_ptr<TGateCli_ModuleGUIRequests> FRequestsSended;
};

// ---------------------------------------------------------------------------------------------------
// A module of the client side: its GUI requests, its packages and data from the service.
class TGateCli_BaseModule : public TGateBaseModule {
public:
    explicit TGateCli_BaseModule(TGateModuleManagerBaseCli* aModuleManager);
    ~TGateCli_BaseModule() override;

    TGateModuleManagerBaseCli* CliManager() const { return FCliManager; }
    TGateCli_ModuleGUIRequests& ReceivedGUIRequests() { return *FReceivedGUIRequests; }
    TGateCli_ModuleGUIRequests& SendedGUIRequests() { return *FSendedGUIRequests; }

    // Module command and data packages (receiving thread).
    virtual bool ProcessData(TdvHttpGateClient* aSender, TGatewayObjectConnection* aConnInfo,
                             TGateClientDataPackage* aPackage, bool& aHandled) = 0;
    virtual void GUIRequestReceived(TGateCli_ModuleGUIRequest* /*aRequest*/) {}
    virtual void GUIRequestAnswered(TGateCli_ModuleGUIRequest* /*aRequest*/) {}
    // Command 30 from the service.
    virtual void ModuleDataReceived(uint32_t aValue, uint32_t aErrorCode, const TBytes& aData) = 0;

    // A request of this module with aConn as target, in the manager's sent list.
    TGateCli_ModuleGUIRequest* GUIRequestCreate(uint32_t aModuleItemID, const std::string& aRequestName,
                                                uint16_t aCmd, TGatewayObjectConnection* aConn);
    // An internal request with command 30 named after the item; nullptr unless aConn is online.
    TGateCli_ModuleGUIRequest* GUIRequestCreateModuleItem(const std::string& aModuleItemName,
                                                          TGatewayObjectConnection* aConn);
    // Through the manager; without one the request is aborted (and freed).
    void GUIRequestSend(TGateCli_ModuleGUIRequest* aRequest);
    void GUIRequestSendResponse(TGateCli_ModuleGUIRequest* aRequest, TGateGUIRequestStatus aResponseStatus);
    // Module data to one connection.
    bool SendData(uint32_t aConnectionID, uint16_t aCommand, std::span<const uint8_t> aData);
    // Every item's connection with that UID becomes gcs_Connecting / gcs_Offline.
    void Session_Login(TGatewayObjectConnection* aConn);
    void Session_Logout(TGatewayObjectConnection* aConn);

private:
    TGateModuleManagerBaseCli* FCliManager;
    std::unique_ptr<TGateCli_ModuleGUIRequests> FReceivedGUIRequests;
    std::unique_ptr<TGateCli_ModuleGUIRequests> FSendedGUIRequests;
};

// ---------------------------------------------------------------------------------------------------
// A module item of the client side: its own status and UI status, which it reports to the service
// (command 34) when it starts and when the UI status changes outside an update bracket.
class TGateCli_BaseModuleItem : public TGateBaseModuleItem {
public:
    TGateCli_BaseModuleItem(TGateCli_BaseModule* aModule, const std::string& aItemName);

    TGateConnectionStatus Status() const { return FStatus; }
    void SetStatus(TGateConnectionStatus aValue) { FStatus = aValue; }
    TGateModuleItemConnectionUIStatus UIStatus() const { return FUIStatus; }
    void SetUIStatus(TGateModuleItemConnectionUIStatus aValue);
    bool StartingDestroy() const { return FStartingDestroy; }

    // Item command and data packages (receiving thread).
    virtual bool ProcessData(TdvHttpGateClient* aSender, TGatewayObjectConnection* aConnection,
                             TGateClientDataPackage* aPackage, bool& aHandled) = 0;

    void Start() override;
    // Command 33 for aConnUID.
    bool SendConnectionRemove(uint32_t aConnUID);
    // Command 34 with this item's status and UI status for its own connection.
    bool SendStatus();
    // Command 35; the local item connection first becomes not paused.
    bool SendConnectionPaused(uint32_t aConnUID);

protected:
    ~TGateCli_BaseModuleItem() override = default;
    void Destroy() override;

    TGateConnectionStatus FStatus = gcs_Offline;
    TGateModuleItemConnectionUIStatus FUIStatus = modItemConnUI_Hidden;
    bool FStartingDestroy = false;

private:
    TGateModuleManagerBaseCli* CliManager() const;
    TBytes ItemAddress(uint32_t aConnUID) const;
};
