/*
 * Keeps the license data in five lists (users, customers, customer-user links, servers and
 * server-user links), each backed by a TdvLicenseStore that holds its items in order together with
 * indices by record id, text key and id pair. Incoming records are merged into an existing item
 * found by its natural key (e-mail, customer or server code, or id pair) instead of replacing it,
 * and a full read removes every item the incoming array did not name. Additions, changes and
 * removals go through TdvLicense::Event, which hands them to each registered TdvLicenseHandler
 * bound to that license. ProcessSignIn gathers the records related to a signing user or server
 * into one reply record.
 */
#include "dvGateLicense.h"

#include "Install/dvUtils.h"
#include "dvCallGuards.h"
#include "dvGateConnection.h"

#include <type_traits>
#include <unordered_set>
#include <utility>

// ---- Handler registry ----

struct TdvLicenseHandlerSlot {
    // Set to its handler at construction and to null in the handler's destructor; slots are
    // shared, so a dispatch walking an older copy of the registry reads null instead of a freed
    // handler.
    std::atomic<TdvLicenseHandler*> Handler;
};

namespace {

using TSlots = std::vector<std::shared_ptr<TdvLicenseHandlerSlot>>;

// Every handler of the process, in creation order.
struct THandlerRegistry {
    // Held only while the slot list is copied or changed, never while handlers run.
    std::mutex Lock;
    TSlots Slots;
};

// A function-local static, built on first use.
THandlerRegistry& Registry() {
    static THandlerRegistry registry;
    return registry;
}

// Returns a copy, so handlers may be created or destroyed during a dispatch without changing the
// vector being walked.
TSlots RegisteredSlots() {
    THandlerRegistry& registry = Registry();
    std::lock_guard lock(registry.Lock);
    return registry.Slots;
}

// A null value counts as absent, so readers keep the current field instead of overwriting it.
bool Present(const TRtcRecord& aRec, std::string_view aKey) {
    const TRtcValue* value = aRec.Find(aKey);
    return value && !value->isNull();
}

// The array a list reads: none when the key is missing, null or not an array.
const TRtcArray* ListArray(const TRtcRecord& aRec, std::string_view aKey) {
    const TRtcValue* value = aRec.Find(aKey);
    return value && !value->isNull() ? value->asArray() : nullptr;
}

template <class T>
std::vector<TdvWeakRef<T>> WeakRefs(const std::vector<T*>& aItems) {
    // Callers check Get() before each use, because an item may be freed between collecting the
    // pointers and visiting them.
    return std::vector<TdvWeakRef<T>>(aItems.begin(), aItems.end());
}

// One record per item under aKey; nothing for no items.
template <class T>
void WriteItems(TRtcRecord& aRec, std::string_view aKey, const std::vector<T*>& aItems) {
    if (aItems.empty())
        return;
    // An array already under aKey is extended, so each new record goes at index Count().
    TRtcArray* items = aRec.asArray(aKey);
    if (!items)
        items = &aRec.NewArray(aKey);
    for (T* item : aItems)
        item->toRtcRecord(items->NewRecord(items->Count()));
}

TRtcRecord RecordOfBytes(std::span<const uint8_t> aBytes) {
    // The bytes become characters one for one; FromCode may raise on bad input, which AddFromBytes
    // catches.
    return TRtcRecord::FromCode(std::string(aBytes.begin(), aBytes.end()));
}

// A record filled from an incoming record, thrown away after the merge.
template <class T>
TdvOwned<T> ReadTemporary(const TRtcRecord& aRec) {
    // Never linked into a store, so it is in no index, and TdvOwned frees it when the merge
    // returns.
    TdvOwned<T> temporary = dvNew<T>();
    temporary->fromRtcRecord(aRec);
    return temporary;
}

uint16_t PortOf(int32_t aValue) {
    // Keeps only the low 16 bits: 70000 becomes 4464 and -1 becomes 65535.
    return static_cast<uint16_t>(aValue);
}

} // namespace

// ---- TdvBaseLicenseObject ----

TdvBaseLicenseObject::TdvBaseLicenseObject() : TdvBaseClass(nullptr) {}

void TdvBaseLicenseObject::Destroy() {
    // Freed while still in a list: it leaves the list as a removal would. The object goes in any
    // case, so a handler's error stops nothing here.
    if (FOwner) {
        try {
            LeaveList();
        } catch (...) {
        }
    }
    FOwner = nullptr;
    FLiveness.End();
    TdvBaseClass::Destroy();
}

// Only the record id here; subclasses add a text key or an id pair. An id of 0 is not indexed.
TdvLicenseKeys TdvBaseLicenseObject::IndexKeys() const {
    TdvLicenseKeys keys;
    keys.Id = RecInfo().Id();
    return keys;
}

// Fires only on a real transition, so repeated calls with the same value raise no event.
void TdvBaseLicenseObject::SetOnline(bool aValue) {
    if (aValue == FOnline)
        return;
    FOnline = aValue;
    if (aValue)
        DoConnected();
    else
        DoDisconnected();
}

void TdvBaseLicenseObject::DoChanged() {
    TdvBaseClass::DoChanged();
    if (OnChange)
        OnChange(this);
}

void TdvBaseLicenseObject::DoConnected() {
    dvCallQuietly(OnConnected, this);
}

void TdvBaseLicenseObject::DoDisconnected() {
    dvCallQuietly(OnDisconnected, this);
}

// Connections whose weak reference has gone are skipped here but pruned only by AddConnection and
// RemoveConnection.
std::vector<TGatewayObjectConnection*> TdvBaseLicenseObject::Connections() const {
    std::vector<TGatewayObjectConnection*> connections;
    for (const auto& conn : FConnections)
        if (TGatewayObjectConnection* alive = conn.Get())
            connections.push_back(alive);
    return connections;
}

void TdvBaseLicenseObject::AddConnection(TGatewayObjectConnection* aConn) {
    if (!aConn)
        return;
    // Dead references go first, so the online state below reflects only live connections; a
    // connection already held is not added twice.
    std::erase_if(FConnections, [](const auto& aRef) { return !aRef.Get(); });
    if (std::none_of(FConnections.begin(), FConnections.end(),
                     [aConn](const auto& aRef) { return aRef.Get() == aConn; }))
        FConnections.emplace_back(aConn);
    SetOnline(!FConnections.empty());
}

void TdvBaseLicenseObject::RemoveConnection(TGatewayObjectConnection* aConn) {
    // Removes aConn and every dead reference; the object goes offline when the last live
    // connection leaves.
    std::erase_if(FConnections, [aConn](const auto& aRef) { return !aRef.Get() || aRef.Get() == aConn; });
    SetOnline(!FConnections.empty());
}

// ---- TdvLicenseUser ----

TdvLicenseUser::TdvLicenseUser() : FInfo(dvNew<TGatewayObjectUser>(this)) {}

// Walks the server-user links indexed by this user's id; the check keeps only links whose user
// lookup gives back this object and whose server resolves.
std::vector<TdvLicenseServer*> TdvLicenseUser::Servers() const {
    std::vector<TdvLicenseServer*> servers;
    if (!Owner())
        return servers;
    for (TdvLicenseServerUser* link : Owner()->ServerUsers()->LinksOfUser(RecInfo().Id()))
        if (TdvLicenseServer* server = link->Server(); server && link->User() == this)
            servers.push_back(server);
    return servers;
}

// The "lr" record is optional; every other field is read by FInfo, whose result is returned.
bool TdvLicenseUser::fromRtcRecord(const TRtcRecord& aRec) {
    if (Present(aRec, "lr"))
        RecInfo().fromRtcRecord(*aRec.asRecord("lr"));
    return FInfo->fromRtcRecord(aRec);
}

void TdvLicenseUser::toRtcRecord(TRtcRecord& aRec) {
    RecInfo().toRtcRecord(aRec.NewRecord("lr"));
    FInfo->toRtcRecord(aRec);
    // Written after FInfo, so these two keys are null whatever FInfo put there, and Present treats
    // them as absent on reading.
    aRec.setNull("a");
    aRec.setNull("ut");
}

// FInfo keeps its own changed flag, so it is cleared along with the user's.
void TdvLicenseUser::DoChangesReset() {
    TdvBaseLicenseObject::DoChangesReset();
    if (FInfo)
        FInfo->SetIsChanged(false);
}

TdvLicenseKeys TdvLicenseUser::IndexKeys() const {
    TdvLicenseKeys keys = TdvBaseLicenseObject::IndexKeys();
    // Indexed by the e-mail exactly as FInfo returns it; no text key when FInfo is missing.
    keys.Text = FInfo ? FInfo->EMail() : std::string();
    return keys;
}

// Needs an owner; Destroy calls it only when FOwner is set.
void TdvLicenseUser::LeaveList() {
    Owner()->Users()->Remove(this);
}

// Nothing when unowned; Reindex itself returns early when the keys have not moved.
void TdvLicenseUser::KeysChanged() {
    if (Owner())
        Owner()->Users()->Reindex(this);
}

// ---- TdvLicenseCustomer ----

template <class T>
void TdvLicenseCustomer::Store(T& aField, const T& aValue) {
    // Assigns and flags a change only when the value differs, so setting the same value raises
    // nothing.
    if (aField == aValue)
        return;
    aField = aValue;
    SetIsChanged(true);
}

void TdvLicenseCustomer::SetIdParent(uint32_t aValue) {
    Store(FIdParent, aValue);
}

void TdvLicenseCustomer::SetIdReseller(uint32_t aValue) {
    Store(FIdReseller, aValue);
}

void TdvLicenseCustomer::SetActive(bool aValue) {
    Store(FActive, aValue);
}

void TdvLicenseCustomer::SetCustomerCode(const std::string& aValue) {
    // Stored in normalized form, then reindexed so lookups by code find the new value.
    Store(FCustomerCode, NormalizeCode(aValue));
    KeysChanged();
}

void TdvLicenseCustomer::SetCustomerType(TdvLicenseCustomerType aValue) {
    Store(FCustomerType, aValue);
}

void TdvLicenseCustomer::SetShortTitle(const std::string& aValue) {
    Store(FShortTitle, aValue);
}

void TdvLicenseCustomer::SetTitle(const std::string& aValue) {
    Store(FTitle, aValue);
}

void TdvLicenseCustomer::SetTaxOffice(const std::string& aValue) {
    Store(FTaxOffice, aValue);
}

void TdvLicenseCustomer::SetTaxNumber(const std::string& aValue) {
    Store(FTaxNumber, aValue);
}

void TdvLicenseCustomer::SetAddress(const std::string& aValue) {
    Store(FAddress, aValue);
}

void TdvLicenseCustomer::SetAddrTown(const std::string& aValue) {
    Store(FAddrTown, aValue);
}

void TdvLicenseCustomer::SetAddrProvince(const std::string& aValue) {
    Store(FAddrProvince, aValue);
}

void TdvLicenseCustomer::SetAddrCountry(const std::string& aValue) {
    Store(FAddrCountry, aValue);
}

void TdvLicenseCustomer::SetDefaultAddrId(uint32_t aValue) {
    Store(FDefaultAddrId, aValue);
}

void TdvLicenseCustomer::SetDefaultTaxId(uint32_t aValue) {
    Store(FDefaultTaxId, aValue);
}

// Every present field goes through its setter, so only differing values mark the customer changed
// and a new code reindexes it. Absent or null keys leave their fields as they are; the result is
// always true.
bool TdvLicenseCustomer::fromRtcRecord(const TRtcRecord& aRec) {
    if (Present(aRec, "lr"))
        RecInfo().fromRtcRecord(*aRec.asRecord("lr"));
    if (Present(aRec, "p"))
        SetIdParent(aRec.asCardinal("p"));
    if (Present(aRec, "r"))
        SetIdReseller(aRec.asCardinal("r"));
    if (Present(aRec, "a")) {
        SetActive(aRec.asBoolean("a"));
        SetAddress(aRec.asText("a"));
    }
    if (Present(aRec, "c"))
        SetCustomerCode(aRec.asWideString("c"));
    if (Present(aRec, "ct"))
        SetCustomerType(static_cast<TdvLicenseCustomerType>(aRec.asInteger("ct")));
    if (Present(aRec, "st"))
        SetShortTitle(aRec.asWideString("st"));
    if (Present(aRec, "t"))
        SetTitle(aRec.asWideString("t"));
    if (Present(aRec, "to"))
        SetTaxOffice(aRec.asWideString("to"));
    if (Present(aRec, "tn"))
        SetTaxNumber(aRec.asWideString("tn"));
    if (Present(aRec, "at"))
        SetAddrTown(aRec.asWideString("at"));
    if (Present(aRec, "ap"))
        SetAddrProvince(aRec.asWideString("ap"));
    if (Present(aRec, "ac"))
        SetAddrCountry(aRec.asWideString("ac"));
    if (Present(aRec, "da"))
        SetDefaultAddrId(aRec.asCardinal("da"));
    if (Present(aRec, "dt"))
        SetDefaultTaxId(aRec.asCardinal("dt"));
    return true;
}

void TdvLicenseCustomer::toRtcRecord(TRtcRecord& aRec) {
    RecInfo().toRtcRecord(aRec.NewRecord("lr"));
    aRec.setCardinal("p", FIdParent);
    aRec.setCardinal("r", FIdReseller);
    aRec.setBoolean("a", FActive);
    aRec.setWideString("c", FCustomerCode);
    aRec.setInteger("ct", FCustomerType);
    aRec.setWideString("st", FShortTitle);
    aRec.setWideString("t", FTitle);
    aRec.setWideString("to", FTaxOffice);
    aRec.setWideString("tn", FTaxNumber);
    // The same key again: the address replaces the active flag (see the class comment).
    aRec.setWideString("a", FAddress);
    aRec.setWideString("at", FAddrTown);
    aRec.setWideString("ap", FAddrProvince);
    aRec.setWideString("ac", FAddrCountry);
    aRec.setCardinal("da", FDefaultAddrId);
    aRec.setCardinal("dt", FDefaultTaxId);
}

TdvLicenseKeys TdvLicenseCustomer::IndexKeys() const {
    TdvLicenseKeys keys = TdvBaseLicenseObject::IndexKeys();
    keys.Text = FCustomerCode;
    return keys;
}

void TdvLicenseCustomer::LeaveList() {
    Owner()->Customers()->Remove(this);
}

void TdvLicenseCustomer::KeysChanged() {
    if (Owner())
        Owner()->Customers()->Reindex(this);
}

// ---- TdvLicenseCustomerUser ----

TdvLicenseCustomer* TdvLicenseCustomerUser::Customer() const {
    // Resolved by id on every call; none when unowned or when the id is 0.
    return Owner() ? Owner()->Customers()->FindFromRecordId(FIdCustomer) : nullptr;
}

TdvLicenseUser* TdvLicenseCustomerUser::User() const {
    return Owner() ? Owner()->Users()->FindFromRecordId(FIdUser) : nullptr;
}

// Reindexed before being flagged, so the pair index already holds the new ids when the change is
// reported.
void TdvLicenseCustomerUser::SetIdCustomer(uint32_t aValue) {
    if (aValue == FIdCustomer)
        return;
    FIdCustomer = aValue;
    KeysChanged();
    SetIsChanged(true);
}

void TdvLicenseCustomerUser::SetIdUser(uint32_t aValue) {
    if (aValue == FIdUser)
        return;
    FIdUser = aValue;
    KeysChanged();
    SetIsChanged(true);
}

void TdvLicenseCustomerUser::SetActive(bool aValue) {
    if (aValue == FActive)
        return;
    FActive = aValue;
    SetIsChanged(true);
}

void TdvLicenseCustomerUser::SetUserType(TdvUserType aValue) {
    if (aValue == FUserType)
        return;
    FUserType = aValue;
    SetIsChanged(true);
}

void TdvLicenseCustomerUser::PassUserType() {
    // Copies this link's user type onto its user's info; nothing when the user id resolves to no
    // user.
    TdvLicenseUser* user = User();
    if (!user)
        return;
    // In a bracket of the user, so that the change is reported once, not once per level.
    user->UpdateBegin();
    dvRunThenAlways([&] { user->Info()->SetUserType(FUserType); }, [&] { user->UpdateEnd(); });
}

bool TdvLicenseCustomerUser::fromRtcRecord(const TRtcRecord& aRec) {
    if (Present(aRec, "lr"))
        RecInfo().fromRtcRecord(*aRec.asRecord("lr"));
    if (Present(aRec, "c"))
        SetIdCustomer(aRec.asCardinal("c"));
    if (Present(aRec, "u"))
        SetIdUser(aRec.asCardinal("u"));
    if (Present(aRec, "a"))
        SetActive(aRec.asBoolean("a"));
    if (Present(aRec, "t"))
        SetUserType(static_cast<TdvUserType>(aRec.asInteger("t")));
    // Run on every read, so the user's type follows the link's even when the read changed nothing.
    PassUserType();
    return true;
}

void TdvLicenseCustomerUser::toRtcRecord(TRtcRecord& aRec) {
    RecInfo().toRtcRecord(aRec.NewRecord("lr"));
    aRec.setCardinal("c", FIdCustomer);
    aRec.setCardinal("u", FIdUser);
    aRec.setBoolean("a", FActive);
    aRec.setInteger("t", FUserType);
}

TdvLicenseKeys TdvLicenseCustomerUser::IndexKeys() const {
    TdvLicenseKeys keys = TdvBaseLicenseObject::IndexKeys();
    // The customer id fills the owner half of the pair, so LinksOfCustomer and LinksOfUser find
    // the link.
    keys.Pair = {FIdCustomer, FIdUser};
    return keys;
}

void TdvLicenseCustomerUser::LeaveList() {
    Owner()->CustomerUsers()->Remove(this);
}

void TdvLicenseCustomerUser::KeysChanged() {
    if (Owner())
        Owner()->CustomerUsers()->Reindex(this);
}

// ---- TdvLicenseServer ----

TdvLicenseServer::TdvLicenseServer() : FIP_Local(dvNew<TkzNetworkIPList>(nullptr)) {
    // Baseline text of the empty list, against which IPListChanged compares.
    FIP_LocalCode = FIP_Local->AsCode();
    FIP_Local->OnChange = [this](TdvBaseObject*) { IPListChanged(); };
}

void TdvLicenseServer::Destroy() {
    // Stops DoChangesReset from touching the list during the base destroy, and unhooks the list so
    // it calls back no more.
    FDestroying = true;
    FIP_Local->OnChange = nullptr;
    TdvBaseLicenseObject::Destroy();
}

void TdvLicenseServer::IPListChanged() {
    // The whole code text is compared, so a list event that leaves the content unchanged marks
    // nothing.
    std::string code = FIP_Local->AsCode();
    if (code == FIP_LocalCode)
        return;
    FIP_LocalCode = std::move(code);
    SetIsChanged(true);
}

void TdvLicenseServer::DoChangesReset() {
    TdvBaseLicenseObject::DoChangesReset();
    if (FIP_Local && !FDestroying)
        FIP_Local->ApplyChanges(false);
}

template <class T>
void TdvLicenseServer::Store(T& aField, const T& aValue) {
    if (aField == aValue)
        return;
    aField = aValue;
    SetIsChanged(true);
}

TdvLicenseCustomer* TdvLicenseServer::Customer() const {
    return Owner() ? Owner()->Customers()->FindFromRecordId(FIDCustomer) : nullptr;
}

std::vector<TdvLicenseUser*> TdvLicenseServer::Users() const {
    std::vector<TdvLicenseUser*> users;
    if (!Owner())
        return users;
    // Same walk as TdvLicenseUser::Servers, from the server side of the pair.
    for (TdvLicenseServerUser* link : Owner()->ServerUsers()->LinksOfServer(RecInfo().Id()))
        if (TdvLicenseUser* user = link->User(); user && link->Server() == this)
            users.push_back(user);
    return users;
}

void TdvLicenseServer::SetIDCustomer(uint32_t aValue) {
    Store(FIDCustomer, aValue);
}

void TdvLicenseServer::SetCaption(const std::string& aValue) {
    Store(FCaption, aValue);
}

void TdvLicenseServer::SetServerCode(const std::string& aValue) {
    // KeysChanged runs even for an equal value; Reindex then returns early because the keys match.
    Store(FServerCode, aValue);
    KeysChanged();
}

void TdvLicenseServer::SetKey(const std::string& aValue) {
    Store(FKey, aValue);
}

void TdvLicenseServer::SetPort(uint16_t aValue) {
    Store(FPort, aValue);
}

void TdvLicenseServer::SetPort2(uint16_t aValue) {
    Store(FPort2, aValue);
}

void TdvLicenseServer::SetVersion(const std::string& aValue) {
    Store(FVersion, aValue);
}

void TdvLicenseServer::SetDeviceName(const std::string& aValue) {
    Store(FDeviceName, aValue);
}

void TdvLicenseServer::SetDeviceOS(TDeviceOS aValue) {
    Store(FDeviceOS, aValue);
}

void TdvLicenseServer::SetDeviceOSType(TDeviceOSType aValue) {
    Store(FDeviceOSType, aValue);
}

void TdvLicenseServer::SetDeviceOSName(const std::string& aValue) {
    Store(FDeviceOSName, aValue);
}

void TdvLicenseServer::SetDeviceOSVer(const std::string& aValue) {
    Store(FDeviceOSVer, aValue);
}

void TdvLicenseServer::SetIP_MAC(const std::string& aValue) {
    Store(FIP_MAC, aValue);
}

void TdvLicenseServer::SetIPv4_Remote(const std::string& aValue) {
    Store(FIPv4_Remote, aValue);
}

void TdvLicenseServer::SetConnected_IP(const std::string& aValue) {
    Store(FConnected_IP, aValue);
}

void TdvLicenseServer::SetConnected_Port(uint16_t aValue) {
    Store(FConnected_Port, aValue);
}

// Fields are applied in order; an exception midway leaves the earlier ones set (see
// fromRtcRecord).
void TdvLicenseServer::ReadFields(const TRtcRecord& aRec) {
    if (Present(aRec, "lr"))
        RecInfo().fromRtcRecord(*aRec.asRecord("lr"));
    if (Present(aRec, "idc"))
        SetIDCustomer(static_cast<uint32_t>(aRec.asLargeInt("idc")));
    if (Present(aRec, "ca"))
        SetCaption(aRec.asWideString("ca"));
    if (Present(aRec, "c"))
        SetServerCode(aRec.asWideString("c"));
    if (Present(aRec, "k"))
        SetKey(aRec.asWideString("k"));
    if (Present(aRec, "p"))
        SetPort(PortOf(aRec.asInteger("p")));
    if (Present(aRec, "p2"))
        SetPort2(PortOf(aRec.asInteger("p2")));
    if (Present(aRec, "v"))
        SetVersion(aRec.asWideString("v"));
    if (Present(aRec, "dn"))
        SetDeviceName(aRec.asWideString("dn"));
    if (Present(aRec, "o"))
        SetDeviceOS(static_cast<TDeviceOS>(aRec.asInteger("o")));
    if (Present(aRec, "ot"))
        SetDeviceOSType(static_cast<TDeviceOSType>(aRec.asInteger("ot")));
    if (Present(aRec, "on"))
        SetDeviceOSName(aRec.asWideString("on"));
    if (Present(aRec, "ov"))
        SetDeviceOSVer(aRec.asWideString("ov"));
    if (Present(aRec, "im"))
        SetIP_MAC(aRec.asWideString("im"));
    if (Present(aRec, "ipl"))
        if (const TRtcRecord* ips = aRec.asRecord("ipl"))
            FIP_Local->FromRtcRecord(*ips);
    if (Present(aRec, "4r"))
        SetIPv4_Remote(aRec.asWideString("4r"));
    // An empty address or a port of 0 or less leaves the stored value, so a record without
    // connection data keeps the last one known.
    if (Present(aRec, "ipc") && !aRec.asWideString("ipc").empty())
        SetConnected_IP(aRec.asWideString("ipc"));
    if (Present(aRec, "ipp") && aRec.asInteger("ipp") > 0)
        SetConnected_Port(PortOf(aRec.asInteger("ipp")));
}

bool TdvLicenseServer::fromRtcRecord(const TRtcRecord& aRec) {
    // Any exception is swallowed and the result is always true.
    try {
        ReadFields(aRec);
    } catch (...) {
        // What was read before the failing value stays.
    }
    return true;
}

void TdvLicenseServer::toRtcRecord(TRtcRecord& aRec) {
    RecInfo().toRtcRecord(aRec.NewRecord("lr"));
    aRec.setLargeInt("idc", FIDCustomer);
    aRec.setWideString("ca", FCaption);
    aRec.setWideString("c", FServerCode);
    aRec.setWideString("k", FKey);
    aRec.setInteger("p", FPort);
    aRec.setInteger("p2", FPort2);
    aRec.setWideString("v", FVersion);
    aRec.setWideString("dn", FDeviceName);
    aRec.setInteger("o", FDeviceOS);
    aRec.setInteger("ot", FDeviceOSType);
    aRec.setWideString("on", FDeviceOSName);
    aRec.setWideString("ov", FDeviceOSVer);
    aRec.setWideString("im", FIP_MAC);
    FIP_Local->ToRtcRecord(aRec.NewRecord("ipl"));
    aRec.setWideString("4r", FIPv4_Remote);
    aRec.setWideString("ipc", FConnected_IP);
    aRec.setInteger("ipp", FConnected_Port);
}

TdvLicenseKeys TdvLicenseServer::IndexKeys() const {
    TdvLicenseKeys keys = TdvBaseLicenseObject::IndexKeys();
    // FServerCode keeps what was set, but the index holds the normalized form; Find normalizes its
    // argument too, so both forms meet.
    keys.Text = NormalizeCode(FServerCode);
    return keys;
}

void TdvLicenseServer::LeaveList() {
    Owner()->Servers()->Remove(this);
}

void TdvLicenseServer::KeysChanged() {
    if (Owner())
        Owner()->Servers()->Reindex(this);
}

// ---- TdvLicenseServerUser ----

TdvLicenseServer* TdvLicenseServerUser::Server() const {
    return Owner() ? Owner()->Servers()->FindFromRecordId(FIdServer) : nullptr;
}

TdvLicenseUser* TdvLicenseServerUser::User() const {
    return Owner() ? Owner()->Users()->FindFromRecordId(FIdUser) : nullptr;
}

void TdvLicenseServerUser::SetIdServer(uint32_t aValue) {
    if (aValue == FIdServer)
        return;
    FIdServer = aValue;
    KeysChanged();
    SetIsChanged(true);
}

void TdvLicenseServerUser::SetIdUser(uint32_t aValue) {
    if (aValue == FIdUser)
        return;
    FIdUser = aValue;
    KeysChanged();
    SetIsChanged(true);
}

void TdvLicenseServerUser::SetActive(bool aValue) {
    if (aValue == FActive)
        return;
    FActive = aValue;
    SetIsChanged(true);
}

void TdvLicenseServerUser::SetUserType(TdvUserType aValue) {
    if (aValue == FUserType)
        return;
    FUserType = aValue;
    SetIsChanged(true);
}

bool TdvLicenseServerUser::fromRtcRecord(const TRtcRecord& aRec) {
    if (Present(aRec, "lr"))
        RecInfo().fromRtcRecord(*aRec.asRecord("lr"));
    if (Present(aRec, "is"))
        SetIdServer(aRec.asCardinal("is"));
    if (Present(aRec, "iu"))
        SetIdUser(aRec.asCardinal("iu"));
    if (Present(aRec, "a"))
        SetActive(aRec.asBoolean("a"));
    if (Present(aRec, "ut"))
        SetUserType(static_cast<TdvUserType>(aRec.asInteger("ut")));
    return true;
}

void TdvLicenseServerUser::toRtcRecord(TRtcRecord& aRec) {
    RecInfo().toRtcRecord(aRec.NewRecord("lr"));
    aRec.setCardinal("is", FIdServer);
    aRec.setCardinal("iu", FIdUser);
    aRec.setBoolean("a", FActive);
    aRec.setInteger("ut", FUserType);
}

TdvLicenseKeys TdvLicenseServerUser::IndexKeys() const {
    TdvLicenseKeys keys = TdvBaseLicenseObject::IndexKeys();
    keys.Pair = {FIdServer, FIdUser};
    return keys;
}

void TdvLicenseServerUser::LeaveList() {
    Owner()->ServerUsers()->Remove(this);
}

void TdvLicenseServerUser::KeysChanged() {
    if (Owner())
        Owner()->ServerUsers()->Reindex(this);
}

// ---- TdvLicenseStore ----

template <class T>
int TdvLicenseStore<T>::Count() const {
    // Each accessor locks only for its own call, so a count or item may be stale by the time it is
    // used.
    std::lock_guard lock(FLock);
    return FItems.Count();
}

template <class T>
T* TdvLicenseStore<T>::Items(int aIndex) const {
    std::lock_guard lock(FLock);
    return FItems.Items(aIndex);
}

template <class T>
bool TdvLicenseStore<T>::Holds(const T* aItem) const {
    std::lock_guard lock(FLock);
    return FItems.Holds(aItem);
}

template <class T>
std::vector<T*> TdvLicenseStore<T>::Snapshot() const {
    std::lock_guard lock(FLock);
    return FItems.Snapshot();
}

template <class T>
T* TdvLicenseStore<T>::FirstById(uint32_t aId) const {
    // Ids of 0 are never indexed, so the lookup is skipped without locking.
    if (aId == 0)
        return nullptr;
    std::lock_guard lock(FLock);
    return FById.First(aId);
}

template <class T>
T* TdvLicenseStore<T>::FirstByText(const std::string& aText) const {
    if (aText.empty())
        return nullptr;
    std::lock_guard lock(FLock);
    return FByText.First(aText);
}

template <class T>
T* TdvLicenseStore<T>::FirstByPair(const TdvIdPair& aPair) const {
    // A pair with either id 0 is never added to this index (see Index), so it is not looked up.
    if (aPair.Owner == 0 || aPair.User == 0)
        return nullptr;
    std::lock_guard lock(FLock);
    return FByPair.First(aPair);
}

template <class T>
std::vector<T*> TdvLicenseStore<T>::AllByText(const std::string& aText) const {
    std::lock_guard lock(FLock);
    return FByText.All(aText);
}

template <class T>
std::vector<T*> TdvLicenseStore<T>::AllByOwner(uint32_t aOwnerId) const {
    std::lock_guard lock(FLock);
    return FByOwner.All(aOwnerId);
}

template <class T>
std::vector<T*> TdvLicenseStore<T>::AllByUser(uint32_t aUserId) const {
    std::lock_guard lock(FLock);
    return FByUser.All(aUserId);
}

template <class T>
void TdvLicenseStore<T>::Index(T* aItem) {
    // Each key goes into its index only when set. The keys used are kept in FIndexedKeys, so when
    // a code changes from an old to a new value, Unindex still removes the entry under the old
    // one.
    const TdvLicenseKeys keys = aItem->IndexKeys();
    if (keys.Id)
        FById.Add(keys.Id, aItem);
    if (!keys.Text.empty())
        FByText.Add(keys.Text, aItem);
    if (keys.Pair.Owner && keys.Pair.User)
        FByPair.Add(keys.Pair, aItem);
    if (keys.Pair.Owner)
        FByOwner.Add(keys.Pair.Owner, aItem);
    if (keys.Pair.User)
        FByUser.Add(keys.Pair.User, aItem);
    aItem->FIndexedKeys = keys;
}

template <class T>
void TdvLicenseStore<T>::Unindex(T* aItem) {
    // Uses the keys recorded at indexing, not the item's current ones.
    const TdvLicenseKeys& keys = aItem->FIndexedKeys;
    FById.Remove(keys.Id, aItem);
    FByText.Remove(keys.Text, aItem);
    FByPair.Remove(keys.Pair, aItem);
    FByOwner.Remove(keys.Pair.Owner, aItem);
    FByUser.Remove(keys.Pair.User, aItem);
}

template <class T>
void TdvLicenseStore<T>::Link(T* aItem) {
    // The owner and the change hook are set before the item is appended. The hook reindexes the
    // item and reports leaChange; Remove clears it, so it never outlives the item's membership.
    aItem->FOwner = FOwner;
    aItem->OnChange = [this, aItem](TdvAbsClass*) {
        Reindex(aItem);
        if (FOwner)
            FOwner->Event(aItem, leaChange);
    };
    std::lock_guard lock(FLock);
    FItems.Append(aItem);
    Index(aItem);
}

template <class T>
void TdvLicenseStore<T>::Reindex(T* aItem) {
    std::lock_guard lock(FLock);
    // Nothing for an item not in this store (a temporary or one still being built) or whose keys
    // are unchanged.
    if (!FItems.Holds(aItem) || aItem->IndexKeys() == aItem->FIndexedKeys)
        return;
    Unindex(aItem);
    Index(aItem);
}

template <class T>
void TdvLicenseStore<T>::Remove(T* aItem) {
    {
        std::lock_guard lock(FLock);
        if (!FItems.Holds(aItem))
            return;
        // Out of the indices while its position is still the one they sort by.
        Unindex(aItem);
        FItems.Take(aItem);
    }
    // Cleared before the remove event, so changes made by its handlers do not reindex an item
    // already taken out.
    aItem->OnChange = nullptr;
    // The record keeps its owner through the event, so that its handlers can still follow its
    // links; then it is freed.
    dvRunThenAlways(
        [&] {
            if (FOwner)
                FOwner->Event(aItem, leaRemove);
        },
        [&] {
            aItem->FOwner = nullptr;
            // Skipped when the item is already being freed, as when the removal came from its own
            // Destroy through LeaveList.
            if (!aItem->Freeing())
                aItem->Free();
        });
}

template <class T>
void TdvLicenseStore<T>::Clear() {
    // Removes from the end and stops when Items yields none; on an empty store that is the call
    // with index -1.
    while (T* last = Items(Count() - 1))
        Remove(last);
}

template <class T>
template <class TMerge>
bool TdvLicenseStore<T>::Read(const TRtcArray* aArray, TMerge&& aMerge) {
    // No array means no read and no removal, so a record without this list leaves it untouched.
    if (!aArray)
        return false;
    // Each merged item is stamped with this round. With A, B and C held and an array naming A and
    // C, B keeps an older stamp and is removed below. A record that merges to none stamps nothing.
    const uint64_t round = ++FMergeRound;
    for (size_t i = 0; i < aArray->Count(); ++i) {
        if (const TRtcRecord* rec = aArray->asRecord(i))
            if (T* item = aMerge(*rec))
                item->FMergeStamp = round;
    }
    std::vector<T*> unnamed;
    for (T* item : Snapshot())
        if (item->FMergeStamp != round)
            unnamed.push_back(item);
    // Held weakly: the handlers of one removal may free other records.
    const std::vector<TdvWeakRef<T>> refs = WeakRefs(unnamed);
    // Removed from the last to the first.
    for (auto at = refs.rbegin(); at != refs.rend(); ++at)
        if (T* item = at->Get())
            Remove(item);
    return true;
}

template <class T>
void TdvLicenseStore<T>::Write(TRtcRecord& aRec, std::string_view aKey) const {
    std::lock_guard lock(FLock);
    // The lock is held through the whole serialization; an empty store writes no array.
    WriteItems(aRec, aKey, FItems.Snapshot());
}

// Explicit instantiations, so the template members defined here link from other files.
template class TdvLicenseStore<TdvLicenseUser>;
template class TdvLicenseStore<TdvLicenseCustomer>;
template class TdvLicenseStore<TdvLicenseCustomerUser>;
template class TdvLicenseStore<TdvLicenseServer>;
template class TdvLicenseStore<TdvLicenseServerUser>;

// Bytes in code form merged through aAdd; none for any error.
template <class TAdd>
auto AddFromBytes(std::span<const uint8_t> aBytes, TAdd&& aAdd) -> decltype(aAdd(TRtcRecord())) {
    // Any exception from decoding or merging gives none, so the byte form of Add never raises; the
    // record form passes errors on.
    try {
        return aAdd(RecordOfBytes(aBytes));
    } catch (...) {
        return nullptr;
    }
}

// ---- TdvLicenseUsers ----

TdvLicenseUsers::TdvLicenseUsers(TdvLicense* aOwner) : TdvBaseClass(nullptr), FStore(aOwner) {}

void TdvLicenseUsers::Destroy() {
    FDestroying = true;
    Clear();
    TdvBaseClass::Destroy();
}

bool TdvLicenseUsers::fromRtcRecord(const TRtcRecord& aRec) {
    // An array missing or null under "u" makes Read return false and leaves the users as they are.
    return FStore.Read(ListArray(aRec, "u"), [this](const TRtcRecord& aItem) { return Merge(aItem); });
}

void TdvLicenseUsers::toRtcRecord(TRtcRecord& aRec) {
    FStore.Write(aRec, "u");
}

TdvLicenseUser* TdvLicenseUsers::Add(const TRtcRecord& aRec) {
    return Merge(aRec);
}

TdvLicenseUser* TdvLicenseUsers::Add(std::span<const uint8_t> aCodeBytes) {
    return AddFromBytes(aCodeBytes, [this](const TRtcRecord& aRec) { return Merge(aRec); });
}

TdvLicenseUser* TdvLicenseUsers::Merge(const TRtcRecord& aRec) {
    const TdvOwned<TdvLicenseUser> incoming = ReadTemporary<TdvLicenseUser>(aRec);
    // Active and UserType travel as null, so an existing user keeps its own.
    const std::string code = incoming->AsCode();
    // Matched by e-mail first, then by record id. A match takes the whole incoming code and is
    // reindexed, since its e-mail or id may have changed.
    TdvLicenseUser* user = FindFromEMail(incoming->Info()->EMail());
    if (!user)
        user = FindFromRecordId(incoming->RecInfo().Id());
    if (user) {
        user->SetAsCode(code);
        FStore.Reindex(user);
        return user;
    }
    TdvOwned<TdvLicenseUser> added = dvNew<TdvLicenseUser>();
    added->SetAsCode(code);
    // A new user starts unchanged and is linked and announced with leaAdd only after all its
    // fields are set.
    added->SetIsChanged(false);
    // Ownership passes to the store with Link below.
    user = added.release();
    FStore.Link(user);
    if (FStore.Owner())
        FStore.Owner()->Event(user, leaAdd);
    return user;
}

TdvLicenseUser* TdvLicenseUsers::FindFromEMail(std::string_view aEMail) const {
    return FStore.FirstByText(NormalizeEMail(aEMail));
}

TdvLicenseUser* TdvLicenseUsers::FindFromRecordId(uint32_t aRecordId) const {
    return FStore.FirstById(aRecordId);
}

std::vector<TdvLicenseUser*> TdvLicenseUsers::AllWithEMail(std::string_view aEMail) const {
    return FStore.AllByText(LowerAscii(aEMail));
}

void TdvLicenseUsers::Remove(int aIndex) {
    Remove(Items(aIndex));
}

bool TdvLicenseUsers::Remove(std::string_view aEMail) {
    TdvLicenseUser* user = FindFromEMail(aEMail);
    Remove(user);
    return user != nullptr;
}

bool TdvLicenseUsers::RemoveFromRecID(uint32_t aRecordId) {
    TdvLicenseUser* user = FindFromRecordId(aRecordId);
    Remove(user);
    return user != nullptr;
}

void TdvLicenseUsers::Remove(TdvLicenseUser* aUser) {
    FStore.Remove(aUser);
}

void TdvLicenseUsers::Clear() {
    FStore.Clear();
}

// ---- TdvLicenseCustomers ----

TdvLicenseCustomers::TdvLicenseCustomers(TdvLicense* aOwner) : TdvBaseClass(nullptr), FStore(aOwner) {}

void TdvLicenseCustomers::Destroy() {
    FDestroying = true;
    Clear();
    TdvBaseClass::Destroy();
}

bool TdvLicenseCustomers::fromRtcRecord(const TRtcRecord& aRec) {
    return FStore.Read(ListArray(aRec, "c"), [this](const TRtcRecord& aItem) { return Merge(aItem); });
}

void TdvLicenseCustomers::toRtcRecord(TRtcRecord& aRec) {
    FStore.Write(aRec, "c");
}

TdvLicenseCustomer* TdvLicenseCustomers::Add(const TRtcRecord& aRec) {
    return Merge(aRec);
}

TdvLicenseCustomer* TdvLicenseCustomers::Add(std::span<const uint8_t> aCodeBytes) {
    return AddFromBytes(aCodeBytes, [this](const TRtcRecord& aRec) { return Merge(aRec); });
}

TdvLicenseCustomer* TdvLicenseCustomers::Merge(const TRtcRecord& aRec) {
    const TdvOwned<TdvLicenseCustomer> incoming = ReadTemporary<TdvLicenseCustomer>(aRec);
    const std::string code = incoming->CustomerCode(); // NormalizeCode form already
    // A customer without a code cannot be indexed or found, so it is not merged and Read does not
    // stamp it.
    if (code.empty())
        return nullptr;
    TdvLicenseCustomer* customer = Find(code);
    TdvOwned<TdvLicenseCustomer> added;
    if (!customer) {
        added = dvNew<TdvLicenseCustomer>();
        added->SetCustomerCode(code);
        customer = added.get();
    }
    // Every setter runs inside one update bracket of the customer.
    customer->UpdateBegin();
    dvRunThenAlways(
        [&] {
            // The incoming record info replaces the current one whole, including its id.
            customer->RecInfo().Assign(incoming->RecInfo());
            customer->SetIdParent(incoming->IdParent());
            customer->SetIdReseller(incoming->IdReseller());
            customer->SetActive(incoming->Active());
            customer->SetCustomerCode(code);
            customer->SetCustomerType(incoming->CustomerType());
            customer->SetShortTitle(incoming->ShortTitle());
            customer->SetTitle(incoming->Title());
            customer->SetTaxOffice(incoming->TaxOffice());
            customer->SetTaxNumber(incoming->TaxNumber());
            customer->SetAddress(incoming->Address());
            customer->SetAddrTown(incoming->AddrTown());
            customer->SetAddrProvince(incoming->AddrProvince());
            customer->SetAddrCountry(incoming->AddrCountry());
            customer->SetDefaultAddrId(incoming->DefaultAddrId());
            customer->SetDefaultTaxId(incoming->DefaultTaxId());
            // Cleared inside the bracket: merging raises no change event.
            customer->SetIsChanged(false);
        },
        [&] { customer->UpdateEnd(); });
    // An existing customer is reindexed, since its record id may have changed; a new one is linked
    // only after its fields are complete.
    if (!added) {
        FStore.Reindex(customer);
        return customer;
    }
    added.release();
    FStore.Link(customer);
    if (FStore.Owner())
        FStore.Owner()->Event(customer, leaAdd);
    return customer;
}

TdvLicenseCustomer* TdvLicenseCustomers::Find(std::string_view aCustomerCode) const {
    return FStore.FirstByText(NormalizeCode(std::string(aCustomerCode)));
}

TdvLicenseCustomer* TdvLicenseCustomers::FindFromRecordId(uint32_t aRecordId) const {
    return FStore.FirstById(aRecordId);
}

void TdvLicenseCustomers::Remove(int aIndex) {
    Remove(Items(aIndex));
}

bool TdvLicenseCustomers::Remove(std::string_view aCustomerCode) {
    TdvLicenseCustomer* customer = Find(aCustomerCode);
    Remove(customer);
    return customer != nullptr;
}

void TdvLicenseCustomers::Remove(TdvLicenseCustomer* aCustomer) {
    FStore.Remove(aCustomer);
}

void TdvLicenseCustomers::Clear() {
    FStore.Clear();
}

// ---- TdvLicenseCustomerUsers ----

TdvLicenseCustomerUsers::TdvLicenseCustomerUsers(TdvLicense* aOwner)
    : TdvBaseClass(nullptr), FStore(aOwner) {}

void TdvLicenseCustomerUsers::Destroy() {
    FDestroying = true;
    Clear();
    TdvBaseClass::Destroy();
}

bool TdvLicenseCustomerUsers::fromRtcRecord(const TRtcRecord& aRec) {
    return FStore.Read(ListArray(aRec, "cu"), [this](const TRtcRecord& aItem) { return Merge(aItem); });
}

void TdvLicenseCustomerUsers::toRtcRecord(TRtcRecord& aRec) {
    FStore.Write(aRec, "cu");
}

TdvLicenseCustomerUser* TdvLicenseCustomerUsers::Add(const TRtcRecord& aRec) {
    return Merge(aRec);
}

TdvLicenseCustomerUser* TdvLicenseCustomerUsers::Add(std::span<const uint8_t> aCodeBytes) {
    return AddFromBytes(aCodeBytes, [this](const TRtcRecord& aRec) { return Merge(aRec); });
}

TdvLicenseCustomerUser* TdvLicenseCustomerUsers::Merge(const TRtcRecord& aRec) {
    const TdvOwned<TdvLicenseCustomerUser> incoming = ReadTemporary<TdvLicenseCustomerUser>(aRec);
    const uint32_t customerId = incoming->IdCustomer();
    const uint32_t userId = incoming->IdUser();
    // A link lacking either id cannot go into the pair index, so it is dropped.
    if (customerId == 0 || userId == 0)
        return nullptr;
    TdvLicenseCustomerUser* link = FindFromId(customerId, userId);
    TdvOwned<TdvLicenseCustomerUser> added;
    if (!link) {
        added = dvNew<TdvLicenseCustomerUser>();
        added->RecInfo().SetId(incoming->RecInfo().Id());
        added->SetIdCustomer(customerId);
        added->SetIdUser(userId);
        added->SetUserType(incoming->UserType());
        link = added.get();
    }
    link->UpdateBegin();
    dvRunThenAlways(
        [&] {
            link->RecInfo().Assign(incoming->RecInfo());
            link->SetIdCustomer(customerId);
            link->SetIdUser(userId);
            link->SetActive(incoming->Active());
            link->SetUserType(incoming->UserType());
        },
        [&] { link->UpdateEnd(); });
    if (!added) {
        // Reindexed because Assign may have changed the record id.
        FStore.Reindex(link);
        link->PassUserType();
        return link;
    }
    added.release();
    // Link comes before PassUserType, because User() resolves through the owner that Link sets.
    FStore.Link(link);
    link->PassUserType();
    if (FStore.Owner())
        FStore.Owner()->Event(link, leaAdd);
    return link;
}

TdvLicenseCustomerUser* TdvLicenseCustomerUsers::FindFromId(uint32_t aCustomerId, uint32_t aUserId) const {
    return FStore.FirstByPair({aCustomerId, aUserId});
}

TdvLicenseCustomerUser* TdvLicenseCustomerUsers::FindFromRecordId(uint32_t aRecordId) const {
    return FStore.FirstById(aRecordId);
}

std::vector<TdvLicenseCustomerUser*> TdvLicenseCustomerUsers::LinksOfCustomer(uint32_t aCustomerId) const {
    return FStore.AllByOwner(aCustomerId);
}

std::vector<TdvLicenseCustomerUser*> TdvLicenseCustomerUsers::LinksOfUser(uint32_t aUserId) const {
    return FStore.AllByUser(aUserId);
}

void TdvLicenseCustomerUsers::Remove(int aIndex) {
    Remove(Items(aIndex));
}

bool TdvLicenseCustomerUsers::RemoveFromRecordId(uint32_t aRecordId) {
    TdvLicenseCustomerUser* link = FindFromRecordId(aRecordId);
    Remove(link);
    return link != nullptr;
}

void TdvLicenseCustomerUsers::Remove(TdvLicenseCustomerUser* aLink) {
    FStore.Remove(aLink);
}

void TdvLicenseCustomerUsers::Clear() {
    FStore.Clear();
}

// ---- TdvLicenseServers ----

TdvLicenseServers::TdvLicenseServers(TdvLicense* aOwner) : TdvBaseObject(nullptr), FStore(aOwner) {}

void TdvLicenseServers::Destroy() {
    FDestroying = true;
    Clear();
    TdvBaseObject::Destroy();
}

bool TdvLicenseServers::fromRtcRecord(const TRtcRecord& aRec) {
    const TRtcArray* servers = ListArray(aRec, "s");
    // Without an array nothing is read and no changes are applied.
    if (!servers)
        return false;
    // While set, Merge only notes whether an existing server was merged instead of applying
    // changes per server.
    FReading = true;
    FReadMergedExisting = false;
    dvRunThenAlways([&] { FStore.Read(servers, [this](const TRtcRecord& aItem) { return Merge(aItem); }); },
                    [&] { FReading = false; });
    // Once for the whole read, as applying after each server would leave it.
    ApplyChanges(FReadMergedExisting);
    return true;
}

void TdvLicenseServers::ReadRecord(const TRtcRecord& aRec) {
    fromRtcRecord(aRec);
}

void TdvLicenseServers::WriteRecord(TRtcRecord& aRec) {
    FStore.Write(aRec, "s");
}

TdvLicenseServer* TdvLicenseServers::Add(const TRtcRecord& aRec) {
    return Merge(aRec);
}

TdvLicenseServer* TdvLicenseServers::Add(std::span<const uint8_t> aCodeBytes) {
    return AddFromBytes(aCodeBytes, [this](const TRtcRecord& aRec) { return Merge(aRec); });
}

TdvLicenseServer* TdvLicenseServers::Merge(const TRtcRecord& aRec) {
    const TdvOwned<TdvLicenseServer> incoming = ReadTemporary<TdvLicenseServer>(aRec);
    const std::string code = NormalizeCode(incoming->ServerCode());
    if (code.empty())
        return nullptr;
    TdvLicenseServer* server = Find(code);
    TdvOwned<TdvLicenseServer> added;
    if (!server) {
        added = dvNew<TdvLicenseServer>();
        added->SetServerCode(code);
        server = added.get();
    }
    server->UpdateBegin();
    dvRunThenAlways(
        [&] {
            server->RecInfo().Assign(incoming->RecInfo());
            server->SetIDCustomer(incoming->IDCustomer());
            server->SetCaption(incoming->Caption());
            server->SetKey(incoming->Key());
            server->SetPort(incoming->Port());
            server->SetPort2(incoming->Port2());
            server->SetVersion(incoming->Version());
            server->SetDeviceName(incoming->DeviceName());
            server->SetDeviceOS(incoming->DeviceOS());
            server->SetDeviceOSType(incoming->DeviceOSType());
            server->SetDeviceOSName(incoming->DeviceOSName());
            server->SetDeviceOSVer(incoming->DeviceOSVer());
            server->SetIP_MAC(incoming->IP_MAC());
            // The local address list is copied through its JSON form instead of through a setter.
            server->IP_Local()->SetAsJSON(incoming->IP_Local()->AsJSON());
            server->SetIPv4_Remote(incoming->IPv4_Remote());
            if (!incoming->Connected_IP().empty())
                server->SetConnected_IP(incoming->Connected_IP());
            if (incoming->Connected_Port() > 0)
                server->SetConnected_Port(incoming->Connected_Port());
            // Only a new server is cleared inside the bracket; an existing one keeps its flag.
            if (added)
                server->SetIsChanged(false);
        },
        [&] { server->UpdateEnd(); }); // an existing server that changed raises its change event here
    const bool isNew = added != nullptr;
    if (isNew) {
        added.release();
        FStore.Link(server);
    } else {
        FStore.Reindex(server);
    }
    // During a read the flag gathers whether any existing server was merged; outside one, changes
    // are applied at once, with true only for an existing server.
    if (FReading)
        FReadMergedExisting = FReadMergedExisting || !isNew;
    else
        ApplyChanges(!isNew);
    // leaAdd comes after the changes are applied and only for a new server.
    if (isNew && FStore.Owner())
        FStore.Owner()->Event(server, leaAdd);
    return server;
}

TdvLicenseServer* TdvLicenseServers::Find(std::string_view aServerCode) const {
    return FStore.FirstByText(NormalizeCode(std::string(aServerCode)));
}

TdvLicenseServer* TdvLicenseServers::FindFromRecordId(uint32_t aRecordId) const {
    return FStore.FirstById(aRecordId);
}

void TdvLicenseServers::Remove(int aIndex) {
    Remove(Items(aIndex));
}

bool TdvLicenseServers::Remove(std::string_view aServerCode) {
    TdvLicenseServer* server = Find(aServerCode);
    Remove(server);
    return server != nullptr;
}

void TdvLicenseServers::Remove(TdvLicenseServer* aServer) {
    FStore.Remove(aServer);
}

void TdvLicenseServers::Clear() {
    FStore.Clear();
}

// ---- TdvLicenseServerUsers ----

TdvLicenseServerUsers::TdvLicenseServerUsers(TdvLicense* aOwner) : TdvBaseObject(nullptr), FStore(aOwner) {}

void TdvLicenseServerUsers::Destroy() {
    FDestroying = true;
    Clear();
    TdvBaseObject::Destroy();
}

bool TdvLicenseServerUsers::fromRtcRecord(const TRtcRecord& aRec) {
    return FStore.Read(ListArray(aRec, "su"), [this](const TRtcRecord& aItem) { return Merge(aItem); });
}

void TdvLicenseServerUsers::ReadRecord(const TRtcRecord& aRec) {
    fromRtcRecord(aRec);
}

void TdvLicenseServerUsers::WriteRecord(TRtcRecord& aRec) {
    FStore.Write(aRec, "su");
}

TdvLicenseServerUser* TdvLicenseServerUsers::Add(const TRtcRecord& aRec) {
    return Merge(aRec);
}

TdvLicenseServerUser* TdvLicenseServerUsers::Add(std::span<const uint8_t> aCodeBytes) {
    return AddFromBytes(aCodeBytes, [this](const TRtcRecord& aRec) { return Merge(aRec); });
}

TdvLicenseServerUser* TdvLicenseServerUsers::Merge(const TRtcRecord& aRec) {
    const TdvOwned<TdvLicenseServerUser> incoming = ReadTemporary<TdvLicenseServerUser>(aRec);
    const uint32_t serverId = incoming->IdServer();
    const uint32_t userId = incoming->IdUser();
    if (serverId == 0 || userId == 0)
        return nullptr;
    TdvLicenseServerUser* link = FindFromId(serverId, userId);
    TdvOwned<TdvLicenseServerUser> added;
    if (!link) {
        added = dvNew<TdvLicenseServerUser>();
        added->RecInfo().SetId(incoming->RecInfo().Id());
        added->SetIdServer(serverId);
        added->SetIdUser(userId);
        added->SetUserType(incoming->UserType());
        link = added.get();
    }
    link->UpdateBegin();
    dvRunThenAlways(
        [&] {
            link->RecInfo().Assign(incoming->RecInfo());
            link->SetIdServer(serverId);
            link->SetIdUser(userId);
            link->SetActive(incoming->Active());
            link->SetUserType(incoming->UserType());
        },
        [&] { link->UpdateEnd(); });
    if (!added) {
        FStore.Reindex(link);
        return link;
    }
    added.release();
    FStore.Link(link); // from here its server and user see it
    if (FStore.Owner())
        FStore.Owner()->Event(link, leaAdd);
    return link;
}

TdvLicenseServerUser* TdvLicenseServerUsers::FindFromId(uint32_t aServerId, uint32_t aUserId) const {
    return FStore.FirstByPair({aServerId, aUserId});
}

TdvLicenseServerUser* TdvLicenseServerUsers::FindFromRecordId(uint32_t aRecordId) const {
    return FStore.FirstById(aRecordId);
}

std::vector<TdvLicenseServerUser*> TdvLicenseServerUsers::LinksOfServer(uint32_t aServerId) const {
    return FStore.AllByOwner(aServerId);
}

std::vector<TdvLicenseServerUser*> TdvLicenseServerUsers::LinksOfUser(uint32_t aUserId) const {
    return FStore.AllByUser(aUserId);
}

void TdvLicenseServerUsers::Remove(int aIndex) {
    Remove(Items(aIndex));
}

bool TdvLicenseServerUsers::RemoveFromRecordId(uint32_t aRecordId) {
    TdvLicenseServerUser* link = FindFromRecordId(aRecordId);
    Remove(link);
    return link != nullptr;
}

bool TdvLicenseServerUsers::Remove(std::string_view aUserEmail) {
    // Without an owner there are no users to match, so nothing is removed.
    TdvLicense* owner = FStore.Owner();
    if (!owner)
        return false;
    try {
        // The first link in list order among the links of the users with that e-mail.
        TdvLicenseServerUser* first = nullptr;
        size_t firstAt = 0;
        const std::vector<TdvLicenseServerUser*> links = FStore.Snapshot();
        std::unordered_map<const TdvLicenseServerUser*, size_t> position;
        for (size_t i = 0; i < links.size(); ++i)
            position[links[i]] = i;
        // With links X1 at position 2 and Y1 at position 1 for users X and Y sharing the e-mail,
        // Y1 is removed; at most one link goes per call.
        for (TdvLicenseUser* user : owner->Users()->AllWithEMail(aUserEmail)) {
            for (TdvLicenseServerUser* link : LinksOfUser(user->RecInfo().Id())) {
                // Skips links whose user id resolves to another user object.
                if (link->User() != user)
                    continue;
                const size_t at = position[link];
                if (!first || at < firstAt) {
                    first = link;
                    firstAt = at;
                }
                break; // links of one user come in list order
            }
        }
        Remove(first);
        return first != nullptr;
    } catch (...) {
        return false;
    }
}

void TdvLicenseServerUsers::Remove(TdvLicenseServerUser* aLink) {
    FStore.Remove(aLink);
}

void TdvLicenseServerUsers::Clear() {
    FStore.Clear();
}

// ---- TdvLicense ----

TdvLicense::TdvLicense()
    : FUsers(dvNew<TdvLicenseUsers>(this)), FCustomers(dvNew<TdvLicenseCustomers>(this)),
      FCustomerUsers(dvNew<TdvLicenseCustomerUsers>(this)), FServers(dvNew<TdvLicenseServers>(this)),
      FServerUsers(dvNew<TdvLicenseServerUsers>(this)) {}

TdvLicense::~TdvLicense() {
    // Links go before the records they name, so their remove events can still resolve servers,
    // customers and users.
    FDestroying = true;
    // Every removal is tried, whatever a handler raises on the way.
    const auto clearQuietly = [](auto& aList) {
        while (aList.Count() > 0) {
            try {
                aList.Remove(aList.Count() - 1);
            } catch (...) {
            }
        }
    };
    clearQuietly(*FServerUsers);
    clearQuietly(*FServers);
    clearQuietly(*FCustomerUsers);
    clearQuietly(*FCustomers);
    clearQuietly(*FUsers);
    // Events stop, then every handler still bound to this license is unbound.
    FEvents_Active = false;
    for (const auto& slot : RegisteredSlots()) {
        TdvLicenseHandler* handler = slot->Handler.load();
        if (handler && handler->License() == this)
            handler->SetLicense(nullptr);
    }
}

bool TdvLicense::fromRtcRecord(const TRtcRecord& aRec) {
    try {
        // Users come before customer-user links, because merging a link passes its user type to a
        // user that must already be in the list.
        FUsers->fromRtcRecord(aRec);
        FCustomers->fromRtcRecord(aRec);
        FCustomerUsers->fromRtcRecord(aRec);
        FServers->fromRtcRecord(aRec);
        FServerUsers->fromRtcRecord(aRec);
        return true;
    } catch (...) {
        return false;
    }
}

void TdvLicense::toRtcRecord(TRtcRecord& aRec) const {
    // The record is emptied first, so it holds only what the five lists write.
    aRec.Clear();
    aRec.setAutoCreate(true);
    FUsers->toRtcRecord(aRec);
    FCustomers->toRtcRecord(aRec);
    FCustomerUsers->toRtcRecord(aRec);
    FServers->ToRtcRecord(aRec);
    FServerUsers->ToRtcRecord(aRec);
}

bool TdvLicense::FromCode(std::string_view aCode) {
    // An empty code returns false before any decoding.
    if (aCode.empty())
        return false;
    TRtcRecord rec;
    try {
        rec = TRtcRecord::FromCode(aCode);
    } catch (...) {
        return false;
    }
    // Lists missing from the decoded record stay as they were, since reading an absent array
    // changes nothing.
    return fromRtcRecord(rec);
}

std::string TdvLicense::ToCode() const {
    TRtcRecord rec;
    toRtcRecord(rec);
    return rec.toCode();
}

void TdvLicense::ClearAll() {
    // Same order as the destructor, but a handler's error here stops the clearing.
    FServerUsers->Clear();
    FServers->Clear();
    FCustomerUsers->Clear();
    FCustomers->Clear();
    FUsers->Clear();
}

template <class TList>
void TdvLicense::ReplayAdds(TList& aList) {
    // The items are collected first, since handlers may remove records; each one is checked alive
    // and still owned by this license before its event.
    std::vector<decltype(aList.Items(0))> items;
    for (int i = 0; i < aList.Count(); ++i)
        items.push_back(aList.Items(i));
    for (const auto& item : WeakRefs(items))
        if (auto* alive = item.Get(); alive && alive->Owner() == this)
            Event(alive, leaAdd);
}

void TdvLicense::Events_Start() {
    // Set before the replay, otherwise Event would drop every add; existing records are announced
    // in list order, users first and server-user links last.
    FEvents_Active = true;
    ReplayAdds(*FUsers);
    ReplayAdds(*FCustomers);
    ReplayAdds(*FCustomerUsers);
    ReplayAdds(*FServers);
    ReplayAdds(*FServerUsers);
}

namespace {

// Maps a record type to its handler member; only the five specializations below are defined, so
// any other type fails to link.
template <class T>
TdvLicenseRecordEvent<T> TdvLicenseHandler::*HandlerEvent();
template <>
TdvLicenseRecordEvent<TdvLicenseUser> TdvLicenseHandler::*HandlerEvent<TdvLicenseUser>() {
    return &TdvLicenseHandler::OnUser;
}
template <>
TdvLicenseRecordEvent<TdvLicenseCustomer> TdvLicenseHandler::*HandlerEvent<TdvLicenseCustomer>() {
    return &TdvLicenseHandler::OnCustomer;
}
template <>
TdvLicenseRecordEvent<TdvLicenseCustomerUser> TdvLicenseHandler::*HandlerEvent<TdvLicenseCustomerUser>() {
    return &TdvLicenseHandler::OnCustomerUser;
}
template <>
TdvLicenseRecordEvent<TdvLicenseServer> TdvLicenseHandler::*HandlerEvent<TdvLicenseServer>() {
    return &TdvLicenseHandler::OnServer;
}
template <>
TdvLicenseRecordEvent<TdvLicenseServerUser> TdvLicenseHandler::*HandlerEvent<TdvLicenseServerUser>() {
    return &TdvLicenseHandler::OnServerUser;
}

} // namespace

template <class T>
void TdvLicense::Dispatch(T* aRecord, TdvLicenseEventAction aAction) {
    for (const auto& slot : RegisteredSlots()) {
        // Read again for each handler: an earlier one may have destroyed it.
        TdvLicenseHandler* handler = slot->Handler.load();
        // Handlers bound to another license or to none are skipped.
        if (!handler || handler->License() != this)
            continue;
        // A copy: the handler may destroy itself while it runs.
        const TdvLicenseRecordEvent<T> event = handler->*HandlerEvent<T>();
        if (!event)
            continue;
        if constexpr (std::is_same_v<T, TdvLicenseUser>)
            event(this, aRecord, aAction); // errors of user handlers reach the caller
        else
            dvCallQuietly(event, this, aRecord, aAction);
    }
}

template <class T>
void TdvLicense::Event(T* aRecord, TdvLicenseEventAction aAction) {
    // Dropped before Events_Start, after the destructor turns events off, and for a null record.
    if (!FEvents_Active || !aRecord)
        return;
    // All the handlers run inside one update bracket of the record.
    aRecord->UpdateBegin();
    dvRunThenAlways(
        [&] {
            // leaAdd reaches handlers as leaSaveToDB then leaAdd; leaSaveToDB and leaDeleteFromDB
            // are passed on alone.
            if (aAction != leaSaveToDB && aAction != leaDeleteFromDB)
                Dispatch(aRecord, leaSaveToDB);
            Dispatch(aRecord, aAction);
            // Removing or deleting a user sends the same action to each of its links.
            if constexpr (std::is_same_v<T, TdvLicenseUser>)
                if (aAction == leaRemove || aAction == leaDeleteFromDB)
                    CascadeUserEvent(aRecord, aAction);
        },
        [&] { aRecord->UpdateEnd(); });
}

void TdvLicense::CascadeUserEvent(TdvLicenseUser* aUser, TdvLicenseEventAction aAction) {
    const uint32_t userId = aUser->RecInfo().Id();
    // Links are never indexed under id 0, so there is nothing to cascade.
    if (userId == 0)
        return;
    // The links keep naming the user by id; once it is gone from the list they resolve to none.
    for (const auto& link : WeakRefs(FServerUsers->LinksOfUser(userId)))
        if (TdvLicenseServerUser* alive = link.Get())
            Event(alive, aAction);
    for (const auto& link : WeakRefs(FCustomerUsers->LinksOfUser(userId)))
        if (TdvLicenseCustomerUser* alive = link.Get())
            Event(alive, aAction);
}

namespace {

// Members in order of addition, each once.
template <class T>
struct TSignInSet {
    // Items keeps the order of addition; Seen drops nulls and repeats.
    std::vector<T*> Items;
    std::unordered_set<const T*> Seen;

    void Add(T* aItem) {
        if (aItem && Seen.insert(aItem).second)
            Items.push_back(aItem);
    }
};

} // namespace

void TdvLicense::ProcessSignIn(TdvBaseLicenseObject* aObj, TRtcRecord& aRec) {
    auto* signingUser = dynamic_cast<TdvLicenseUser*>(aObj);
    auto* signingServer = dynamic_cast<TdvLicenseServer*>(aObj);
    // Only users and servers sign in; for any other object the record is left as it is.
    if (!signingUser && !signingServer)
        return;
    // The lock is held through the whole collection and writing.
    std::lock_guard lock(FCSLicense);
    TSignInSet<TdvLicenseUser> users;
    TSignInSet<TdvLicenseCustomer> customers;
    TSignInSet<TdvLicenseCustomerUser> customerUsers;
    TSignInSet<TdvLicenseServer> servers;
    TSignInSet<TdvLicenseServerUser> serverUsers;

    // For a user U linked to customer C and server S: users starts with U, customers with C,
    // servers with S, and S's own customer and its server-user links follow in the loop below.
    if (signingUser) {
        users.Add(signingUser);
        for (TdvLicenseCustomerUser* link : FCustomerUsers->LinksOfUser(signingUser->RecInfo().Id()))
            customers.Add(link->Customer());
        for (TdvLicenseServerUser* link : FServerUsers->LinksOfUser(signingUser->RecInfo().Id()))
            servers.Add(link->Server());
    } else {
        servers.Add(signingServer);
        customers.Add(signingServer->Customer());
    }
    // Each collected server adds its customer and all its server-user links.
    for (TdvLicenseServer* server : servers.Items) {
        customers.Add(server->Customer());
        for (TdvLicenseServerUser* link : FServerUsers->LinksOfServer(server->RecInfo().Id()))
            serverUsers.Add(link);
    }
    // For each server-user link, the user's first customer in list order and that customer-user
    // link are added.
    for (TdvLicenseServerUser* serverUser : serverUsers.Items) {
        const TdvLicenseUser* user = serverUser->User();
        if (!user)
            continue;
        // The first customer in list order that links this user.
        TdvLicenseCustomerUser* firstLink = nullptr;
        TdvLicenseCustomer* firstCustomer = nullptr;
        for (TdvLicenseCustomerUser* link : FCustomerUsers->LinksOfUser(user->RecInfo().Id())) {
            TdvLicenseCustomer* customer = link->Customer();
            // Compared by list position, so the earliest customer wins; a later link to an equal
            // position keeps the first found.
            if (customer && (!firstCustomer || customer->FListPos < firstCustomer->FListPos)) {
                firstCustomer = customer;
                firstLink = link;
            }
        }
        customers.Add(firstCustomer);
        customerUsers.Add(firstLink);
    }
    // Only for a signing user are all links of each collected customer sent; for a server only the
    // first-customer links of its users.
    if (signingUser)
        for (TdvLicenseCustomer* customer : std::vector(customers.Items))
            for (TdvLicenseCustomerUser* link : FCustomerUsers->LinksOfCustomer(customer->RecInfo().Id()))
                customerUsers.Add(link);
    // The users of all collected links join last, after the signing user.
    for (TdvLicenseCustomerUser* link : customerUsers.Items)
        users.Add(link->User());
    for (TdvLicenseServerUser* link : serverUsers.Items)
        users.Add(link->User());

    aRec.setAutoCreate(true);
    // Each set is written as a new array under the key its list reads back, in order of addition.
    const auto write = [&aRec](std::string_view aKey, const auto& aSet) {
        TRtcArray& items = aRec.NewArray(aKey);
        for (auto* item : aSet.Items)
            item->toRtcRecord(items.NewRecord(items.Count()));
    };
    write("u", users);
    write("c", customers);
    write("cu", customerUsers);
    write("s", servers);
    write("su", serverUsers);
}

// ---- TdvLicenseHandler ----

TdvLicenseHandler::TdvLicenseHandler() : FSlot(std::make_shared<TdvLicenseHandlerSlot>()) {
    // Registered in construction order, the order in which Dispatch calls handlers.
    FSlot->Handler = this;
    THandlerRegistry& registry = Registry();
    std::lock_guard lock(registry.Lock);
    registry.Slots.push_back(FSlot);
}

TdvLicenseHandler::~TdvLicenseHandler() {
    FDestroying = true;
    // Cleared before the slot leaves the registry, so a dispatch still walking an older copy reads
    // null for this handler.
    FSlot->Handler = nullptr;
    THandlerRegistry& registry = Registry();
    std::lock_guard lock(registry.Lock);
    std::erase(registry.Slots, FSlot);
}
