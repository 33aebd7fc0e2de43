#pragma once
// The gateway directory: the client-side picture of what the gateway knows. Connections, devices,
// device groups and users are record-backed objects (TGatewayAbsObject and descendants); four typed
// lists hold them and can be linked to one another (TGatewayObjects); a membership list
// (TGatewayObjectList) names directory objects by class name and id and tracks added and removed
// members.
//
// Objects follow the freeing rule of dvClasses.h: created with new (dvNew), freed through Free(); a
// list owns its items and an item freed by anyone leaves its list. Whoever must hold on to a
// directory object it does not own keeps a TdvWeakRef: it reads nullptr once the object is on its way
// out, so nothing is left pointing at a freed object.

#include "dvClasses.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What happened to a directory object; events carry it.
enum TGatewayObjectAction : uint8_t {
    gateObjAct_Add,
    gateObjAct_Change,
    gateObjAct_Status,
    gateObjAct_Select,
    gateObjAct_Unselect,
    gateObjAct_Login,
    gateObjAct_Logout,
    gateObjAct_Remove,
    gateObjAct_SaveToDB,
    gateObjAct_DeleteFromDB,
};

// Image names of the GUI image lists: "GateObjectImg_" + aName, "DeviceTypeImg_" + aName,
// "GlobalImg_" + aName.
std::string GateObjectImageName(const std::string& aName);
std::string DeviceTypeImageName(const std::string& aName);
std::string GlobalImageName(const std::string& aName);

// Blanks and control characters dropped at both ends.
std::string TrimBlanks(std::string_view aText);
// A..Z lowered; nothing else changes.
std::string LowerAscii(std::string_view aText);
// The form e-mail addresses are kept and compared in: trimmed, A..Z lowered.
std::string NormalizeEMail(std::string_view aText);

// Tells holders of a TdvWeakRef whether the object is still there. An object ends its liveness on
// the way out, before anything else of its destruction runs.
class TdvLiveness {
public:
    std::weak_ptr<const void> Token() const { return FToken; }
    bool Alive() const { return FToken != nullptr; }
    void End() { FToken.reset(); }

private:
    std::shared_ptr<const void> FToken = std::make_shared<char>();
};

// A pointer to an object this holder does not own; nullptr once the object has started to go.
// T provides Liveness(). One thread at a time, like the objects themselves.
template <class T>
class TdvWeakRef {
public:
    TdvWeakRef() = default;
    TdvWeakRef(T* aObject) : FObject(aObject), FAlive(aObject ? aObject->Liveness().Token() : TToken()) {}

    T* Get() const { return FAlive.expired() ? nullptr : FObject; }
    explicit operator bool() const { return Get() != nullptr; }
    T* operator->() const { return Get(); }
    bool operator==(const TdvWeakRef& aOther) const { return Get() == aOther.Get(); }

private:
    using TToken = std::weak_ptr<const void>;
    T* FObject = nullptr;
    TToken FAlive;
};

// Base of every directory object: its record id is its ObjId; display text, type and image name for
// the screens; the class name by which membership lists name it.
class TGatewayAbsObject : public TdvBaseClass {
public:
    explicit TGatewayAbsObject(TdvAbsClass* aOwner);

    uint32_t GetObjId() const override { return RecInfo().Id(); }
    void SetObjId(uint32_t aValue) override { RecInfo().SetId(aValue); }

    // RecInfo's dtDelete is not 0. Writing false clears it; true stamps the current time unless it is
    // deleted already. Either way, once the record information counts as changed, the object is marked
    // changed (outside update brackets).
    bool isDeleted() const { return RecInfo().isDeleted(); }
    void SetIsDeleted(bool aValue);

    std::string DisplayText() const { return GetDisplayText(); }
    std::string ObjType() const { return GetObjType(); }
    std::string ObjImageName() const { return GetObjImageName(); }
    // The class name membership lists carry ("TGatewayObjectDevice").
    virtual std::string ClassName() const = 0;

    const TdvLiveness& Liveness() const { return FLiveness; }

protected:
    ~TGatewayAbsObject() override = default;
    void Destroy() override;

    virtual std::string GetDisplayText() const = 0;
    virtual std::string GetObjType() const = 0;
    virtual std::string GetObjImageName() const = 0;

private:
    TdvLiveness FLiveness;
};

// Base of the connection, device and user objects: anything that can be a list member or a target.
// They share the online state and its two events, which the directory lists use for their counters.
class TGatewayBaseObject : public TGatewayAbsObject {
public:
    using TGatewayAbsObject::TGatewayAbsObject;

    bool Online() const { return FOnline; }
    // An unchanged value does nothing. Otherwise stored; going online undeletes the record
    // information; the object is marked changed; then OnLogin or OnLogout (errors swallowed).
    virtual void SetOnline(bool aValue);

    // Raised when Online becomes true / false (sender = the object). A directory list sets both on
    // the items it holds.
    TdvNotifyEvent OnLogin;
    TdvNotifyEvent OnLogout;

protected:
    ~TGatewayBaseObject() override = default;

    bool FOnline = false;
};

class TGatewayObjectList;
class TGatewayObjectConnection;
class TGatewayObjectDevice;
class TGatewayObjectUser;
class TGatewayListConnections;
class TGatewayListDevices;
class TGatewayListDeviceGroups;
class TGatewayListUsers;

// A directory object with members (a TGatewayObjectList it is given and frees).
class TGatewayBaseObjectGroup : public TGatewayAbsObject {
public:
    using TGatewayAbsObject::TGatewayAbsObject;

    // None after creation.
    TGatewayObjectList* Items() const { return FItems.get(); }
    // Takes the member list over; a previous one is freed.
    void SetItems(TdvOwned<TGatewayObjectList> aItems);
    // 0 without a member list.
    int ItemCount() const;

protected:
    ~TGatewayBaseObjectGroup() override = default;
    void Destroy() override;

private:
    TdvOwned<TGatewayObjectList> FItems;
};

// A device group. Record: "r" record information, "n" Name (wide string), "s" IsSystemGroup.
class TGatewayObjectDeviceGroup : public TGatewayBaseObjectGroup {
public:
    using TGatewayBaseObjectGroup::TGatewayBaseObjectGroup;

    const std::string& Name() const { return FName; }
    void SetName(const std::string& aValue);
    bool IsSystemGroup() const { return FIsSystemGroup; }
    void SetIsSystemGroup(bool aValue);

    // Reads each key that is present, through the setters; always true.
    bool fromRtcRecord(const TRtcRecord& aRec) override;
    // Empties aRec, then writes all three keys.
    void toRtcRecord(TRtcRecord& aRec) override;
    std::string ClassName() const override { return "TGatewayObjectDeviceGroup"; }

protected:
    ~TGatewayObjectDeviceGroup() override = default;
    std::string GetDisplayText() const override { return FName; }
    std::string GetObjType() const override { return "Cihaz Grubu"; }
    std::string GetObjImageName() const override { return GateObjectImageName("DeviceGroup"); }

private:
    std::string FName;
    bool FIsSystemGroup = false;
};

// The person behind an account user (shared by the directory and the account snapshot). Record:
// "r" record information, "a" Active, "av" Avatar, "g" Gender, "n" Name, "s" Surename, "tt" Title,
// "u" Username, "p" Password, "e" EMail, "cp" CellPhone, "cpv" CellPhoneValid, "ut" UserType. Each
// key is read only when present and not null. Setters keep their value in normal form and mark the
// person changed only when that differs.
class TGatewayObjectUser : public TGatewayBaseObject {
public:
    using TGatewayBaseObject::TGatewayBaseObject;

    uint32_t UID() const { return FUID; }
    void SetUID(uint32_t aValue) { FUID = aValue; }
    const TBytes& Avatar() const { return FAvatar; }
    void SetAvatar(const TBytes& aValue);
    // Trimmed.
    const std::string& Name() const { return FName; }
    void SetName(const std::string& aValue);
    const std::string& Surename() const { return FSurename; }
    void SetSurename(const std::string& aValue);
    const std::string& Title() const { return FTitle; }
    void SetTitle(const std::string& aValue);
    TdvGender Gender() const { return FGender; }
    void SetGender(TdvGender aValue);
    // NormalizeCode form.
    const std::string& Username() const { return FUsername; }
    void SetUsername(const std::string& aValue);
    // As received.
    const std::string& Password() const { return FPassword; }
    void SetPassword(const std::string& aValue);
    // NormalizeEMail form.
    const std::string& EMail() const { return FEMail; }
    void SetEMail(const std::string& aValue);
    // NormalizePhone form.
    const std::string& CellPhone() const { return FCellPhone; }
    void SetCellPhone(const std::string& aValue);
    bool CellPhoneValid() const { return FCellPhoneValid; }
    void SetCellPhoneValid(bool aValue);
    TdvUserType UserType() const { return FUserType; }
    void SetUserType(TdvUserType aValue);
    bool Active() const { return FActive; }
    void SetActive(bool aValue);

    bool fromRtcRecord(const TRtcRecord& aRec) override;
    // "r" first (reusing one that aRec holds), then the keys in the order above.
    void toRtcRecord(TRtcRecord& aRec) override;
    std::string ClassName() const override { return "TGatewayObjectUser"; }

protected:
    ~TGatewayObjectUser() override = default;
    // Name and Surename, trimmed.
    std::string GetDisplayText() const override;
    std::string GetObjType() const override { return "Yönetici"; }
    std::string GetObjImageName() const override;

private:
    template <class T>
    void Store(T& aField, const T& aValue);

    uint32_t FUID = 0;
    TBytes FAvatar;
    std::string FName;
    std::string FSurename;
    std::string FTitle;
    TdvGender FGender = ugMan;
    std::string FUsername;
    std::string FPassword;
    std::string FEMail;
    std::string FCellPhone;
    bool FCellPhoneValid = false;
    TdvUserType FUserType = lcutUser;
    bool FActive = false;
};

// The four directory lists linked to one another. A list that is freed reads as none here.
struct TGatewayObjects {
    TdvWeakRef<TGatewayListConnections> Connections;
    TdvWeakRef<TGatewayListDevices> Devices;
    TdvWeakRef<TGatewayListDeviceGroups> DeviceGroups;
    TdvWeakRef<TGatewayListUsers> Users;

    bool operator==(const TGatewayObjects& aOther) const = default;
};

// What the four directory lists share: online/offline counters, the link to the other lists, the
// lookups by record id and removal. Items are freed by the list (Remove, Clear, a merge that drops
// them, the list's end) or leave it when freed elsewhere.
//
// Counters: every item of the list counts, visible or not: CountOnline + CountOffline = Count in
// the lists that count (connections, devices, users). Logins and logouts of items move them.
class TGatewayDirectoryList : public TGatewayBaseListClass {
public:
    explicit TGatewayDirectoryList(TdvAbsClass* aOwner);

    int CountOnline() const { return FCountOnline; }
    int CountOffline() const { return FCountOffline; }

    const TGatewayObjects& GatewayObjects() const { return FGatewayObjects; }
    // Stored with this list in its own slot; a different value is handed on to every list it
    // names (device groups, users, devices, connections), so that setting it on one links all.
    void SetGatewayObjects(TGatewayObjects aValue);

    // Frees every item, then both counters := 0.
    void Clear() override;
    // Frees aItem when it is an item of this list.
    void Remove(TGatewayAbsObject* aItem);
    bool RemoveFromRecId(uint32_t aRecId);

    const TdvLiveness& Liveness() const { return FLiveness; }

protected:
    ~TGatewayDirectoryList() override = default;
    void Destroy() override;

    // The last item whose record id is aRecId; none for 0.
    TGatewayAbsObject* LastWithRecId(uint32_t aRecId) const;

    virtual void PutSelf(TGatewayObjects& aValue) = 0;
    // Raises the list's item event (when set; errors swallowed).
    virtual void RaiseItemEvent(TGatewayAbsObject* aItem, TGatewayObjectAction aAction) = 0;
    // Whether the list counts its items online and offline.
    virtual bool CountsOnline() const { return true; }
    // After a login or logout of an item moved the counters.
    virtual void DoItemLogin(TGatewayBaseObject* /*aItem*/) {}
    virtual void DoItemLogout(TGatewayBaseObject* /*aItem*/) {}

    void ItemAdded(TdvBaseClass* aItem) override;
    void ItemChanged(TdvBaseClass* aItem) override;
    void ItemRemoved(TdvBaseClass* aItem) override;

    int FCountOffline = 0;
    int FCountOnline = 0;
    TGatewayObjects FGatewayObjects;

private:
    void ItemLogin(TdvAbsClass* aSender);
    void ItemLogout(TdvAbsClass* aSender);

    TdvLiveness FLiveness;
};

using TGatewayObjectConnectionEvent = std::function<void(
    TGatewayListConnections* aSender, TGatewayObjectConnection* aConnInfo, TGatewayObjectAction aAction)>;
using TGatewayObjectDeviceEvent = std::function<void(
    TGatewayListDevices* aSender, TGatewayObjectDevice* aDeviceInfo, TGatewayObjectAction aAction)>;
using TGatewayObjectDeviceGroupEvent =
    std::function<void(TGatewayListDeviceGroups* aSender, TGatewayObjectDeviceGroup* aDeviceGroup,
                       TGatewayObjectAction aAction)>;
using TGatewayObjectUserEvent =
    std::function<void(TGatewayListUsers* aSender, TGatewayObjectUser* aUser, TGatewayObjectAction aAction)>;

// Connections, named by their session UID ("s"."u" in the record).
class TGatewayListConnections : public TGatewayDirectoryList {
public:
    explicit TGatewayListConnections(TdvAbsClass* aOwner);

    TGatewayObjectConnectionEvent OnItemEvent;
    // Raised when the counters may have moved: a login, a logout, a visible item added or removed.
    TdvNotifyEvent OnCountersChanged;

    TGatewayObjectConnection* Items(int aIndex) const;
    // Merge into the connection the record names, or a new one; then, when linked to a device list,
    // a copy of its device goes there. None for empty or unreadable bytes.
    TGatewayObjectConnection* Add(std::span<const uint8_t> aCodeEx);
    TGatewayObjectConnection* Add(const TRtcRecord& aRec);
    // The last connection with that UID; 0 finds nothing.
    bool FindFromUID(TGatewayObjectConnection*& aConn, uint32_t aConnUID) const;
    bool FindFromRecId(TGatewayObjectConnection*& aItem, uint32_t aRecID) const;
    bool RemoveFromUID(uint32_t aConnUID);

protected:
    ~TGatewayListConnections() override = default;
    TdvOwned<TdvBaseClass> NewItem() override;
    bool FindItem(TdvBaseClass*& aItem, const TRtcRecord& aRec) override;
    std::string GetObjImageName() const override { return GateObjectImageName("DeviceGroup"); }
    std::string GetObjType() const override { return "Terminaller"; }
    void VisibleChanged(TdvBaseClass* aItem) override;
    void PutSelf(TGatewayObjects& aValue) override { aValue.Connections = this; }
    void RaiseItemEvent(TGatewayAbsObject* aItem, TGatewayObjectAction aAction) override;
    void DoItemLogin(TGatewayBaseObject* aItem) override;
    void DoItemLogout(TGatewayBaseObject* aItem) override;

private:
    // A login or logout: the counters moved, and the device list hears of the device.
    void CountersMoved(TGatewayObjectConnection* aConn);
    void CopyDevice(TGatewayObjectConnection* aConn);
};

// Devices, named by their record id ("r"."i").
class TGatewayListDevices : public TGatewayDirectoryList {
public:
    explicit TGatewayListDevices(TdvAbsClass* aOwner);

    TGatewayObjectDeviceEvent OnDeviceEvent;

    TGatewayObjectDevice* Items(int aIndex) const;
    TGatewayObjectDevice* Add(std::span<const uint8_t> aCodeEx);
    TGatewayObjectDevice* Add(const TRtcRecord& aRec);
    // A copy made from aDevice's code form (merged into the device with its record id), never
    // aDevice itself.
    TGatewayObjectDevice* Add(TGatewayObjectDevice* aDevice);
    bool FindFromRecId(TGatewayObjectDevice*& aItem, uint32_t aRecID) const;

protected:
    ~TGatewayListDevices() override = default;
    TdvOwned<TdvBaseClass> NewItem() override;
    bool FindItem(TdvBaseClass*& aItem, const TRtcRecord& aRec) override;
    std::string GetObjImageName() const override { return DeviceTypeImageName("laptop_outline"); }
    std::string GetObjType() const override { return "Cihazlar"; }
    void PutSelf(TGatewayObjects& aValue) override { aValue.Devices = this; }
    void RaiseItemEvent(TGatewayAbsObject* aItem, TGatewayObjectAction aAction) override;
};

// Device groups, named by their record id ("r"."i"). Not counted online or offline.
class TGatewayListDeviceGroups : public TGatewayDirectoryList {
public:
    explicit TGatewayListDeviceGroups(TdvAbsClass* aOwner);

    TGatewayObjectDeviceGroupEvent OnDeviceGroupEvent;

    TGatewayObjectDeviceGroup* Items(int aIndex) const;
    TGatewayObjectDeviceGroup* Add(std::span<const uint8_t> aCodeEx);
    TGatewayObjectDeviceGroup* Add(const TRtcRecord& aRec);
    // A copy made from aDeviceGroup's code form, never aDeviceGroup itself.
    TGatewayObjectDeviceGroup* Add(TGatewayObjectDeviceGroup* aDeviceGroup);
    bool FindFromRecId(TGatewayObjectDeviceGroup*& aItem, uint32_t aRecID) const;

protected:
    ~TGatewayListDeviceGroups() override = default;
    TdvOwned<TdvBaseClass> NewItem() override;
    bool FindItem(TdvBaseClass*& aItem, const TRtcRecord& aRec) override;
    std::string GetObjImageName() const override { return GateObjectImageName("DeviceGroup"); }
    std::string GetObjType() const override { return "Cihaz Grupları"; }
    void PutSelf(TGatewayObjects& aValue) override { aValue.DeviceGroups = this; }
    void RaiseItemEvent(TGatewayAbsObject* aItem, TGatewayObjectAction aAction) override;
    bool CountsOnline() const override { return false; }
};

// Users, named by their e-mail ("e").
class TGatewayListUsers : public TGatewayDirectoryList {
public:
    explicit TGatewayListUsers(TdvAbsClass* aOwner);

    TGatewayObjectUserEvent OnUserEvent;

    TGatewayObjectUser* Items(int aIndex) const;
    TGatewayObjectUser* Add(std::span<const uint8_t> aCodeEx);
    TGatewayObjectUser* Add(const TRtcRecord& aRec);
    // The last user whose e-mail equals aEMail in NormalizeEMail form; an empty value finds nothing.
    bool FindFromEMail(TGatewayObjectUser*& aUser, std::string_view aEMail) const;
    TGatewayObjectUser* GetFromEMail(std::string_view aEMail) const;
    bool FindFromRecId(TGatewayObjectUser*& aItem, uint32_t aRecID) const;
    bool RemoveFromEMail(std::string_view aEMail);

protected:
    ~TGatewayListUsers() override = default;
    TdvOwned<TdvBaseClass> NewItem() override;
    bool FindItem(TdvBaseClass*& aItem, const TRtcRecord& aRec) override;
    std::string GetObjImageName() const override { return GateObjectImageName("Admin_Outline"); }
    std::string GetObjType() const override { return "Yöneticiler"; }
    void PutSelf(TGatewayObjects& aValue) override { aValue.Users = this; }
    void RaiseItemEvent(TGatewayAbsObject* aItem, TGatewayObjectAction aAction) override;
};

// A member of a membership list: a directory object named by class name and id. The object is not
// owned; it reads as none once freed.
class TGatewayObjectListItem {
public:
    TGatewayObjectListItem(TGatewayBaseObject* aObj, std::string aObjClassName, uint32_t aObjId)
        : FObj(aObj), FObjId(aObjId), FObjClassName(std::move(aObjClassName)) {}

    TGatewayBaseObject* Obj() const { return FObj.Get(); }
    void SetObj(TGatewayBaseObject* aValue) { FObj = aValue; }
    uint32_t ObjId() const { return FObjId; }
    void SetObjId(uint32_t aValue) { FObjId = aValue; }
    const std::string& ObjClassName() const { return FObjClassName; }
    void SetObjClassName(const std::string& aValue) { FObjClassName = aValue; }

    // Same id and exactly the same class name.
    bool Names(const std::string& aObjClassName, uint32_t aObjId) const {
        return FObjId == aObjId && FObjClassName == aObjClassName;
    }

private:
    TdvWeakRef<TGatewayBaseObject> FObj;
    uint32_t FObjId;
    std::string FObjClassName;
};

// Resolves class name and id to a directory object for a membership list.
class TGatewayObjectCenter {
public:
    virtual ~TGatewayObjectCenter() = default;
    // aObj := the object of that class and id, or none.
    virtual void Get(TGatewayBaseObject*& aObj, const std::string& aObjClassName, uint32_t aObjId) = 0;
};

// A centre over the four directory lists: a connection by its UID, a device or a user by its record
// id (class names compared without regard to ASCII case). Device groups are not list members.
class TGatewayDirectoryCenter : public TGatewayObjectCenter {
public:
    explicit TGatewayDirectoryCenter(TGatewayObjects aLists) : FLists(std::move(aLists)) {}
    void Get(TGatewayBaseObject*& aObj, const std::string& aObjClassName, uint32_t aObjId) override;

private:
    TGatewayObjects FLists;
};

using TGatewayObjectListItemEvent = std::function<void(
    TGatewayObjectList* aSender, TGatewayObjectListItem* aItem, TGatewayObjectAction aAction)>;

// Members named by class name and id, with the change sets of added and removed members. Records:
//   members  "l": {class name: [id, ...], ...} in list order
//   changes  "n": added set, "r": removed set, each in the same form
// isChanged is true exactly when a change set is not empty. Objects the members name are not owned;
// the members and the copies in the removed set are, until ResetChanges.
class TGatewayObjectList : public TdvAbsClass {
public:
    // aObjectCenter is not owned; it supplies the objects of members added without one. Without a
    // centre such members have none.
    explicit TGatewayObjectList(TGatewayObjectCenter* aObjectCenter);

    TGatewayObjectListItemEvent OnObjectEvent;

    int Count() const { return static_cast<int>(FItems.size()); }
    int CountNew() const { return static_cast<int>(FItems_New.size()); }
    int CountRemoved() const { return static_cast<int>(FItems_Removed.size()); }
    // nullptr outside the range.
    TGatewayObjectListItem* Items(int aIndex) const;
    TGatewayObjectListItem* ItemsNew(int aIndex) const;
    TGatewayObjectListItem* ItemsRemoved(int aIndex) const;

    // False (nothing changed) without "l"; otherwise the members become those of "l".
    virtual bool fromRtcRecord(const TRtcRecord& aRec);
    // False (nothing changed) without "n"; otherwise "n" is added (counting as added) and "r"
    // removed.
    virtual bool fromRtcRecord_Changes(const TRtcRecord& aRec);
    virtual void toRtcRecord(TRtcRecord& aRec);
    virtual void toRtcRecord_Changes(TRtcRecord& aRec);

    // None for none.
    virtual TGatewayObjectListItem* Add(TGatewayBaseObject* aObject);
    // The member of that class name (any ASCII case) and id, or a new one.
    virtual TGatewayObjectListItem* Add(const std::string& aObjClassName, uint32_t aObjId,
                                        TGatewayBaseObject* aObject);
    // The last member of that class name (any ASCII case) and id.
    virtual bool Get(TGatewayObjectListItem*& aItem, TGatewayBaseObject* aObject) const;
    virtual bool Get(TGatewayObjectListItem*& aItem, const std::string& aObjClassName, uint32_t aObjId) const;
    virtual bool Exists(TGatewayBaseObject* aObject) const;
    virtual bool Exists(const std::string& aObjClassName, uint32_t aObjId) const;
    virtual void Remove(TGatewayBaseObject* aObject);
    // Nothing unless aItem is a member.
    virtual void Remove(TGatewayObjectListItem* aItem);
    // Removes every member, last first; the removals stay in the change sets.
    virtual void Clear();
    // Empties both change sets.
    void ResetChanges();
    // aDst gets this list's members and change sets.
    void Assign(TGatewayObjectList& aDst) const;

    // Writing: text that does not read, or a centre that fails, leaves the list as it was.
    std::string AsCode();
    void SetAsCode(std::string_view aCode);
    TBytes AsCodeEx();
    void SetAsCodeEx(std::span<const uint8_t> aBytes);

protected:
    ~TGatewayObjectList() override = default;
    void Destroy() override;
    virtual void DoObjectEvent(TGatewayObjectListItem* /*aItem*/, TGatewayObjectAction /*aAction*/) {}

private:
    struct TMember {
        std::string ObjClassName;
        uint32_t ObjId;
        TGatewayBaseObject* Obj;
    };
    using TItems = std::vector<std::unique_ptr<TGatewayObjectListItem>>;

    TGatewayBaseObject* AskCenter(const std::string& aObjClassName, uint32_t aObjId) const;
    // The members a record names, with their objects looked up first.
    std::vector<TMember> ReadMembers(const TRtcRecord& aRec) const;
    void AddMembers(const std::vector<TMember>& aMembers);
    void UpdateChanged();
    void Notify(TGatewayObjectListItem* aItem, TGatewayObjectAction aAction);

    TGatewayObjectCenter* FObjectCenter;
    TItems FItems;
    std::vector<TGatewayObjectListItem*> FItems_New;
    TItems FItems_Removed;
};
