/*
 * Defines the gateway's user and device-group objects, the lists that hold connections, devices,
 * device groups and users, and a membership list that refers to objects by class name and id. User
 * and group objects read and write keyed records, and their setters store a value and flag the
 * object changed only when the value really differs. The directory lists share one set of
 * sibling-list pointers and raise typed item events. Lists that count online items hook each
 * item's login and logout handlers to keep their online and offline counters. A connection added
 * from a record, or one that logs in or out, also pushes its device into the device list. The
 * membership list keeps pending additions and removals as a change set and resolves ids to live
 * objects through an object centre.
 */
#include "dvGateObjects.h"

#include "Install/dvUtils.h"
#include "dvCallGuards.h"
#include "dvGateConnection.h"

#include <algorithm>
#include <utility>

namespace {

// A key counts only if it exists and its value is not null, so a null field in an incoming record
// leaves the matching property untouched.
bool Present(const TRtcRecord& aRec, std::string_view aKey) {
    const TRtcValue* value = aRec.Find(aKey);
    return value && !value->isNull();
}

// Compares two strings, ignoring case for A-Z only; other bytes must match exactly.
bool SameTextAscii(std::string_view aLeft, std::string_view aRight) {
    return LowerAscii(aLeft) == LowerAscii(aRight);
}

} // namespace

// Image names are the given name with a fixed prefix. For example "Admin_Outline" becomes
// "GateObjectImg_Admin_Outline".
std::string GateObjectImageName(const std::string& aName) {
    return "GateObjectImg_" + aName;
}

std::string DeviceTypeImageName(const std::string& aName) {
    return "DeviceTypeImg_" + aName;
}

std::string GlobalImageName(const std::string& aName) {
    return "GlobalImg_" + aName;
}

// Every byte up to and including space (control characters too) counts as blank. The unsigned cast
// keeps bytes of 0x80 and above from counting as blank. For example "\t Ann \n" gives "Ann", and
// an all-blank input gives "".
std::string TrimBlanks(std::string_view aText) {
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!aText.empty() && blank(aText.front()))
        aText.remove_prefix(1);
    while (!aText.empty() && blank(aText.back()))
        aText.remove_suffix(1);
    return std::string(aText);
}

// Only A-Z are lowered; digits, punctuation and multibyte sequences pass through unchanged.
std::string LowerAscii(std::string_view aText) {
    std::string lower(aText);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

std::string NormalizeEMail(std::string_view aText) {
    return LowerAscii(TrimBlanks(aText));
}

// ---- TGatewayAbsObject ----

TGatewayAbsObject::TGatewayAbsObject(TdvAbsClass* aOwner) : TdvBaseClass(aOwner) {}

void TGatewayAbsObject::Destroy() {
    // First, so that no holder reaches the object while its list hooks run.
    FLiveness.End();
    TdvBaseClass::Destroy();
}

// Clearing sets the delete date back to 0. Setting to true is skipped when the record is already
// deleted, so an earlier delete stamp is kept. The object is flagged changed only if the record
// info reports a change and no update block is open.
void TGatewayAbsObject::SetIsDeleted(bool aValue) {
    if (!aValue)
        RecInfo().SetDtDelete(0);
    else if (!RecInfo().isDeleted())
        RecInfo().SetIsDeleted(true);
    if (RecInfo().isChanged() && !Updating())
        SetIsChanged(true);
}

// ---- TGatewayBaseObject ----

void TGatewayBaseObject::SetOnline(bool aValue) {
    // Repeating the current state does nothing and fires no handler. This keeps the owning list's
    // online and offline counters balanced, because the list moves one count per event.
    if (aValue == FOnline)
        return;
    FOnline = aValue;
    // An object that comes online is no longer treated as deleted: its delete date is cleared.
    if (aValue && RecInfo().isDeleted())
        RecInfo().SetDtDelete(0);
    SetIsChanged(true);
    // FOnline is already updated here, so a handler that reads Online() sees the new state.
    dvCallQuietly(aValue ? OnLogin : OnLogout, this);
}

// ---- TGatewayBaseObjectGroup ----

void TGatewayBaseObjectGroup::SetItems(TdvOwned<TGatewayObjectList> aItems) {
    // The group takes ownership of the list, and any previous list is released.
    FItems = std::move(aItems);
}

int TGatewayBaseObjectGroup::ItemCount() const {
    // A group without an item list reports 0 rather than failing.
    return FItems ? FItems->Count() : 0;
}

void TGatewayBaseObjectGroup::Destroy() {
    // Member items are released before the base teardown runs.
    FItems.reset();
    TGatewayAbsObject::Destroy();
}

// ---- TGatewayObjectDeviceGroup ----

void TGatewayObjectDeviceGroup::SetName(const std::string& aValue) {
    // Unchanged names return early, so loading the same value again does not flag the group
    // changed.
    if (aValue == FName)
        return;
    FName = aValue;
    SetIsChanged(true);
}

void TGatewayObjectDeviceGroup::SetIsSystemGroup(bool aValue) {
    if (aValue == FIsSystemGroup)
        return;
    FIsSystemGroup = aValue;
    SetIsChanged(true);
}

// Absent or null keys keep their current values. The method returns true whatever the record
// holds.
bool TGatewayObjectDeviceGroup::fromRtcRecord(const TRtcRecord& aRec) {
    if (const TRtcRecord* info = aRec.asRecord("r"))
        RecInfo().fromRtcRecord(*info);
    if (Present(aRec, "n"))
        SetName(aRec.asWideString("n"));
    if (Present(aRec, "s"))
        SetIsSystemGroup(aRec.asBoolean("s"));
    return true;
}

void TGatewayObjectDeviceGroup::toRtcRecord(TRtcRecord& aRec) {
    // The target record is emptied first, so any keys the caller put there beforehand are lost.
    aRec.Clear();
    RecInfo().toRtcRecord(aRec.NewRecord("r"));
    aRec.setWideString("n", FName);
    aRec.setBoolean("s", FIsSystemGroup);
}

// ---- TGatewayObjectUser ----

template <class T>
void TGatewayObjectUser::Store(T& aField, const T& aValue) {
    // Shared by every user setter. Callers normalize before calling, so " Ann " arriving when
    // "Ann" is stored counts as no change.
    if (aField == aValue)
        return;
    aField = aValue;
    SetIsChanged(true);
}

void TGatewayObjectUser::SetAvatar(const TBytes& aValue) {
    Store(FAvatar, aValue);
}

void TGatewayObjectUser::SetName(const std::string& aValue) {
    Store(FName, TrimBlanks(aValue));
}

void TGatewayObjectUser::SetSurename(const std::string& aValue) {
    Store(FSurename, TrimBlanks(aValue));
}

void TGatewayObjectUser::SetTitle(const std::string& aValue) {
    Store(FTitle, TrimBlanks(aValue));
}

void TGatewayObjectUser::SetGender(TdvGender aValue) {
    Store(FGender, aValue);
}

void TGatewayObjectUser::SetUsername(const std::string& aValue) {
    Store(FUsername, NormalizeCode(aValue));
}

// Stored exactly as given, without trimming.
void TGatewayObjectUser::SetPassword(const std::string& aValue) {
    Store(FPassword, aValue);
}

void TGatewayObjectUser::SetEMail(const std::string& aValue) {
    Store(FEMail, NormalizeEMail(aValue));
}

void TGatewayObjectUser::SetCellPhone(const std::string& aValue) {
    Store(FCellPhone, NormalizePhone(aValue));
}

void TGatewayObjectUser::SetCellPhoneValid(bool aValue) {
    Store(FCellPhoneValid, aValue);
}

void TGatewayObjectUser::SetUserType(TdvUserType aValue) {
    Store(FUserType, aValue);
}

void TGatewayObjectUser::SetActive(bool aValue) {
    Store(FActive, aValue);
}

// Each key is applied only when present and not null, so a partial record updates only the fields
// it carries.
bool TGatewayObjectUser::fromRtcRecord(const TRtcRecord& aRec) {
    if (const TRtcRecord* info = aRec.asRecord("r"))
        RecInfo().fromRtcRecord(*info);
    if (Present(aRec, "a"))
        SetActive(aRec.asBoolean("a"));
    if (Present(aRec, "av"))
        SetAvatar(aRec.asByteArray("av"));
    if (Present(aRec, "g"))
        SetGender(static_cast<TdvGender>(aRec.asInteger("g")));
    if (Present(aRec, "n"))
        SetName(aRec.asWideString("n"));
    if (Present(aRec, "s"))
        SetSurename(aRec.asWideString("s"));
    if (Present(aRec, "tt"))
        SetTitle(aRec.asWideString("tt"));
    if (Present(aRec, "u"))
        SetUsername(aRec.asWideString("u"));
    if (Present(aRec, "p"))
        SetPassword(aRec.asWideString("p"));
    if (Present(aRec, "e"))
        SetEMail(aRec.asWideString("e"));
    if (Present(aRec, "cp"))
        SetCellPhone(aRec.asWideString("cp"));
    if (Present(aRec, "cpv"))
        SetCellPhoneValid(aRec.asBoolean("cpv"));
    if (Present(aRec, "ut"))
        SetUserType(static_cast<TdvUserType>(aRec.asInteger("ut")));
    return true;
}

void TGatewayObjectUser::toRtcRecord(TRtcRecord& aRec) {
    // Unlike the group version, the record is not cleared. An existing "r" sub-record is reused,
    // and keys other than the ones written here survive.
    TRtcRecord* info = aRec.asRecord("r");
    RecInfo().toRtcRecord(info ? *info : aRec.NewRecord("r"));
    aRec.setBoolean("a", FActive);
    aRec.setByteArray("av", FAvatar);
    aRec.setInteger("g", FGender);
    aRec.setWideString("n", FName);
    aRec.setWideString("s", FSurename);
    aRec.setWideString("tt", FTitle);
    aRec.setWideString("u", FUsername);
    aRec.setWideString("p", FPassword);
    aRec.setWideString("e", FEMail);
    aRec.setWideString("cp", FCellPhone);
    aRec.setBoolean("cpv", FCellPhoneValid);
    aRec.setInteger("ut", FUserType);
}

std::string TGatewayObjectUser::GetDisplayText() const {
    // Name and surname are joined with a space and then trimmed. Name "Ann" with an empty surname
    // gives "Ann", and both empty give "".
    return TrimBlanks(FName + " " + FSurename);
}

std::string TGatewayObjectUser::GetObjImageName() const {
    // ugWoman selects "GateObjectImg_userFemale_Outline"; every other gender gets
    // "GateObjectImg_Admin_Outline".
    return GateObjectImageName(FGender == ugWoman ? "userFemale_Outline" : "Admin_Outline");
}

// ---- TGatewayDirectoryList ----

TGatewayDirectoryList::TGatewayDirectoryList(TdvAbsClass* aOwner) : TGatewayBaseListClass(aOwner) {}

void TGatewayDirectoryList::Destroy() {
    FLiveness.End();
    // The flag is raised before Clear, so anything that reads it during the removals sees the list
    // is going away.
    FDestroying = true;
    Clear();
    // Dropping the sibling-list set means this list no longer points at the other lists once it is
    // destroyed.
    FGatewayObjects = TGatewayObjects();
    TGatewayBaseListClass::Destroy();
}

void TGatewayDirectoryList::SetGatewayObjects(TGatewayObjects aValue) {
    PutSelf(aValue);
    // Equality stops the fan-out below. Without it, each sibling would hand the value back and the
    // calls would recurse without end.
    if (aValue == FGatewayObjects)
        return;
    FGatewayObjects = aValue;
    // Each list stops handing on once it holds the value, so this ends.
    if (auto* list = aValue.DeviceGroups.Get())
        list->SetGatewayObjects(aValue);
    if (auto* list = aValue.Users.Get())
        list->SetGatewayObjects(aValue);
    if (auto* list = aValue.Devices.Get())
        list->SetGatewayObjects(aValue);
    if (auto* list = aValue.Connections.Get())
        list->SetGatewayObjects(aValue);
}

void TGatewayDirectoryList::Clear() {
    // The counters are zeroed after the base clear, so they start from 0 whatever the removals did
    // to them.
    TGatewayBaseListClass::Clear();
    FCountOnline = 0;
    FCountOffline = 0;
}

void TGatewayDirectoryList::Remove(TGatewayAbsObject* aItem) {
    // Only an item owned by this list and still in it is freed. A null item or one owned elsewhere
    // is ignored.
    if (aItem && aItem->OwnerList() == this && Contains(aItem))
        aItem->Free();
}

// Returns whether an item with that record id was found. Id 0 never matches.
bool TGatewayDirectoryList::RemoveFromRecId(uint32_t aRecId) {
    TGatewayAbsObject* item = LastWithRecId(aRecId);
    Remove(item);
    return item != nullptr;
}

// The scan runs from the end, so if ids repeat, the most recently added item wins. Id 0 stands for
// "no record" and is rejected up front.
TGatewayAbsObject* TGatewayDirectoryList::LastWithRecId(uint32_t aRecId) const {
    if (aRecId == 0)
        return nullptr;
    for (int i = Count() - 1; i >= 0; --i) {
        auto* item = static_cast<TGatewayAbsObject*>(TdvBaseListClass::Items(i));
        if (item->RecInfo().Id() == aRecId)
            return item;
    }
    return nullptr;
}

void TGatewayDirectoryList::ItemAdded(TdvBaseClass* aItem) {
    auto* item = static_cast<TGatewayAbsObject*>(aItem);
    // Lists that do not count online state only report the addition; their items get no login or
    // logout hooks.
    if (!CountsOnline()) {
        RaiseItemEvent(item, gateObjAct_Add);
        return;
    }
    auto* object = static_cast<TGatewayBaseObject*>(item);
    // Each item counts in exactly one bucket. For example, with 2 online and 3 offline, adding an
    // online connection gives 3 and 3.
    ++(object->Online() ? FCountOnline : FCountOffline);
    // Any handler already set on the object is replaced, so while the item is in this list, this
    // list is its only login and logout listener.
    object->OnLogin = [this](TdvAbsClass* aSender) { ItemLogin(aSender); };
    object->OnLogout = [this](TdvAbsClass* aSender) { ItemLogout(aSender); };
    RaiseItemEvent(item, gateObjAct_Add);
    // The Login event follows the Add event. It is held back during an update block, but the
    // counters above are still kept.
    if (object->Online() && !Updating())
        RaiseItemEvent(item, gateObjAct_Login);
}

void TGatewayDirectoryList::ItemChanged(TdvBaseClass* aItem) {
    RaiseItemEvent(static_cast<TGatewayAbsObject*>(aItem), gateObjAct_Change);
}

void TGatewayDirectoryList::ItemRemoved(TdvBaseClass* aItem) {
    auto* item = static_cast<TGatewayAbsObject*>(aItem);
    if (CountsOnline()) {
        auto* object = static_cast<TGatewayBaseObject*>(item);
        // The bucket is chosen from the item's current state, which mirrors the increment in
        // ItemAdded.
        --(object->Online() ? FCountOnline : FCountOffline);
        // The item may outlive this list (taken over by another owner): no handler of ours stays.
        object->OnLogin = nullptr;
        object->OnLogout = nullptr;
    }
    RaiseItemEvent(item, gateObjAct_Remove);
}

void TGatewayDirectoryList::ItemLogin(TdvAbsClass* aSender) {
    // Moves one count from offline to online. This depends on SetOnline firing only on a real
    // change, so the totals stay equal to the item count.
    --FCountOffline;
    ++FCountOnline;
    DoItemLogin(static_cast<TGatewayBaseObject*>(aSender));
}

void TGatewayDirectoryList::ItemLogout(TdvAbsClass* aSender) {
    --FCountOnline;
    ++FCountOffline;
    DoItemLogout(static_cast<TGatewayBaseObject*>(aSender));
}

// ---- TGatewayListConnections ----

TGatewayListConnections::TGatewayListConnections(TdvAbsClass* aOwner) : TGatewayDirectoryList(aOwner) {
    // The list registers itself in its own sibling set. Clear then zeroes the online and offline
    // counters.
    FGatewayObjects.Connections = this;
    Clear();
}

TGatewayObjectConnection* TGatewayListConnections::Items(int aIndex) const {
    return static_cast<TGatewayObjectConnection*>(TdvBaseListClass::Items(aIndex));
}

TGatewayObjectConnection* TGatewayListConnections::Add(std::span<const uint8_t> aCodeEx) {
    // Raw encoded data is added without mirroring the device into the device list. Only the record
    // overload does that.
    return static_cast<TGatewayObjectConnection*>(AddFromCodeEx(aCodeEx));
}

TGatewayObjectConnection* TGatewayListConnections::Add(const TRtcRecord& aRec) {
    // A connection built from a record also pushes its device into the sibling device list, if one
    // is set.
    auto* conn = static_cast<TGatewayObjectConnection*>(AddFromRecord(aRec));
    if (conn)
        CopyDevice(conn);
    return conn;
}

bool TGatewayListConnections::FindFromUID(TGatewayObjectConnection*& aConn, uint32_t aConnUID) const {
    // The output is null on every failure path. UID 0 is never looked up, and the scan runs from
    // the end so the newest match wins.
    aConn = nullptr;
    if (aConnUID == 0)
        return false;
    for (int i = Count() - 1; i >= 0; --i) {
        if (Items(i)->UID() == aConnUID) {
            aConn = Items(i);
            return true;
        }
    }
    return false;
}

bool TGatewayListConnections::FindFromRecId(TGatewayObjectConnection*& aItem, uint32_t aRecID) const {
    aItem = static_cast<TGatewayObjectConnection*>(LastWithRecId(aRecID));
    return aItem != nullptr;
}

bool TGatewayListConnections::RemoveFromUID(uint32_t aConnUID) {
    TGatewayObjectConnection* conn = nullptr;
    if (!FindFromUID(conn, aConnUID))
        return false;
    Remove(conn);
    return true;
}

// Gives the base list a fresh empty connection to fill from a record.
TdvOwned<TdvBaseClass> TGatewayListConnections::NewItem() {
    return dvNew<TGatewayObjectConnection>(nullptr);
}

bool TGatewayListConnections::FindItem(TdvBaseClass*& aItem, const TRtcRecord& aRec) {
    TGatewayObjectConnection* conn = nullptr;
    // Connections are matched by the "u" UID inside the "s" session sub-record. A record without
    // it never matches an existing item.
    const TRtcRecord* session = aRec.asRecord("s");
    if (session && Present(*session, "u"))
        FindFromUID(conn, session->asCardinal("u"));
    aItem = conn;
    return conn != nullptr;
}

void TGatewayListConnections::VisibleChanged(TdvBaseClass* aItem) {
    // A visibility change may alter what counts are shown, so the counters event is raised after
    // the base handling.
    TGatewayDirectoryList::VisibleChanged(aItem);
    dvCallQuietly(OnCountersChanged, this);
}

void TGatewayListConnections::RaiseItemEvent(TGatewayAbsObject* aItem, TGatewayObjectAction aAction) {
    dvCallQuietly(OnItemEvent, this, static_cast<TGatewayObjectConnection*>(aItem), aAction);
}

void TGatewayListConnections::DoItemLogin(TGatewayBaseObject* aItem) {
    CountersMoved(static_cast<TGatewayObjectConnection*>(aItem));
}

void TGatewayListConnections::DoItemLogout(TGatewayBaseObject* aItem) {
    CountersMoved(static_cast<TGatewayObjectConnection*>(aItem));
}

// The counters event is raised first, then the connection's device is pushed into the device list.
void TGatewayListConnections::CountersMoved(TGatewayObjectConnection* aConn) {
    dvCallQuietly(OnCountersChanged, this);
    CopyDevice(aConn);
}

void TGatewayListConnections::CopyDevice(TGatewayObjectConnection* aConn) {
    // Without a device list in the sibling set this does nothing. A null device is rejected by the
    // device list's Add.
    if (TGatewayListDevices* devices = FGatewayObjects.Devices.Get())
        devices->Add(aConn->Device());
}

// ---- TGatewayListDevices ----

TGatewayListDevices::TGatewayListDevices(TdvAbsClass* aOwner) : TGatewayDirectoryList(aOwner) {
    FGatewayObjects.Devices = this;
    Clear();
}

TGatewayObjectDevice* TGatewayListDevices::Items(int aIndex) const {
    return static_cast<TGatewayObjectDevice*>(TdvBaseListClass::Items(aIndex));
}

TGatewayObjectDevice* TGatewayListDevices::Add(std::span<const uint8_t> aCodeEx) {
    return static_cast<TGatewayObjectDevice*>(AddFromCodeEx(aCodeEx));
}

TGatewayObjectDevice* TGatewayListDevices::Add(const TRtcRecord& aRec) {
    return static_cast<TGatewayObjectDevice*>(AddFromRecord(aRec));
}

TGatewayObjectDevice* TGatewayListDevices::Add(TGatewayObjectDevice* aDevice) {
    // The device is added from its encoded form, so it goes through the same path as raw data.
    // Null gives null.
    return aDevice ? Add(aDevice->AsCodeEx()) : nullptr;
}

bool TGatewayListDevices::FindFromRecId(TGatewayObjectDevice*& aItem, uint32_t aRecID) const {
    aItem = static_cast<TGatewayObjectDevice*>(LastWithRecId(aRecID));
    return aItem != nullptr;
}

TdvOwned<TdvBaseClass> TGatewayListDevices::NewItem() {
    return dvNew<TGatewayObjectDevice>(nullptr);
}

namespace {

// The record id a record names under "r": its "i", or "r" itself when it is a number.
uint32_t RecIdOf(const TRtcRecord& aRec) {
    // For example, {"r": {"i": 7}} and {"r": 7} both give 7. A missing or null "r" gives 0, which
    // matches no item.
    const TRtcValue* info = aRec.Find("r");
    if (!info || info->isNull())
        return 0;
    if (const TRtcRecord* rec = info->asRecord())
        return rec->asCardinal("i");
    // A numeric value is cut down to 32 bits.
    return static_cast<uint32_t>(info->asLargeInt());
}

} // namespace

bool TGatewayListDevices::FindItem(TdvBaseClass*& aItem, const TRtcRecord& aRec) {
    // Devices are matched only by the record id of the incoming record.
    aItem = LastWithRecId(RecIdOf(aRec));
    return aItem != nullptr;
}

void TGatewayListDevices::RaiseItemEvent(TGatewayAbsObject* aItem, TGatewayObjectAction aAction) {
    dvCallQuietly(OnDeviceEvent, this, static_cast<TGatewayObjectDevice*>(aItem), aAction);
}

// ---- TGatewayListDeviceGroups ----

TGatewayListDeviceGroups::TGatewayListDeviceGroups(TdvAbsClass* aOwner) : TGatewayDirectoryList(aOwner) {
    FGatewayObjects.DeviceGroups = this;
    Clear();
}

TGatewayObjectDeviceGroup* TGatewayListDeviceGroups::Items(int aIndex) const {
    return static_cast<TGatewayObjectDeviceGroup*>(TdvBaseListClass::Items(aIndex));
}

TGatewayObjectDeviceGroup* TGatewayListDeviceGroups::Add(std::span<const uint8_t> aCodeEx) {
    return static_cast<TGatewayObjectDeviceGroup*>(AddFromCodeEx(aCodeEx));
}

TGatewayObjectDeviceGroup* TGatewayListDeviceGroups::Add(const TRtcRecord& aRec) {
    return static_cast<TGatewayObjectDeviceGroup*>(AddFromRecord(aRec));
}

TGatewayObjectDeviceGroup* TGatewayListDeviceGroups::Add(TGatewayObjectDeviceGroup* aDeviceGroup) {
    // The group is added from its encoded form. Null gives null.
    return aDeviceGroup ? Add(aDeviceGroup->AsCodeEx()) : nullptr;
}

bool TGatewayListDeviceGroups::FindFromRecId(TGatewayObjectDeviceGroup*& aItem, uint32_t aRecID) const {
    aItem = static_cast<TGatewayObjectDeviceGroup*>(LastWithRecId(aRecID));
    return aItem != nullptr;
}

TdvOwned<TdvBaseClass> TGatewayListDeviceGroups::NewItem() {
    return dvNew<TGatewayObjectDeviceGroup>(nullptr);
}

bool TGatewayListDeviceGroups::FindItem(TdvBaseClass*& aItem, const TRtcRecord& aRec) {
    // Device groups use the same record-id match as devices.
    aItem = LastWithRecId(RecIdOf(aRec));
    return aItem != nullptr;
}

void TGatewayListDeviceGroups::RaiseItemEvent(TGatewayAbsObject* aItem, TGatewayObjectAction aAction) {
    dvCallQuietly(OnDeviceGroupEvent, this, static_cast<TGatewayObjectDeviceGroup*>(aItem), aAction);
}

// ---- TGatewayListUsers ----

TGatewayListUsers::TGatewayListUsers(TdvAbsClass* aOwner) : TGatewayDirectoryList(aOwner) {
    FGatewayObjects.Users = this;
    Clear();
}

TGatewayObjectUser* TGatewayListUsers::Items(int aIndex) const {
    return static_cast<TGatewayObjectUser*>(TdvBaseListClass::Items(aIndex));
}

TGatewayObjectUser* TGatewayListUsers::Add(std::span<const uint8_t> aCodeEx) {
    return static_cast<TGatewayObjectUser*>(AddFromCodeEx(aCodeEx));
}

TGatewayObjectUser* TGatewayListUsers::Add(const TRtcRecord& aRec) {
    return static_cast<TGatewayObjectUser*>(AddFromRecord(aRec));
}

bool TGatewayListUsers::FindFromEMail(TGatewayObjectUser*& aUser, std::string_view aEMail) const {
    aUser = nullptr;
    const std::string email = NormalizeEMail(aEMail);
    if (email.empty())
        return false;
    for (int i = Count() - 1; i >= 0; --i) {
        if (Items(i)->EMail() == email) {
            aUser = Items(i);
            return true;
        }
    }
    return false;
}

TGatewayObjectUser* TGatewayListUsers::GetFromEMail(std::string_view aEMail) const {
    TGatewayObjectUser* user = nullptr;
    FindFromEMail(user, aEMail);
    return user;
}

bool TGatewayListUsers::FindFromRecId(TGatewayObjectUser*& aItem, uint32_t aRecID) const {
    aItem = static_cast<TGatewayObjectUser*>(LastWithRecId(aRecID));
    return aItem != nullptr;
}

bool TGatewayListUsers::RemoveFromEMail(std::string_view aEMail) {
    // Returns whether a user with that address existed. Remove ignores a null result.
    TGatewayObjectUser* user = GetFromEMail(aEMail);
    Remove(user);
    return user != nullptr;
}

TdvOwned<TdvBaseClass> TGatewayListUsers::NewItem() {
    return dvNew<TGatewayObjectUser>(nullptr);
}

bool TGatewayListUsers::FindItem(TdvBaseClass*& aItem, const TRtcRecord& aRec) {
    TGatewayObjectUser* user = nullptr;
    // Users in an incoming record are matched by e-mail address only. A record without "e" never
    // matches an existing user.
    if (Present(aRec, "e"))
        FindFromEMail(user, aRec.asWideString("e"));
    aItem = user;
    return user != nullptr;
}

void TGatewayListUsers::RaiseItemEvent(TGatewayAbsObject* aItem, TGatewayObjectAction aAction) {
    dvCallQuietly(OnUserEvent, this, static_cast<TGatewayObjectUser*>(aItem), aAction);
}

// ---- TGatewayDirectoryCenter ----

void TGatewayDirectoryCenter::Get(TGatewayBaseObject*& aObj, const std::string& aObjClassName,
                                  uint32_t aObjId) {
    // The class name is compared ignoring case. Connections are found by UID, devices and users by
    // record id. Any other class name, device groups included, leaves aObj null.
    aObj = nullptr;
    if (SameTextAscii(aObjClassName, "TGatewayObjectConnection")) {
        TGatewayObjectConnection* conn = nullptr;
        if (auto* list = FLists.Connections.Get(); list && list->FindFromUID(conn, aObjId))
            aObj = conn;
    } else if (SameTextAscii(aObjClassName, "TGatewayObjectDevice")) {
        TGatewayObjectDevice* device = nullptr;
        if (auto* list = FLists.Devices.Get(); list && list->FindFromRecId(device, aObjId))
            aObj = device;
    } else if (SameTextAscii(aObjClassName, "TGatewayObjectUser")) {
        TGatewayObjectUser* user = nullptr;
        if (auto* list = FLists.Users.Get(); list && list->FindFromRecId(user, aObjId))
            aObj = user;
    }
}

// ---- TGatewayObjectList ----

namespace {

using TListItems = std::vector<std::unique_ptr<TGatewayObjectListItem>>;

// "class name": [id, ...] for each item, in order.
void WriteMembers(TRtcRecord& aRec, const std::vector<TGatewayObjectListItem*>& aItems) {
    // Ids are grouped under their class name in first-seen order. For example, items Device 4,
    // User 9, Device 5 give Device: [4, 5] and User: [9].
    for (const TGatewayObjectListItem* item : aItems) {
        TRtcArray* ids = aRec.asArray(item->ObjClassName());
        if (!ids)
            ids = &aRec.NewArray(item->ObjClassName());
        ids->Add().setCardinal(item->ObjId());
    }
}

std::vector<TGatewayObjectListItem*> Pointers(const TListItems& aItems) {
    std::vector<TGatewayObjectListItem*> pointers;
    pointers.reserve(aItems.size());
    for (const auto& item : aItems)
        pointers.push_back(item.get());
    return pointers;
}

// Every (class name, id) pair of a member record, in order.
template <class TVisit>
void ForEachMember(const TRtcRecord& aMembers, TVisit&& aVisit) {
    // Fields that are not arrays, and null ids, are skipped.
    for (size_t f = 0; f < aMembers.FieldCount(); ++f) {
        const TRtcArray* ids = aMembers.FieldValue(f).asArray();
        if (!ids)
            continue;
        for (size_t i = 0; i < ids->Count(); ++i)
            if (const TRtcValue* id = ids->Find(i); id && !id->isNull())
                aVisit(aMembers.FieldName(f), id->asCardinal());
    }
}

// Returns null when the key is missing, null, or not a record.
const TRtcRecord* PresentRecord(const TRtcRecord& aRec, std::string_view aKey) {
    return Present(aRec, aKey) ? aRec.asRecord(aKey) : nullptr;
}

} // namespace

TGatewayObjectList::TGatewayObjectList(TGatewayObjectCenter* aObjectCenter)
    : TdvAbsClass(nullptr), FObjectCenter(aObjectCenter) {}

void TGatewayObjectList::Destroy() {
    // Clear records every member as removed. ResetChanges then discards those entries, so a list
    // being destroyed leaves no change set.
    FDestroying = true;
    Clear();
    ResetChanges();
    TdvAbsClass::Destroy();
}

TGatewayObjectListItem* TGatewayObjectList::Items(int aIndex) const {
    // Out-of-range indexes return null instead of failing. FItems owns its items, FItems_New only
    // points into FItems, and FItems_Removed owns separate copies of removed entries.
    return aIndex >= 0 && aIndex < Count() ? FItems[static_cast<size_t>(aIndex)].get() : nullptr;
}

TGatewayObjectListItem* TGatewayObjectList::ItemsNew(int aIndex) const {
    return aIndex >= 0 && aIndex < CountNew() ? FItems_New[static_cast<size_t>(aIndex)] : nullptr;
}

TGatewayObjectListItem* TGatewayObjectList::ItemsRemoved(int aIndex) const {
    return aIndex >= 0 && aIndex < CountRemoved() ? FItems_Removed[static_cast<size_t>(aIndex)].get()
                                                  : nullptr;
}

TGatewayBaseObject* TGatewayObjectList::AskCenter(const std::string& aObjClassName, uint32_t aObjId) const {
    TGatewayBaseObject* object = nullptr;
    // Without an object centre, every lookup gives null.
    if (FObjectCenter)
        FObjectCenter->Get(object, aObjClassName, aObjId);
    return object;
}

void TGatewayObjectList::UpdateChanged() {
    // The list counts as changed exactly when an addition or removal is pending.
    SetIsChanged(!FItems_New.empty() || !FItems_Removed.empty());
}

void TGatewayObjectList::Notify(TGatewayObjectListItem* aItem, TGatewayObjectAction aAction) {
    // The overridable hook runs before the external event handler.
    DoObjectEvent(aItem, aAction);
    dvCallQuietly(OnObjectEvent, this, aItem, aAction);
}

TGatewayObjectListItem* TGatewayObjectList::Add(TGatewayBaseObject* aObject) {
    // Null objects are ignored. Otherwise the entry is keyed by the object's class name and id.
    if (!aObject)
        return nullptr;
    return Add(aObject->ClassName(), aObject->ObjId(), aObject);
}

TGatewayObjectListItem* TGatewayObjectList::Add(const std::string& aObjClassName, uint32_t aObjId,
                                                TGatewayBaseObject* aObject) {
    TGatewayObjectListItem* item = nullptr;
    // An entry that is already a member gets a Change event instead of a duplicate. If it has no
    // object yet, the centre is asked again.
    if (Get(item, aObjClassName, aObjId)) {
        if (!item->Obj())
            item->SetObj(AskCenter(aObjClassName, aObjId));
        Notify(item, gateObjAct_Change);
        return item;
    }
    if (!aObject)
        aObject = AskCenter(aObjClassName, aObjId);
    item =
        FItems.emplace_back(std::make_unique<TGatewayObjectListItem>(aObject, aObjClassName, aObjId)).get();
    // Adding back an entry whose removal is pending cancels that removal. For example, removing
    // then re-adding Device 4 leaves both change sets empty and the list unchanged.
    const auto removed =
        std::find_if(FItems_Removed.rbegin(), FItems_Removed.rend(),
                     [&](const auto& aEntry) { return aEntry->Names(aObjClassName, aObjId); });
    if (removed != FItems_Removed.rend())
        FItems_Removed.erase(std::next(removed).base()); // re-added: its removal is void
    else if (std::none_of(FItems_New.begin(), FItems_New.end(),
                          [&](const auto* aEntry) { return aEntry->Names(aObjClassName, aObjId); }))
        FItems_New.push_back(item);
    UpdateChanged();
    Notify(item, gateObjAct_Add);
    return item;
}

bool TGatewayObjectList::Get(TGatewayObjectListItem*& aItem, TGatewayBaseObject* aObject) const {
    aItem = nullptr;
    return aObject && Get(aItem, aObject->ClassName(), aObject->ObjId());
}

bool TGatewayObjectList::Get(TGatewayObjectListItem*& aItem, const std::string& aObjClassName,
                             uint32_t aObjId) const {
    // Searches from the newest member backwards. The id must match exactly; the class name ignores
    // case.
    for (auto at = FItems.rbegin(); at != FItems.rend(); ++at) {
        if ((*at)->ObjId() == aObjId && SameTextAscii((*at)->ObjClassName(), aObjClassName)) {
            aItem = at->get();
            return true;
        }
    }
    aItem = nullptr;
    return false;
}

bool TGatewayObjectList::Exists(TGatewayBaseObject* aObject) const {
    TGatewayObjectListItem* item = nullptr;
    return Get(item, aObject);
}

bool TGatewayObjectList::Exists(const std::string& aObjClassName, uint32_t aObjId) const {
    TGatewayObjectListItem* item = nullptr;
    return Get(item, aObjClassName, aObjId);
}

void TGatewayObjectList::Remove(TGatewayBaseObject* aObject) {
    TGatewayObjectListItem* item = nullptr;
    if (Get(item, aObject))
        Remove(item);
}

void TGatewayObjectList::Remove(TGatewayObjectListItem* aItem) {
    // Null items and items not in this list are ignored.
    const auto member = std::find_if(FItems.begin(), FItems.end(),
                                     [aItem](const auto& aEntry) { return aEntry.get() == aItem; });
    if (!aItem || member == FItems.end())
        return;
    // Removing an entry whose addition is pending cancels that addition. Otherwise a new owned
    // entry records the removal, at most once for each class name and id.
    const auto added = std::find_if(FItems_New.rbegin(), FItems_New.rend(), [aItem](const auto* aEntry) {
        return aEntry->Names(aItem->ObjClassName(), aItem->ObjId());
    });
    if (added != FItems_New.rend())
        FItems_New.erase(std::next(added).base()); // it was new: nothing to report as removed
    else if (std::none_of(FItems_Removed.begin(), FItems_Removed.end(), [aItem](const auto& aEntry) {
                 return aEntry->Names(aItem->ObjClassName(), aItem->ObjId());
             }))
        FItems_Removed.push_back(
            std::make_unique<TGatewayObjectListItem>(aItem->Obj(), aItem->ObjClassName(), aItem->ObjId()));
    // Freed at the end of this call; no change set may keep pointing at it.
    std::unique_ptr<TGatewayObjectListItem> freed = std::move(*member);
    FItems.erase(member);
    // Drops any pointer left in the added set, so the set never refers to a freed item.
    std::erase(FItems_New, aItem);
    UpdateChanged();
    // The event runs while the item is still alive. Handlers must not keep the pointer after they
    // return.
    Notify(aItem, gateObjAct_Remove);
}

void TGatewayObjectList::Clear() {
    // Members are removed from the back, and each removal goes through the change bookkeeping and
    // raises an event.
    while (!FItems.empty())
        Remove(FItems.back().get());
}

void TGatewayObjectList::ResetChanges() {
    FItems_Removed.clear();
    FItems_New.clear();
    SetIsChanged(false);
}

void TGatewayObjectList::Assign(TGatewayObjectList& aDst) const {
    if (&aDst == this)
        return;
    // The whole rebuild runs inside one update block. The block is closed on both the normal and
    // the exception path, and the exception is then passed on.
    aDst.UpdateBegin();
    try {
        aDst.Clear();
        // Resetting here discards the removals produced by clearing. The reset after the loop
        // discards the additions, so the change sets copied next match the source exactly.
        aDst.ResetChanges();
        for (const auto& item : FItems)
            aDst.Add(item->ObjClassName(), item->ObjId(), item->Obj());
        aDst.ResetChanges();
        for (const TGatewayObjectListItem* entry : FItems_New) {
            TGatewayObjectListItem* own = nullptr;
            // Pending additions are mapped to the destination's own items, since FItems_New must
            // point into the same list's FItems.
            if (aDst.Get(own, entry->ObjClassName(), entry->ObjId()))
                aDst.FItems_New.push_back(own);
        }
        for (const auto& entry : FItems_Removed)
            aDst.FItems_Removed.push_back(std::make_unique<TGatewayObjectListItem>(
                entry->Obj(), entry->ObjClassName(), entry->ObjId()));
        aDst.UpdateChanged();
    } catch (...) {
        aDst.UpdateEnd();
        throw;
    }
    aDst.UpdateEnd();
}

// All ids are read from the record first, and only then is the centre asked to resolve them.
std::vector<TGatewayObjectList::TMember> TGatewayObjectList::ReadMembers(const TRtcRecord& aRec) const {
    std::vector<TMember> members;
    ForEachMember(aRec, [&](const std::string& aObjClassName, uint32_t aObjId) {
        members.push_back({aObjClassName, aObjId, nullptr});
    });
    for (TMember& member : members)
        member.Obj = AskCenter(member.ObjClassName, member.ObjId);
    return members;
}

void TGatewayObjectList::AddMembers(const std::vector<TMember>& aMembers) {
    for (const TMember& member : aMembers)
        Add(member.ObjClassName, member.ObjId, member.Obj);
}

bool TGatewayObjectList::fromRtcRecord(const TRtcRecord& aRec) {
    const TRtcRecord* members = PresentRecord(aRec, "l");
    if (!members)
        return false;
    // Looked up before anything changes: a centre that fails leaves the list as it was.
    const std::vector<TMember> read = ReadMembers(*members);
    // After the reset, each loaded member is added again, so the loaded list reports all of its
    // members as pending additions.
    Clear();
    ResetChanges();
    AddMembers(read);
    return true;
}

bool TGatewayObjectList::fromRtcRecord_Changes(const TRtcRecord& aRec) {
    // Without an "n" record the call does nothing and returns false, even if "r" is present.
    const TRtcRecord* added = PresentRecord(aRec, "n");
    if (!added)
        return false;
    ForEachMember(*added, [&](const std::string& aObjClassName, uint32_t aObjId) {
        // Ids that are already members are marked as new as well.
        TGatewayObjectListItem* item = Add(aObjClassName, aObjId, nullptr);
        if (std::find(FItems_New.begin(), FItems_New.end(), item) == FItems_New.end())
            FItems_New.push_back(item);
    });
    if (const TRtcRecord* removed = PresentRecord(aRec, "r"))
        ForEachMember(*removed, [&](const std::string& aObjClassName, uint32_t aObjId) {
            // Add first makes sure an entry exists, so Remove has something to act on. An id that
            // was absent, or was just added under "n", is cancelled with no removal recorded. A
            // long-standing member is recorded as removed.
            Remove(Add(aObjClassName, aObjId, nullptr));
        });
    UpdateChanged();
    return true;
}

void TGatewayObjectList::toRtcRecord(TRtcRecord& aRec) {
    // The record is emptied first. Members are written under "l" as arrays of ids keyed by class
    // name.
    aRec.Clear();
    aRec.setAutoCreate(true);
    WriteMembers(aRec.NewRecord("l"), Pointers(FItems));
}

void TGatewayObjectList::toRtcRecord_Changes(TRtcRecord& aRec) {
    // Unlike toRtcRecord, the record is not cleared. Additions go under "n" and removals under
    // "r".
    aRec.setAutoCreate(true);
    WriteMembers(aRec.NewRecord("n"), FItems_New);
    WriteMembers(aRec.NewRecord("r"), Pointers(FItems_Removed));
}

std::string TGatewayObjectList::AsCode() {
    TRtcRecord rec;
    // A fresh record is used. Only the "l" section ends up in the returned code.
    rec.setAutoCreate(true);
    toRtcRecord(rec);
    return rec.toCode();
}

void TGatewayObjectList::SetAsCode(std::string_view aCode) {
    std::vector<TMember> read;
    try {
        const TRtcRecord rec = TRtcRecord::FromCode(aCode);
        const TRtcRecord* members = PresentRecord(rec, "l");
        if (!members)
            return;
        read = ReadMembers(*members);
    } catch (...) {
        return; // unreadable text or a failing centre: the list stays as it was
    }
    // Clearing and re-adding happen outside the try block, so exceptions raised there reach the
    // caller.
    Clear();
    ResetChanges();
    AddMembers(read);
}

TBytes TGatewayObjectList::AsCodeEx() {
    const std::string code = AsCode();
    // Each character of the code text becomes one byte. SetAsCodeEx turns the bytes back into
    // text.
    return TBytes(code.begin(), code.end());
}

void TGatewayObjectList::SetAsCodeEx(std::span<const uint8_t> aBytes) {
    SetAsCode(std::string(aBytes.begin(), aBytes.end()));
}
