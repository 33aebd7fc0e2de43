#pragma once
// Module bases of the module manager: the manager base, modules (features identified by a module
// id), module items (one per open feature instance, identified by the CRC-16 of their name) with the
// gateway connections taking part in them, and the GUI request base record.
//
// Ownership. A module registers itself with its manager and frees its items when it goes; an item
// owns its item connections. Items and item connections follow the freeing rule of dvClasses.h
// (created with new, freed through Free()); an item freed by anyone leaves its module, an item
// connection freed by anyone leaves its item.
//
// Threads. The module and item lists are guarded by their critical sections (the manager routes
// packages to them on the gateway client's receiving thread); everything else runs on the main
// thread.

#include "dvClasses.h"
#include "dvGateCli.h"
#include "dvGateConnection.h"
#include "dvGateObjects.h"
#include "dvRecord.h"
#include "dvTypes.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Progress of a GUI request; everything above guiRequestWorking is final.
enum TGateGUIRequestStatus : uint8_t {
    guiRequestPreparing,
    guiRequestWaitingForSend,
    guiRequestSending,
    guiRequestWaitingForResponse,
    guiRequestWaitingForTimedAccept,
    guiRequestWaitingForTimedReject,
    guiRequestWorking,
    guiRequestAccepted,
    guiRequestTimedAccepted,
    guiRequestAborted,
    guiRequestCancelled,
    guiRequestRejected,
    guiRequestTimedRejected,
};
inline constexpr uint8_t GUI_REQUEST_STATUS_MAX = guiRequestTimedRejected;

inline constexpr bool GUIRequestStatusIsFinal(TGateGUIRequestStatus aStatus) {
    return aStatus > guiRequestWorking;
}

enum TGateModuleItemConnectionType : uint8_t {
    modItemConnTyp_Host,
    modItemConnTyp_Listener,
    modItemConnTyp_Both
};

enum TGateModuleItemConnectionUIStatus : uint8_t {
    modItemConnUI_Hidden,
    modItemConnUI_Focused,
    modItemConnUI_Opened,
    modItemConnUI_Closed,
};

// Server data commands of the module manager (internal commands of server data packages).
inline constexpr uint16_t GATE_CMD_GUI_REQUEST = 20;             // a request record, both ways
inline constexpr uint16_t GATE_CMD_GUI_REQUEST_ACK = 21;         // Id, IdGateway
inline constexpr uint16_t GATE_CMD_GUI_REQUEST_RESPONSE = 22;    // IdGateway, status, error, response
inline constexpr uint16_t GATE_CMD_MODULE_DATA = 30;             // module id, value, error, data
inline constexpr uint16_t GATE_CMD_MODULE_ITEM_FREE = 31;        // module id, item id
inline constexpr uint16_t GATE_CMD_MODULE_ITEM_CONNECTION = 32;  // module id, item id, record
inline constexpr uint16_t GATE_CMD_MODULE_ITEM_CONN_REMOVE = 33; // module id, item id, UID
inline constexpr uint16_t GATE_CMD_MODULE_ITEM_CONN_STATUS = 34; // module id, item id, UID, status, UI
inline constexpr uint16_t GATE_CMD_MODULE_ITEM_CONN_PAUSED = 35; // module id, item id, UID, paused

// The session UID of a directory connection (0 for none).
uint32_t GatewayConnectionUID(const TGatewayObjectConnection* aConn);

// CRC-16/ARC (reflected 0xA001, start 0, no final XOR) over the low byte of each character.
uint16_t ModuleItemNameCrc16(std::string_view aName);

// A module item used without its module.
class EGateModuleError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

class TGateBaseModule;
class TGateBaseModuleItem;
class TGateModuleItemConnection;

// ---------------------------------------------------------------------------------------------------
// The manager base: the modules registered with it and the lookups of the gateway directory.
class TGateBaseModuleManager {
public:
    // aOwner: whoever owns the manager (not used by it).
    explicit TGateBaseModuleManager(void* aOwner);
    TGateBaseModuleManager(const TGateBaseModuleManager&) = delete;
    TGateBaseModuleManager& operator=(const TGateBaseModuleManager&) = delete;
    // Sets StartingDestroy; frees the object centre. Registered modules are not freed here.
    virtual ~TGateBaseModuleManager();

    void* Owner() const { return FOwner; }
    bool StartingDestroy() const { return FStartingDestroy; }
    TdvCompressionLevel CompressionLevel() const { return FCompressionLevel; }
    virtual void SetCompressionLevel(TdvCompressionLevel aValue) { FCompressionLevel = aValue; }
    int ModuleCount() const;
    TGateBaseModule* Modules(int aIndex) const;
    TGatewayObjectCenter* ObjectCenter() const { return FObjectCenter.get(); }
    void SetObjectCenter(std::unique_ptr<TGatewayObjectCenter> aCenter) {
        FObjectCenter = std::move(aCenter);
    }
    uint32_t ConnectionUID() const { return GetConnectionUID(); }
    int ConnectionCount() const { return GetConnectionCount(); }
    TGatewayObjectConnection* Connections(int aIndex) const { return GetConnection(aIndex); }

    virtual bool FindGatewayConnection(TGatewayObjectConnection*& aConn, uint32_t aUID) = 0;
    virtual bool FindGatewayObject(TGatewayBaseObject*& aObj, const std::string& aClassName,
                                   uint32_t aObjId) = 0;
    virtual bool FindGatewayObjectConnections(std::vector<TGatewayObjectConnection*>& aList,
                                              TGatewayBaseObject* aObj) = 0;
    virtual bool FindGatewayUser(TGatewayObjectUser*& aUser, const std::string& aEMail) = 0;
    virtual uint32_t GetConnectionUID() const = 0;
    virtual int GetConnectionCount() const = 0;
    virtual TGatewayObjectConnection* GetConnection(int aIndex) const = 0;

    // Appends a module not yet listed / takes it out.
    virtual void RegisterModule(TGateBaseModule* aModule);
    virtual void UnregisterModule(TGateBaseModule* aModule);
    virtual void ModuleItemAdded(TGateBaseModule* /*aModule*/, TGateBaseModuleItem* /*aItem*/) {}
    virtual void ModuleItemRemoved(TGateBaseModule* /*aModule*/, TGateBaseModuleItem* /*aItem*/) {}

    // Frees the items of every module.
    void ClearModuleItems();
    // The first registered module with that id, or nullptr.
    TGateBaseModule* FindModuleFromID(uint32_t aModuleID) const;

protected:
    std::atomic<bool> FStartingDestroy = false;
    TdvCompressionLevel FCompressionLevel = zlevDefault;

private:
    void* FOwner;
    mutable std::mutex FModulesCS;
    std::vector<TGateBaseModule*> FModules; // not owned
    std::unique_ptr<TGatewayObjectCenter> FObjectCenter;
};

// ---------------------------------------------------------------------------------------------------
// A feature identified by its module id; holds the items open for it (it frees them when it goes).
class TGateBaseModule {
public:
    // Registers with aModuleManager (may be nullptr).
    explicit TGateBaseModule(TGateBaseModuleManager* aModuleManager);
    TGateBaseModule(const TGateBaseModule&) = delete;
    TGateBaseModule& operator=(const TGateBaseModule&) = delete;
    // Unregisters, then frees every item.
    virtual ~TGateBaseModule();

    virtual std::string GetDisplayName() const = 0;
    virtual uint32_t GetModuleID() const = 0;
    virtual std::string GetModuleName() const = 0;
    std::string DisplayName() const { return GetDisplayName(); }
    uint32_t ModuleID() const { return GetModuleID(); }
    std::string ModuleName() const { return GetModuleName(); }

    // Called by the items themselves as they are created and freed.
    virtual void AddModuleItem(TGateBaseModuleItem* aItem);
    virtual void RemoveModuleItem(TGateBaseModuleItem* aItem);

    TGateBaseModuleManager* ModuleManager() const { return FModuleManager; }
    bool Destroying() const { return FDestroying; }
    // The manager's, zlevDefault without one.
    TdvCompressionLevel CompressionLevel() const;
    int ItemCount() const;
    TGateBaseModuleItem* Items(int aIndex) const;
    // The item with that id, or nullptr.
    TGateBaseModuleItem* GetItemFromID(uint32_t aItemID) const;
    // Frees every item, last first (errors swallowed).
    void Clear();

    std::atomic<uint32_t> TotalDownload = 0;
    std::atomic<uint32_t> TotalUpload = 0;

protected:
    // Subclasses whose destructor must see the module whole call this first in theirs.
    void Shutdown();

    mutable std::mutex FCS;
    bool FDestroying = false;

private:
    TGateBaseModuleManager* FModuleManager;
    std::vector<TGateBaseModuleItem*> FModuleItems; // freed by Clear
};

// ---------------------------------------------------------------------------------------------------
using TGateModuleItemConnectionEvent = std::function<void(
    TGateBaseModuleItem* aSender, TGateModuleItemConnection* aItemConn, TGatewayObjectAction aAction)>;

// One open instance of a module's feature and the connections taking part in it. Record form: "i"
// item id (cardinal), "n" item name (string), "c" array of item-connection records.
class TGateBaseModuleItem : public TdvBaseClass {
public:
    // Adds itself to aModule (may be nullptr). The id is the CRC-16 of the name.
    TGateBaseModuleItem(TGateBaseModule* aModule, const std::string& aItemName);

    TdvOwned<TdvObject> uiObj; // for the user interface; freed with the item
    TGateModuleItemConnectionEvent OnItemConnection;
    TdvNotifyEvent OnShowGUI;

    TGateBaseModule* Module() const { return FModule; }
    const std::string& ModuleItemName() const { return FModuleItemName; }
    uint32_t ModuleItemID() const { return FModuleItemID; }
    // The module's id; raises EGateModuleError "ModuleItem.GetModuleID: Module not assigned" without
    // a module.
    uint32_t GetModuleID() const;
    bool Started() const { return FStarted; }
    TGateModuleItemConnection* MyConnection() const { return FMyConnection; }
    TGateModuleItemConnection* HostConnection() const { return FHostConnection; }
    int ConnectionCount() const;
    TGateModuleItemConnection* Connections(int aIndex) const;
    std::string DisplayName() const { return GetDisplayName(); }

    virtual void Session_Login(TGatewayObjectConnection* aConn);
    virtual void Session_Logout(TGatewayObjectConnection* aConn);
    // Once: OnItemConnection(gateObjAct_Add) for every connection, then DoStart.
    virtual void Start();
    virtual void Stop();
    // Raises OnShowGUI.
    virtual void ShowGUI();
    virtual uint16_t GetVersion() const { return 30; }
    virtual std::string GetDisplayName() const = 0;
    virtual void ConnectionChanged(TGateModuleItemConnection* /*aItemConn*/,
                                   TGatewayObjectAction /*aAction*/) {}

    // Type both (the first connection becomes the host) / host (becomes the host) / listener. Each
    // reuses the item connection with the same UID or creates one.
    TGateModuleItemConnection* AddConnection(TGatewayObjectConnection* aConn);
    TGateModuleItemConnection* AddHost(TGatewayObjectConnection* aConn);
    TGateModuleItemConnection* AddListener(TGatewayObjectConnection* aConn);
    // Copies a received item connection over the one with the same UID (by code form), or adds a copy.
    TGateModuleItemConnection* Add(const TRtcRecord& aRec);
    TGateModuleItemConnection* Add(TGateModuleItemConnection* aItemConn);
    // Frees the item connection (it leaves the item on its way).
    void Remove(TGateModuleItemConnection* aItemConn);
    void RemoveAll();
    TGateModuleItemConnection* GetFromUID(uint32_t aConnUID) const;

    bool fromRtcRecord(const TRtcRecord& aRec) override;
    void toRtcRecord(TRtcRecord& aRec) override;
    uint32_t GetObjId() const override { return FModuleItemID; }
    void SetObjId(uint32_t aValue) override { FModuleItemID = aValue; }

    std::atomic<uint64_t> TotalDownload = 0;
    std::atomic<uint64_t> TotalUpload = 0;

protected:
    ~TGateBaseModuleItem() override = default;
    void Destroy() override;

    virtual void DoStart() {}
    virtual void DoStop() {}
    // The manager's own connection UID (0 without module or manager).
    uint32_t OwnConnectionUID() const;
    TGateBaseModuleManager* Manager() const;

    mutable std::mutex FCS;
    bool FStarted = false;

private:
    friend class TGateModuleItemConnection;
    TGateModuleItemConnection* AddTyped(TGatewayObjectConnection* aConn, TGateModuleItemConnectionType aType);
    TGateModuleItemConnection* FindUID(uint32_t aConnUID) const; // FCS held
    void Link(TGateModuleItemConnection* aItemConn);
    void Unlink(TGateModuleItemConnection* aItemConn);
    void RaiseItemConnection(TGateModuleItemConnection* aItemConn, TGatewayObjectAction aAction);

    TGateModuleItemConnection* FMyConnection = nullptr;
    TGateBaseModule* FModule;
    std::vector<TGateModuleItemConnection*> FConnections; // owned
    TGateModuleItemConnection* FHostConnection = nullptr;
    std::string FModuleItemName;
    uint32_t FModuleItemID;
};

// ---------------------------------------------------------------------------------------------------
// A gateway connection's part in a module item. Record: "t" ConnType (integer), "c" ConnUID, "p"
// Paused, "s" Status, "u" UIStatus (cardinals).
class TGateModuleItemConnection : public TdvBaseClass {
public:
    // Stand-alone (aModuleItem nullptr) or for an item, which links it (see AddConnection and Add).
    TGateModuleItemConnection(TGateBaseModuleItem* aModuleItem, TGatewayObjectConnection* aConn,
                              uint32_t aConnUID, TGateModuleItemConnectionType aConnType);

    void* HelperObj = nullptr;     // for the user interface; not owned
    void* ConnectionObj = nullptr; // for the user interface; not owned

    uint32_t ModuleID() const { return FModuleID; }
    uint32_t ModuleItemID() const { return FModuleItemID; }
    TGateBaseModuleItem* ModuleItem() const { return FModuleItem; }
    // The directory connection; looked up by UID through the manager while not known.
    TGatewayObjectConnection* Conn();
    TGateModuleItemConnectionType ConnType() const { return FConnType; }
    void SetConnType(TGateModuleItemConnectionType aValue);
    uint32_t ConnUID() const { return FConnUID; }
    bool Paused() const { return FPaused; }
    void SetPaused(bool aValue);
    TGateConnectionStatus Status() const { return FStatus; }
    void SetStatus(TGateConnectionStatus aValue);
    TGateModuleItemConnectionUIStatus UIStatus() const { return FUIStatus; }
    void SetUIStatus(TGateModuleItemConnectionUIStatus aValue);
    // "GlobalImg_connected" while online, else "GlobalImg_disconnected".
    std::string ObjImageName() const;

    virtual void Changed(TGatewayObjectAction /*aAction*/) {}

    // Reads each key that is present; a "c" other than the current UID drops the cached connection.
    // Out-of-range numbers for the enumerations leave the field as it was.
    bool fromRtcRecord(const TRtcRecord& aRec) override;
    void toRtcRecord(TRtcRecord& aRec) override;
    uint32_t GetObjId() const override { return FConnUID; }
    void SetObjId(uint32_t aValue) override { FConnUID = aValue; }

    std::atomic<uint64_t> TotalDownload = 0;
    std::atomic<uint64_t> TotalUpload = 0;

protected:
    ~TGateModuleItemConnection() override = default;
    void Destroy() override;

private:
    friend class TGateBaseModuleItem;
    // Stores a different value, marks the object changed and tells Changed.
    template <class T>
    void Change(T& aField, T aValue, TGatewayObjectAction aAction);

    uint32_t FModuleID = 0;
    TGateBaseModuleItem* FModuleItem;
    uint32_t FModuleItemID = 0;
    TdvWeakRef<TGatewayObjectConnection> FConn;
    TGateModuleItemConnectionType FConnType;
    uint32_t FConnUID;
    bool FPaused = true;
    TGateConnectionStatus FStatus = gcs_Offline;
    TGateModuleItemConnectionUIStatus FUIStatus = modItemConnUI_Hidden;
    bool FLinked = false;
};

// ---------------------------------------------------------------------------------------------------
// A numbered request/response exchange with the account service. Record form (code form of the
// record): "ig" IdGateway (only when not 0), "i" Id, "m" ModuleID, "mi" ModuleItemID, "g"
// InternalRequest, "n" RequestName (string), "tc"/"ti" the target's class name and id, "c" Cmd
// (integer), "d" Data's code form (wide string); read only: "e" ErrorCode, "r" ResponseData's code
// form (wide string).
class TGateBase_ModuleGUIRequest : public TdvBaseClass {
public:
    explicit TGateBase_ModuleGUIRequest(TdvAbsClass* aOwner);

    void* HandlerObj = nullptr; // not owned

    uint32_t Id() const { return FId; }
    void SetId(uint32_t aValue) { FId = aValue; }
    uint32_t IdGateway() const { return FIdGateway; }
    void SetIdGateway(uint32_t aValue) { FIdGateway = aValue; }
    bool InternalRequest() const { return FInternalRequest; }
    void SetInternalRequest(bool aValue) { FInternalRequest = aValue; }
    const std::string& RequestName() const { return FRequestName; }
    void SetRequestName(const std::string& aValue) { FRequestName = aValue; }
    // nullptr once the target object is gone.
    TGatewayBaseObject* Target() const { return FTarget.Get(); }
    void SetTarget(TGatewayBaseObject* aValue);
    const std::string& TargetClassName() const { return FTargetClassName; }
    uint32_t TargetId() const { return FTargetId; }
    uint16_t Cmd() const { return FCmd; }
    void SetCmd(uint16_t aValue) { FCmd = aValue; }
    int32_t ErrorCode() const { return FErrorCode; }
    void SetErrorCode(int32_t aValue) { FErrorCode = aValue; }
    uint32_t ModuleId() const { return FModuleId; }
    void SetModuleId(uint32_t aValue) { FModuleId = aValue; }
    uint32_t ModuleItemId() const { return FModuleItemId; }
    void SetModuleItemId(uint32_t aValue) { FModuleItemId = aValue; }
    // Auto-create records.
    TRtcRecord& Data() { return FData; }
    TRtcRecord& ResponseData() { return FResponseData; }
    // The response record's code form read from bytes; what does not parse leaves an empty record.
    void SetResponseCodeEx(std::span<const uint8_t> aCode);
    TGateGUIRequestStatus Status() const { return FStatus; }
    virtual void SetStatus(TGateGUIRequestStatus aValue) { FStatus = aValue; }

    bool fromRtcRecord(const TRtcRecord& aRec) override;
    void toRtcRecord(TRtcRecord& aRec) override;
    uint32_t GetObjId() const override { return FId; }
    void SetObjId(uint32_t aValue) override { FId = aValue; }

protected:
    ~TGateBase_ModuleGUIRequest() override = default;

    TGateGUIRequestStatus FStatus = guiRequestPreparing;

private:
    uint32_t FId = 0;
    uint32_t FIdGateway = 0;
    bool FInternalRequest = false;
    std::string FRequestName;
    TdvWeakRef<TGatewayBaseObject> FTarget;
    std::string FTargetClassName;
    uint32_t FTargetId = 0;
    uint16_t FCmd = 0;
    int32_t FErrorCode = 0;
    TRtcRecord FData;
    uint32_t FModuleId = 0;
    uint32_t FModuleItemId = 0;
    TRtcRecord FResponseData;
};
