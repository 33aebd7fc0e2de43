/*
 * Keeps a manager's list of modules, each module's list of items and each item's list of
 * connections, and reads and writes items, item connections and GUI requests as records. Objects
 * join their owner's list from their own constructor and leave it from their own Destroy, so
 * freeing anything through Free() keeps the lists consistent. The clear loops free the last entry
 * without holding the list lock, because the freed object takes the same lock when it leaves.
 * Events to handlers are raised outside the locks and any exception from them is swallowed.
 */
#include "dvGateModule.h"

#include "dvTextCodec.h"

#include <algorithm>

// ---- helpers ---------------------------------------------------------------------------------------

uint32_t GatewayConnectionUID(const TGatewayObjectConnection* aConn) {
    // A null connection gives UID 0, so every caller can pass nullptr and gets the item connection
    // stored under UID 0, if any.
    return aConn ? aConn->UID() : 0;
}

// Only 16 bits, so two names can share an id; GetItemFromID then returns whichever comes first in
// the module's list.
uint16_t ModuleItemNameCrc16(std::string_view aName) {
    // An empty name skips the loop and gives 0. One byte 0x01 gives 0xC0C1: each of the 8 steps
    // shifts right and XORs 0xA001 because the low bit is set each time.
    uint16_t crc = 0;
    for (unsigned char byte : dvTextLowBytes(aName)) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

namespace {

template <class T>
void EraseOne(std::vector<T*>& aList, const T* aItem) {
    // Removes only the first match and does nothing when the pointer is absent or null.
    auto it = std::find(aList.begin(), aList.end(), aItem);
    if (it != aList.end())
        aList.erase(it);
}

// The code form of a record carried as a wide string: each byte of the code is one character.
void SetCodeText(TRtcRecord& aRec, std::string_view aKey, const TRtcRecord& aValue) {
    // The wide string gets one character per byte of the code form, so ReadCodeText can take the
    // low bytes back out.
    aRec.setWideString(aKey, dvByteCharsToText(aValue.toCode()));
}

// A record read back from such a wide string; what does not parse gives an empty record.
void ReadCodeText(const TRtcRecord& aRec, std::string_view aKey, TRtcRecord& aTarget) {
    TRtcRecord parsed;
    try {
        // A missing key or bad code form ends as an empty record instead of an exception reaching
        // the caller.
        parsed = TRtcRecord::FromCode(dvTextLowBytes(aRec.asWideString(aKey)));
    } catch (const ERtcCodeError&) {
        parsed = TRtcRecord();
    }
    aTarget = std::move(parsed);
    // Set after the move because the assignment replaces the target's flags with those of the
    // parsed record.
    aTarget.setAutoCreate(true);
}

} // namespace

// ---- TGateBaseModuleManager -------------------------------------------------------------------------

TGateBaseModuleManager::TGateBaseModuleManager(void* aOwner) : FOwner(aOwner) {}

TGateBaseModuleManager::~TGateBaseModuleManager() {
    // Set before taking the lock so other threads see the manager going while the list is still
    // being cleared.
    FStartingDestroy = true;
    std::lock_guard lock(FModulesCS);
    // Only drops the pointers; the modules are not freed and still hold FModuleManager.
    FModules.clear();
}

int TGateBaseModuleManager::ModuleCount() const {
    std::lock_guard lock(FModulesCS);
    return static_cast<int>(FModules.size());
}

TGateBaseModule* TGateBaseModuleManager::Modules(int aIndex) const {
    std::lock_guard lock(FModulesCS);
    // An index out of range, such as -1 or ModuleCount(), gives nullptr instead of throwing.
    return aIndex >= 0 && aIndex < static_cast<int>(FModules.size()) ? FModules[aIndex] : nullptr;
}

void TGateBaseModuleManager::RegisterModule(TGateBaseModule* aModule) {
    std::lock_guard lock(FModulesCS);
    // A null or already listed module is ignored, so registering twice leaves one entry.
    if (aModule && std::find(FModules.begin(), FModules.end(), aModule) == FModules.end())
        FModules.push_back(aModule);
}

void TGateBaseModuleManager::UnregisterModule(TGateBaseModule* aModule) {
    std::lock_guard lock(FModulesCS);
    EraseOne(FModules, aModule);
}

void TGateBaseModuleManager::ClearModuleItems() {
    std::vector<TGateBaseModule*> modules;
    {
        std::lock_guard lock(FModulesCS);
        // Works on a copy because each module's Clear reaches RemoveModuleItem and
        // ModuleItemRemoved, and a handler there may call back into this manager while FModulesCS,
        // a non-recursive mutex, would still be held.
        modules = FModules;
    }
    for (TGateBaseModule* module : modules)
        module->Clear();
}

TGateBaseModule* TGateBaseModuleManager::FindModuleFromID(uint32_t aModuleID) const {
    std::lock_guard lock(FModulesCS);
    // Modules already in Shutdown are skipped, so a module being destroyed cannot be found by id
    // even before it unregisters.
    for (TGateBaseModule* module : FModules)
        if (!module->Destroying() && module->ModuleID() == aModuleID)
            return module;
    return nullptr;
}

// ---- TGateBaseModule --------------------------------------------------------------------------------

TGateBaseModule::TGateBaseModule(TGateBaseModuleManager* aModuleManager) : FModuleManager(aModuleManager) {
    // Registration happens in the base constructor, before a subclass is fully built, so the
    // manager must not call the module's virtual methods from RegisterModule.
    if (FModuleManager)
        FModuleManager->RegisterModule(this);
}

TGateBaseModule::~TGateBaseModule() {
    // Shutdown returns at once if a subclass destructor already ran it.
    Shutdown();
}

void TGateBaseModule::Shutdown() {
    {
        std::lock_guard lock(FCS);
        if (FDestroying)
            return;
        // The flag is set under FCS so a second Shutdown, from a subclass and then this base
        // destructor, returns without unregistering or clearing again.
        FDestroying = true;
    }
    if (FModuleManager)
        FModuleManager->UnregisterModule(this);
    // The module leaves the manager before its items are freed, so lookups through the manager no
    // longer reach it while items are torn down.
    Clear();
}

TdvCompressionLevel TGateBaseModule::CompressionLevel() const {
    return FModuleManager ? FModuleManager->CompressionLevel() : zlevDefault;
}

void TGateBaseModule::AddModuleItem(TGateBaseModuleItem* aItem) {
    {
        std::lock_guard lock(FCS);
        // Null and duplicate items return before the manager is told, so ModuleItemAdded fires
        // once per item.
        if (!aItem || std::find(FModuleItems.begin(), FModuleItems.end(), aItem) != FModuleItems.end())
            return;
        FModuleItems.push_back(aItem);
    }
    // The manager is told after FCS is released so its handler can call ItemCount or Items without
    // deadlock.
    if (FModuleManager)
        FModuleManager->ModuleItemAdded(this, aItem);
}

void TGateBaseModule::RemoveModuleItem(TGateBaseModuleItem* aItem) {
    {
        std::lock_guard lock(FCS);
        auto it = std::find(FModuleItems.begin(), FModuleItems.end(), aItem);
        // An item not listed, for example one removed already, returns without telling the
        // manager.
        if (it == FModuleItems.end())
            return;
        FModuleItems.erase(it);
    }
    if (FModuleManager)
        FModuleManager->ModuleItemRemoved(this, aItem);
}

int TGateBaseModule::ItemCount() const {
    std::lock_guard lock(FCS);
    return static_cast<int>(FModuleItems.size());
}

TGateBaseModuleItem* TGateBaseModule::Items(int aIndex) const {
    std::lock_guard lock(FCS);
    return aIndex >= 0 && aIndex < static_cast<int>(FModuleItems.size()) ? FModuleItems[aIndex] : nullptr;
}

TGateBaseModuleItem* TGateBaseModule::GetItemFromID(uint32_t aItemID) const {
    std::lock_guard lock(FCS);
    // Linear search; ids can repeat, and the first listed match wins.
    for (TGateBaseModuleItem* item : FModuleItems)
        if (item->ModuleItemID() == aItemID)
            return item;
    return nullptr;
}

void TGateBaseModule::Clear() {
    for (;;) {
        TGateBaseModuleItem* item;
        {
            std::lock_guard lock(FCS);
            if (FModuleItems.empty())
                return;
            // Taken from the back so items go last first, and the lock is released before Free
            // because the item's Destroy calls RemoveModuleItem, which locks FCS again.
            item = FModuleItems.back();
        }
        try {
            item->Free(); // leaves the list on its way out
        } catch (...) {
        }
        // An item whose destruction failed before it left the list must not stop the loop.
        std::lock_guard lock(FCS);
        // Compares the pointer value only; if the item already left the list the back is another
        // item and nothing is popped, otherwise it is popped so the loop cannot repeat on the same
        // entry.
        if (!FModuleItems.empty() && FModuleItems.back() == item)
            FModuleItems.pop_back();
    }
}

// ---- TGateBaseModuleItem ----------------------------------------------------------------------------

TGateBaseModuleItem::TGateBaseModuleItem(TGateBaseModule* aModule, const std::string& aItemName)
    : TdvBaseClass(nullptr), FModule(aModule), FModuleItemName(aItemName),
      FModuleItemID(ModuleItemNameCrc16(aItemName)) {
    // From here on the module frees this item in Clear, so the item must be created with new.
    if (FModule)
        FModule->AddModuleItem(this);
}

void TGateBaseModuleItem::Destroy() {
    // Order matters: connections are freed first while the item is still in its module, so their
    // remove events see a complete item; the module hears last.
    FDestroying = true;
    RemoveAll();
    uiObj.reset();
    if (FModule)
        FModule->RemoveModuleItem(this);
    TdvBaseClass::Destroy();
}

uint32_t TGateBaseModuleItem::GetModuleID() const {
    // Items built with a null module cannot report a module id and throw instead of returning 0.
    if (!FModule)
        throw EGateModuleError("ModuleItem.GetModuleID: Module not assigned");
    return FModule->ModuleID();
}

TGateBaseModuleManager* TGateBaseModuleItem::Manager() const {
    return FModule ? FModule->ModuleManager() : nullptr;
}

uint32_t TGateBaseModuleItem::OwnConnectionUID() const {
    TGateBaseModuleManager* manager = Manager();
    // 0 stands for no manager; Link then never picks a connection as the item's own.
    return manager ? manager->ConnectionUID() : 0;
}

int TGateBaseModuleItem::ConnectionCount() const {
    std::lock_guard lock(FCS);
    return static_cast<int>(FConnections.size());
}

TGateModuleItemConnection* TGateBaseModuleItem::Connections(int aIndex) const {
    std::lock_guard lock(FCS);
    return aIndex >= 0 && aIndex < static_cast<int>(FConnections.size()) ? FConnections[aIndex] : nullptr;
}

void TGateBaseModuleItem::Session_Login(TGatewayObjectConnection* aConn) {
    // Unknown connections are ignored; a known one goes to connecting on login and to offline on
    // logout.
    if (TGateModuleItemConnection* itemConn = GetFromUID(GatewayConnectionUID(aConn)))
        itemConn->SetStatus(gcs_Connecting);
}

void TGateBaseModuleItem::Session_Logout(TGatewayObjectConnection* aConn) {
    if (TGateModuleItemConnection* itemConn = GetFromUID(GatewayConnectionUID(aConn)))
        itemConn->SetStatus(gcs_Offline);
}

void TGateBaseModuleItem::Start() {
    if (FStarted)
        return;
    // Later calls return at once, and Stop does not reset the flag, so DoStart runs once per item.
    FStarted = true;
    std::vector<TGateModuleItemConnection*> connections;
    {
        std::lock_guard lock(FCS);
        // Copied so handlers raised below can call methods that lock FCS; connections added during
        // Start are announced by Link instead.
        connections = FConnections;
    }
    for (TGateModuleItemConnection* itemConn : connections)
        RaiseItemConnection(itemConn, gateObjAct_Add);
    DoStart();
}

void TGateBaseModuleItem::Stop() {
    DoStop();
}

void TGateBaseModuleItem::ShowGUI() {
    if (!OnShowGUI)
        return;
    try {
        // Exceptions from the handler are swallowed so a GUI failure cannot reach the caller.
        OnShowGUI(this);
    } catch (...) {
    }
}

TGateModuleItemConnection* TGateBaseModuleItem::FindUID(uint32_t aConnUID) const {
    // Needs FCS held by the caller, as GetFromUID and Add do.
    for (TGateModuleItemConnection* itemConn : FConnections)
        if (itemConn->ConnUID() == aConnUID)
            return itemConn;
    return nullptr;
}

TGateModuleItemConnection* TGateBaseModuleItem::GetFromUID(uint32_t aConnUID) const {
    std::lock_guard lock(FCS);
    return FindUID(aConnUID);
}

TGateModuleItemConnection* TGateBaseModuleItem::AddTyped(TGatewayObjectConnection* aConn,
                                                         TGateModuleItemConnectionType aType) {
    uint32_t uid = GatewayConnectionUID(aConn);
    TGateModuleItemConnection* itemConn = GetFromUID(uid);
    if (!itemConn) {
        itemConn = new TGateModuleItemConnection(this, aConn, uid, aType);
        Link(itemConn);
    }
    // A host always replaces the current host; both takes the role only when there is none; a
    // listener never does. Example: AddConnection(A), AddConnection(B), AddHost(C) leaves C as
    // host. A reused connection keeps its stored type.
    if (aType == modItemConnTyp_Host || (aType == modItemConnTyp_Both && !FHostConnection))
        FHostConnection = itemConn;
    return itemConn;
}

TGateModuleItemConnection* TGateBaseModuleItem::AddConnection(TGatewayObjectConnection* aConn) {
    return AddTyped(aConn, modItemConnTyp_Both);
}

TGateModuleItemConnection* TGateBaseModuleItem::AddHost(TGatewayObjectConnection* aConn) {
    return AddTyped(aConn, modItemConnTyp_Host);
}

TGateModuleItemConnection* TGateBaseModuleItem::AddListener(TGatewayObjectConnection* aConn) {
    return AddTyped(aConn, modItemConnTyp_Listener);
}

TGateModuleItemConnection* TGateBaseModuleItem::Add(const TRtcRecord& aRec) {
    // A stand-alone connection with no item, so loading the record links nothing; TdvOwned frees
    // it when this returns, after Add has copied it.
    TdvOwned<TGateModuleItemConnection> received(
        new TGateModuleItemConnection(nullptr, nullptr, 0, modItemConnTyp_Both));
    received->LoadFromRecord(aRec);
    return Add(received.get());
}

TGateModuleItemConnection* TGateBaseModuleItem::Add(TGateModuleItemConnection* aItemConn) {
    if (!aItemConn)
        return nullptr;
    if (TGateModuleItemConnection* existing = GetFromUID(aItemConn->ConnUID())) {
        // Passing a connection that is already the stored one returns it untouched.
        if (existing != aItemConn)
            existing->SetAsCode(aItemConn->AsCode());
        return existing;
    }
    // The copy gets no directory connection; Conn() looks it up later by UID through the manager.
    auto* copy = new TGateModuleItemConnection(this, nullptr, aItemConn->ConnUID(), aItemConn->ConnType());
    // The code form overwrites every field, including the type given to the constructor.
    copy->SetAsCode(aItemConn->AsCode());
    Link(copy);
    return copy;
}

void TGateBaseModuleItem::Link(TGateModuleItemConnection* aItemConn) {
    aItemConn->FModuleItem = this;
    // Module id 0 is stored for items without a module.
    aItemConn->FModuleID = FModule ? FModule->ModuleID() : 0;
    aItemConn->FModuleItemID = FModuleItemID;
    {
        std::lock_guard lock(FCS);
        FConnections.push_back(aItemConn);
        // FLinked is set under FCS together with the list entry, so Remove and Destroy see both or
        // neither.
        aItemConn->FLinked = true;
    }
    uint32_t own = OwnConnectionUID();
    // UID 0 never matches, so connections of null gateway connections are never the item's own.
    if (own != 0 && aItemConn->ConnUID() == own)
        FMyConnection = aItemConn;
    // Both events run after FCS is released, so handlers may query the item.
    RaiseItemConnection(aItemConn, gateObjAct_Add);
    ConnectionChanged(aItemConn, gateObjAct_Add);
}

void TGateBaseModuleItem::Unlink(TGateModuleItemConnection* aItemConn) {
    {
        std::lock_guard lock(FCS);
        EraseOne(FConnections, aItemConn);
        // Cleared so the connection's Destroy will not call Unlink again.
        aItemConn->FLinked = false;
    }
    // Both role pointers are reset so they do not keep an entry that has left the list.
    if (FMyConnection == aItemConn)
        FMyConnection = nullptr;
    if (FHostConnection == aItemConn)
        FHostConnection = nullptr;
    RaiseItemConnection(aItemConn, gateObjAct_Remove);
    ConnectionChanged(aItemConn, gateObjAct_Remove);
}

void TGateBaseModuleItem::RaiseItemConnection(TGateModuleItemConnection* aItemConn,
                                              TGatewayObjectAction aAction) {
    if (!OnItemConnection)
        return;
    try {
        // Swallowing the exception keeps Link, Unlink and Start running when a handler fails.
        OnItemConnection(this, aItemConn, aAction);
    } catch (...) {
    }
}

void TGateBaseModuleItem::Remove(TGateModuleItemConnection* aItemConn) {
    // Connections of another item or already unlinked are ignored, so a pointer is not freed twice
    // through this path.
    if (aItemConn && aItemConn->FModuleItem == this && aItemConn->FLinked)
        aItemConn->Free(); // leaves the item on its way out
}

void TGateBaseModuleItem::RemoveAll() {
    for (;;) {
        TGateModuleItemConnection* itemConn;
        {
            std::lock_guard lock(FCS);
            if (FConnections.empty())
                return;
            // Same loop as TGateBaseModule::Clear: the back entry is freed without FCS held
            // because its Destroy calls Unlink, which locks FCS.
            itemConn = FConnections.back();
        }
        try {
            itemConn->Free();
        } catch (...) {
        }
        std::lock_guard lock(FCS);
        // Pops only if the failed connection is still at the back, so the loop always advances.
        if (!FConnections.empty() && FConnections.back() == itemConn)
            FConnections.pop_back();
    }
}

bool TGateBaseModuleItem::fromRtcRecord(const TRtcRecord& aRec) {
    if (aRec.Find("n")) {
        // The name sets the id from its CRC; an "i" read next overrides it, so a record with both
        // keeps "i".
        FModuleItemName = aRec.asString("n");
        FModuleItemID = ModuleItemNameCrc16(FModuleItemName);
    }
    if (aRec.Find("i"))
        FModuleItemID = aRec.asCardinal("i");
    if (const TRtcArray* connections = aRec.asArray("c"))
        for (size_t i = 0; i < connections->Count(); ++i)
            if (const TRtcRecord* rec = connections->asRecord(i))
                Add(*rec);
    // Always true, even when no key was found.
    return true;
}

void TGateBaseModuleItem::toRtcRecord(TRtcRecord& aRec) {
    aRec.setCardinal("i", FModuleItemID);
    aRec.setString("n", FModuleItemName);
    TRtcArray& connections = aRec.NewArray("c");
    // FCS is held for the whole write, so handlers reached from a connection's toRtcRecord must
    // not lock this item.
    std::lock_guard lock(FCS);
    for (TGateModuleItemConnection* itemConn : FConnections) {
        TRtcRecord& rec = connections.Add().NewRecord();
        rec.setAutoCreate(true);
        itemConn->toRtcRecord(rec);
    }
}

// ---- TGateModuleItemConnection ----------------------------------------------------------------------

TGateModuleItemConnection::TGateModuleItemConnection(TGateBaseModuleItem* aModuleItem,
                                                     TGatewayObjectConnection* aConn, uint32_t aConnUID,
                                                     TGateModuleItemConnectionType aConnType)
    : TdvBaseClass(nullptr), FModuleItem(aModuleItem), FConn(aConn), FConnType(aConnType),
      FConnUID(aConnUID) {
    // Only the item id is set here; the connection is not in the item's list until Link runs.
    if (aModuleItem)
        FModuleItemID = aModuleItem->ModuleItemID();
}

void TGateModuleItemConnection::Destroy() {
    FDestroying = true;
    // Stand-alone or already unlinked connections skip Unlink, so no remove event is raised for
    // them.
    if (FLinked && FModuleItem)
        FModuleItem->Unlink(this);
    TdvBaseClass::Destroy();
}

TGatewayObjectConnection* TGateModuleItemConnection::Conn() {
    // The weak reference returns nullptr once the directory connection is gone, which triggers a
    // fresh lookup.
    if (TGatewayObjectConnection* conn = FConn.Get())
        return conn;
    TGateBaseModuleManager* manager = FModuleItem ? FModuleItem->Manager() : nullptr;
    TGatewayObjectConnection* found = nullptr;
    // UID 0 is never looked up; a failed lookup leaves the reference empty and is retried on the
    // next call.
    if (manager && FConnUID != 0 && manager->FindGatewayConnection(found, FConnUID))
        FConn = found;
    return FConn.Get();
}

template <class T>
void TGateModuleItemConnection::Change(T& aField, T aValue, TGatewayObjectAction aAction) {
    // An equal value returns without marking the object changed or calling Changed.
    if (aField == aValue)
        return;
    aField = aValue;
    SetIsChanged(true);
    Changed(aAction);
}

void TGateModuleItemConnection::SetConnType(TGateModuleItemConnectionType aValue) {
    Change(FConnType, aValue, gateObjAct_Change);
}

void TGateModuleItemConnection::SetPaused(bool aValue) {
    Change(FPaused, aValue, gateObjAct_Status);
}

void TGateModuleItemConnection::SetStatus(TGateConnectionStatus aValue) {
    Change(FStatus, aValue, gateObjAct_Status);
}

void TGateModuleItemConnection::SetUIStatus(TGateModuleItemConnectionUIStatus aValue) {
    Change(FUIStatus, aValue, gateObjAct_Status);
}

std::string TGateModuleItemConnection::ObjImageName() const {
    // Every status other than online, connecting included, shows the disconnected image.
    return GlobalImageName(FStatus == gcs_Online ? "connected" : "disconnected");
}

bool TGateModuleItemConnection::fromRtcRecord(const TRtcRecord& aRec) {
    if (aRec.Find("t")) {
        int32_t type = aRec.asInteger("t");
        // Only Host to Both, that is 0 to 2, are accepted; for example 3 or -1 leaves the type
        // unchanged.
        if (type >= modItemConnTyp_Host && type <= modItemConnTyp_Both)
            SetConnType(static_cast<TGateModuleItemConnectionType>(type));
    }
    if (aRec.Find("c")) {
        uint32_t uid = aRec.asCardinal("c");
        if (uid != FConnUID) {
            // A new UID drops the cached directory connection so Conn() looks up the new one; this
            // path marks the object changed without calling Changed.
            FConn = {};
            FConnUID = uid;
            SetIsChanged(true);
        }
    }
    if (aRec.Find("p"))
        SetPaused(aRec.asBoolean("p"));
    if (aRec.Find("s")) {
        uint32_t status = aRec.asCardinal("s");
        // Values above gcs_Destroying are ignored, and so are UI values above modItemConnUI_Closed
        // below.
        if (status <= gcs_Destroying)
            SetStatus(static_cast<TGateConnectionStatus>(status));
    }
    if (aRec.Find("u")) {
        uint32_t ui = aRec.asCardinal("u");
        if (ui <= modItemConnUI_Closed)
            SetUIStatus(static_cast<TGateModuleItemConnectionUIStatus>(ui));
    }
    return true;
}

void TGateModuleItemConnection::toRtcRecord(TRtcRecord& aRec) {
    // All five keys are written every time, so a reader's fromRtcRecord always replaces every
    // field.
    aRec.setInteger("t", FConnType);
    aRec.setCardinal("c", FConnUID);
    aRec.setBoolean("p", FPaused);
    aRec.setCardinal("s", FStatus);
    aRec.setCardinal("u", FUIStatus);
}

// ---- TGateBase_ModuleGUIRequest ---------------------------------------------------------------------

TGateBase_ModuleGUIRequest::TGateBase_ModuleGUIRequest(TdvAbsClass* aOwner) : TdvBaseClass(aOwner) {
    // Both records create missing keys when written to, and ReadCodeText and SetResponseCodeEx
    // restore this after replacing them.
    FData.setAutoCreate(true);
    FResponseData.setAutoCreate(true);
}

void TGateBase_ModuleGUIRequest::SetTarget(TGatewayBaseObject* aValue) {
    FTarget = aValue;
    // The name and id are kept apart from the weak reference so the record can still name the
    // target after the object is gone.
    FTargetClassName = aValue ? aValue->ClassName() : std::string();
    FTargetId = aValue ? aValue->ObjId() : 0;
}

void TGateBase_ModuleGUIRequest::SetResponseCodeEx(std::span<const uint8_t> aCode) {
    try {
        // The bytes are used as they are, one char per byte, without any text conversion.
        FResponseData =
            TRtcRecord::FromCode(std::string_view(reinterpret_cast<const char*>(aCode.data()), aCode.size()));
    } catch (const ERtcCodeError&) {
        FResponseData = TRtcRecord();
    }
    FResponseData.setAutoCreate(true);
}

bool TGateBase_ModuleGUIRequest::fromRtcRecord(const TRtcRecord& aRec) {
    if (aRec.Find("ig"))
        FIdGateway = aRec.asCardinal("ig");
    if (aRec.Find("i"))
        FId = aRec.asCardinal("i");
    if (aRec.Find("m"))
        FModuleId = aRec.asCardinal("m");
    if (aRec.Find("mi"))
        FModuleItemId = aRec.asCardinal("mi");
    if (aRec.Find("g"))
        FInternalRequest = aRec.asBoolean("g");
    if (aRec.Find("n"))
        FRequestName = aRec.asString("n");
    if (aRec.Find("tc") || aRec.Find("ti")) {
        // Either key resets the live target; the stored name and id then come only from the
        // record.
        FTarget = {};
        FTargetClassName = aRec.asString("tc");
        FTargetId = aRec.asCardinal("ti");
    }
    if (aRec.Find("c"))
        FCmd = static_cast<uint16_t>(aRec.asInteger("c"));
    if (aRec.Find("d"))
        ReadCodeText(aRec, "d", FData);
    if (aRec.Find("e"))
        FErrorCode = static_cast<int32_t>(aRec.asCardinal("e"));
    if (aRec.Find("r"))
        ReadCodeText(aRec, "r", FResponseData);
    return true;
}

void TGateBase_ModuleGUIRequest::toRtcRecord(TRtcRecord& aRec) {
    if (FIdGateway != 0)
        aRec.setCardinal("ig", FIdGateway);
    aRec.setCardinal("i", FId);
    aRec.setCardinal("m", FModuleId);
    aRec.setCardinal("mi", FModuleItemId);
    aRec.setBoolean("g", FInternalRequest);
    aRec.setString("n", FRequestName);
    // A live target wins over the stored name and id, which can be stale after SetTarget was
    // called with an object that has since changed.
    if (TGatewayBaseObject* target = FTarget.Get()) {
        aRec.setString("tc", target->ClassName());
        aRec.setCardinal("ti", target->ObjId());
    } else {
        aRec.setString("tc", FTargetClassName);
        aRec.setCardinal("ti", FTargetId);
    }
    aRec.setInteger("c", FCmd);
    // ErrorCode and ResponseData are not written; only fromRtcRecord reads "e" and "r".
    SetCodeText(aRec, "d", FData);
}
