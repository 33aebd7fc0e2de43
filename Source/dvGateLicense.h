#pragma once
// The account snapshot: what the account service lets a signed-in user see. Users (with their
// person record), customers, customer-user links, servers and server-user links, one list each,
// merged from snapshot records by natural keys (e-mail, customer code, server code, id pairs) and
// from single-record pushes, with add/change/remove events for the registered handlers.
//
//   TdvLicense license;
//   TdvLicenseHandler handler;                  // registered process-wide while it lives
//   handler.SetLicense(&license);
//   handler.OnServer = [](TdvLicense*, TdvLicenseServer* aServer, TdvLicenseEventAction aAction) {...};
//   license.FromCode(snapshotCode);             // merge: update, add, remove what is gone
//   for (int i = 0; i < license.Servers()->Count(); ++i)
//       use(license.Servers()->Items(i)->Caption());
//
// Links. Records refer to each other by record id ("lr"."i"): a customer user names its customer and
// user, a server its customer, a server user its server and user. The links are resolved on use
// through the snapshot's indices (a hash lookup), never kept as pointers, so removing a record or
// clearing the snapshot leaves nothing pointing at a freed record; a link whose record is gone reads
// as none. A user's servers and a server's users are the server-user links of that moment.
//
// Scale. Each list keeps its order and, beside it, hash indices from its match key and record id
// (and, for the links, from either id) to its records, kept in step when records are added, removed
// or renamed, so merging a snapshot is linear in its size.
//
// Ownership. Records are created with new and freed through Free() (dvClasses.h); a list owns its
// records, and a record freed by anyone else leaves its list (raising its remove event).
//
// Threads. Merging, removal and events run on the main thread. The server list's lock guards its
// items (insertion, removal, search, writing) and the snapshot's lock guards ProcessSignIn, so that
// another thread may look servers up; no lock is held while an event is raised.

#include "Device/dvDevice.h"
#include "dvGateObjects.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

enum TdvLicenseEventAction : uint8_t { leaAdd, leaChange, leaRemove, leaSaveToDB, leaDeleteFromDB };
enum TdvLicenseCustomerType : uint8_t { lcustomerCorporate, lcustomerPersonal };

class TdvLicense;
class TdvLicenseUser;
class TdvLicenseCustomer;
class TdvLicenseCustomerUser;
class TdvLicenseServer;
class TdvLicenseServerUser;
class TdvLicenseUsers;
class TdvLicenseCustomers;
class TdvLicenseCustomerUsers;
class TdvLicenseServers;
class TdvLicenseServerUsers;

// ---- Storage of the snapshot lists

// The records of one list in their order. Removal leaves a hole that the next positional read
// closes, so that removing many records costs one pass.
template <class T>
class TdvLicenseItems {
public:
    int Count() const { return static_cast<int>(FItems.size() - FHoles); }
    // nullptr outside 0..Count-1.
    T* Items(int aIndex) const {
        if (aIndex < 0 || aIndex >= Count())
            return nullptr;
        Compact();
        return FItems[static_cast<size_t>(aIndex)];
    }
    bool Holds(const T* aItem) const {
        return aItem && aItem->FListPos < FItems.size() && FItems[aItem->FListPos] == aItem;
    }
    void Append(T* aItem) {
        aItem->FListPos = FItems.size();
        FItems.push_back(aItem);
    }
    void Take(T* aItem) {
        FItems[aItem->FListPos] = nullptr;
        ++FHoles;
        while (!FItems.empty() && !FItems.back()) {
            FItems.pop_back();
            --FHoles;
        }
    }
    // The records in order, as they are now.
    std::vector<T*> Snapshot() const {
        Compact();
        return FItems;
    }

private:
    void Compact() const {
        if (FHoles == 0)
            return;
        size_t to = 0;
        for (T* item : FItems) {
            if (!item)
                continue;
            item->FListPos = to;
            FItems[to++] = item;
        }
        FItems.resize(to);
        FHoles = 0;
    }

    mutable std::vector<T*> FItems;
    mutable size_t FHoles = 0;
};

// Records of one list by a key; records sharing a key are kept in list order.
template <class TKey, class T, class THash = std::hash<TKey>>
class TdvLicenseIndex {
public:
    void Add(const TKey& aKey, T* aItem) {
        std::vector<T*>& bucket = FMap[aKey];
        bucket.insert(std::upper_bound(bucket.begin(), bucket.end(), aItem, Before), aItem);
    }
    void Remove(const TKey& aKey, T* aItem) {
        const auto found = FMap.find(aKey);
        if (found == FMap.end())
            return;
        std::vector<T*>& bucket = found->second;
        const auto at = std::lower_bound(bucket.begin(), bucket.end(), aItem, Before);
        if (at != bucket.end() && *at == aItem)
            bucket.erase(at);
        if (bucket.empty())
            FMap.erase(found);
    }
    T* First(const TKey& aKey) const {
        const auto found = FMap.find(aKey);
        return found == FMap.end() ? nullptr : found->second.front();
    }
    // Every record with the key, in list order.
    std::vector<T*> All(const TKey& aKey) const {
        const auto found = FMap.find(aKey);
        return found == FMap.end() ? std::vector<T*>() : found->second;
    }
    void Clear() { FMap.clear(); }

private:
    static bool Before(const T* aLeft, const T* aRight) { return aLeft->FListPos < aRight->FListPos; }
    std::unordered_map<TKey, std::vector<T*>, THash> FMap;
};

// (owner id, user id) of a link record: customer or server, then user.
struct TdvIdPair {
    uint32_t Owner = 0;
    uint32_t User = 0;
    bool operator==(const TdvIdPair&) const = default;
};

struct TdvIdPairHash {
    size_t operator()(const TdvIdPair& aPair) const {
        return std::hash<uint64_t>()((static_cast<uint64_t>(aPair.Owner) << 32) | aPair.User);
    }
};

// The keys a record is found by in its list: its record id, its text key (a user's e-mail, a
// customer's or server's code) and, for a link, its id pair. Empty or 0 parts are not indexed.
struct TdvLicenseKeys {
    uint32_t Id = 0;
    std::string Text;
    TdvIdPair Pair;
    bool operator==(const TdvLicenseKeys&) const = default;
};

// What every snapshot list keeps: the records in order, the indices beside them, the owner to
// raise events on, and a lock around all of it (taken for each step, never while an event runs).
template <class T>
class TdvLicenseStore {
public:
    explicit TdvLicenseStore(TdvLicense* aOwner) : FOwner(aOwner) {}

    TdvLicense* Owner() const { return FOwner; }
    int Count() const;
    T* Items(int aIndex) const;
    bool Holds(const T* aItem) const;
    std::vector<T*> Snapshot() const;
    T* FirstById(uint32_t aId) const;
    T* FirstByText(const std::string& aText) const;
    T* FirstByPair(const TdvIdPair& aPair) const;
    std::vector<T*> AllByText(const std::string& aText) const;
    std::vector<T*> AllByOwner(uint32_t aOwnerId) const;
    std::vector<T*> AllByUser(uint32_t aUserId) const;

    // Makes the snapshot its owner, forwards its changes (re-indexing it, then the change event),
    // appends and indexes it.
    void Link(T* aItem);
    // Brings the indices up to the record's keys.
    void Reindex(T* aItem);
    // Out of the list, the remove event, then freed. Nothing for a record not in the list.
    void Remove(T* aItem);
    void Clear();
    // Merges every record of aArray through aMerge, then removes the records it did not name, last
    // first. False (nothing done) without an array.
    template <class TMerge>
    bool Read(const TRtcArray* aArray, TMerge&& aMerge);
    // One record per item under aKey; nothing for no items.
    void Write(TRtcRecord& aRec, std::string_view aKey) const;

private:
    void Index(T* aItem);
    void Unindex(T* aItem);

    TdvLicense* FOwner;
    mutable std::mutex FLock;
    TdvLicenseItems<T> FItems;
    TdvLicenseIndex<uint32_t, T> FById;
    TdvLicenseIndex<std::string, T> FByText;
    TdvLicenseIndex<TdvIdPair, T, TdvIdPairHash> FByPair;
    TdvLicenseIndex<uint32_t, T> FByOwner;
    TdvLicenseIndex<uint32_t, T> FByUser;
    uint64_t FMergeRound = 0;
};

// ---- Records

// Base of the snapshot records. Its Owner is the snapshot, set while the record is in a list. Every
// change report (DoChanged) raises OnChange, through which the list raises the change event.
class TdvBaseLicenseObject : public TdvBaseClass {
public:
    TdvBaseLicenseObject();

    TdvLicense* Owner() const { return FOwner; }
    bool Online() const { return FOnline; }
    // A new value calls DoConnected or DoDisconnected.
    void SetOnline(bool aValue);
    bool isDeleted() const { return RecInfo().isDeleted(); }

    uint32_t GetObjId() const override { return RecInfo().Id(); }
    void SetObjId(uint32_t aValue) override { RecInfo().SetId(aValue); }

    // The gateway connections of this record (not owned; a freed one drops out). Online is true
    // while there is at least one.
    std::vector<TGatewayObjectConnection*> Connections() const;
    void AddConnection(TGatewayObjectConnection* aConn);
    void RemoveConnection(TGatewayObjectConnection* aConn);

    // Errors raised by the handlers of these two are swallowed.
    TdvNotifyEvent OnConnected;
    TdvNotifyEvent OnDisconnected;
    TdvNotifyEvent OnChange;

    const TdvLiveness& Liveness() const { return FLiveness; }
    // The keys its list finds it by; the record id by default.
    virtual TdvLicenseKeys IndexKeys() const;

protected:
    ~TdvBaseLicenseObject() override = default;
    void Destroy() override;
    void DoChanged() override;
    virtual void DoConnected();
    virtual void DoDisconnected();
    // Takes the record out of its list (raising its remove event); called when it is freed while
    // still in one.
    virtual void LeaveList() {}
    // Asks the list to bring its indices up to the record's keys.
    virtual void KeysChanged() {}

private:
    template <class>
    friend class TdvLicenseItems;
    template <class, class, class>
    friend class TdvLicenseIndex;
    template <class>
    friend class TdvLicenseStore;
    friend class TdvLicense;

    TdvLicense* FOwner = nullptr;
    bool FOnline = false;
    std::vector<TdvWeakRef<TGatewayObjectConnection>> FConnections;
    TdvLiveness FLiveness;
    // Kept by the list: position in its items, the merge that last named the record, the keys the
    // indices hold it under.
    size_t FListPos = 0;
    uint64_t FMergeStamp = 0;
    TdvLicenseKeys FIndexedKeys;
};

// An account user: the person record (Info, owned) and the snapshot's bookkeeping. Record: "lr",
// then the person's keys with "a" and "ut" written as null (the active flag and the user type do
// not travel with a user; the user type comes from the customer-user links).
class TdvLicenseUser : public TdvBaseLicenseObject {
public:
    TdvLicenseUser();

    TGatewayObjectUser* Info() const { return FInfo.get(); }
    // The servers this user's server-user links name, in link order.
    std::vector<TdvLicenseServer*> Servers() const;

    bool fromRtcRecord(const TRtcRecord& aRec) override;
    void toRtcRecord(TRtcRecord& aRec) override;
    TdvLicenseKeys IndexKeys() const override;

protected:
    ~TdvLicenseUser() override = default;
    // Clearing the flag clears the person's too.
    void DoChangesReset() override;
    void LeaveList() override;
    void KeysChanged() override;

private:
    TdvOwned<TGatewayObjectUser> FInfo;
};

// A customer: a company or a person with an account. Record after "lr": "p" IdParent, "r"
// IdReseller, "a" (see below), "c" CustomerCode, "ct" CustomerType, "st" ShortTitle, "t" Title, "to"
// TaxOffice, "tn" TaxNumber, "at" AddrTown, "ap" AddrProvince, "ac" AddrCountry, "da" DefaultAddrId,
// "dt" DefaultTaxId. One key "a" carries two fields: writing puts Active there and then overwrites it
// with Address, so a written record holds the address; reading takes Active from "a" as a Boolean
// and Address from "a" as text. Peers and stored snapshots rely on this form.
class TdvLicenseCustomer : public TdvBaseLicenseObject {
public:
    TdvLicenseCustomer() = default;

    uint32_t IdParent() const { return FIdParent; }
    void SetIdParent(uint32_t aValue);
    uint32_t IdReseller() const { return FIdReseller; }
    void SetIdReseller(uint32_t aValue);
    bool Active() const { return FActive; }
    void SetActive(bool aValue);
    // NormalizeCode form.
    const std::string& CustomerCode() const { return FCustomerCode; }
    void SetCustomerCode(const std::string& aValue);
    TdvLicenseCustomerType CustomerType() const { return FCustomerType; }
    void SetCustomerType(TdvLicenseCustomerType aValue);
    const std::string& ShortTitle() const { return FShortTitle; }
    void SetShortTitle(const std::string& aValue);
    const std::string& Title() const { return FTitle; }
    void SetTitle(const std::string& aValue);
    const std::string& TaxOffice() const { return FTaxOffice; }
    void SetTaxOffice(const std::string& aValue);
    const std::string& TaxNumber() const { return FTaxNumber; }
    void SetTaxNumber(const std::string& aValue);
    const std::string& Address() const { return FAddress; }
    void SetAddress(const std::string& aValue);
    const std::string& AddrTown() const { return FAddrTown; }
    void SetAddrTown(const std::string& aValue);
    const std::string& AddrProvince() const { return FAddrProvince; }
    void SetAddrProvince(const std::string& aValue);
    const std::string& AddrCountry() const { return FAddrCountry; }
    void SetAddrCountry(const std::string& aValue);
    uint32_t DefaultAddrId() const { return FDefaultAddrId; }
    void SetDefaultAddrId(uint32_t aValue);
    uint32_t DefaultTaxId() const { return FDefaultTaxId; }
    void SetDefaultTaxId(uint32_t aValue);

    bool fromRtcRecord(const TRtcRecord& aRec) override;
    void toRtcRecord(TRtcRecord& aRec) override;
    TdvLicenseKeys IndexKeys() const override;

protected:
    ~TdvLicenseCustomer() override = default;
    void LeaveList() override;
    void KeysChanged() override;

private:
    template <class T>
    void Store(T& aField, const T& aValue);

    uint32_t FIdParent = 0;
    uint32_t FIdReseller = 0;
    bool FActive = false;
    std::string FCustomerCode;
    TdvLicenseCustomerType FCustomerType = lcustomerCorporate;
    std::string FShortTitle;
    std::string FTitle;
    std::string FTaxOffice;
    std::string FTaxNumber;
    std::string FAddress;
    std::string FAddrTown;
    std::string FAddrProvince;
    std::string FAddrCountry;
    uint32_t FDefaultAddrId = 0;
    uint32_t FDefaultTaxId = 0;
};

// Links a user to a customer. Record after "lr": "c" IdCustomer, "u" IdUser, "a" Active, "t"
// UserType. Once in the snapshot, reading it hands its user type to the linked user's person.
class TdvLicenseCustomerUser : public TdvBaseLicenseObject {
public:
    TdvLicenseCustomerUser() = default;

    // Resolved on use; none while the record is not in a snapshot or the linked record is missing.
    TdvLicenseCustomer* Customer() const;
    TdvLicenseUser* User() const;
    uint32_t IdCustomer() const { return FIdCustomer; }
    void SetIdCustomer(uint32_t aValue);
    uint32_t IdUser() const { return FIdUser; }
    void SetIdUser(uint32_t aValue);
    bool Active() const { return FActive; }
    void SetActive(bool aValue);
    TdvUserType UserType() const { return FUserType; }
    void SetUserType(TdvUserType aValue);

    bool fromRtcRecord(const TRtcRecord& aRec) override;
    void toRtcRecord(TRtcRecord& aRec) override;
    TdvLicenseKeys IndexKeys() const override;
    // The linked user's person takes this record's user type.
    void PassUserType();

protected:
    ~TdvLicenseCustomerUser() override = default;
    void LeaveList() override;
    void KeysChanged() override;

private:
    uint32_t FIdCustomer = 0;
    uint32_t FIdUser = 0;
    bool FActive = false;
    TdvUserType FUserType = lcutUser;
};

// A server of a customer: what the server page lists and installs. Record after "lr", in this order:
// "idc" IDCustomer (64-bit integer), "ca" Caption, "c" ServerCode, "k" Key, "p" Port, "p2" Port2,
// "v" Version, "dn" DeviceName, "o" DeviceOS, "ot" DeviceOSType, "on" DeviceOSName, "ov" DeviceOSVer,
// "im" IP_MAC, "ipl" the local IP list (its record form), "4r" IPv4_Remote, "ipc"
// Connected_IP (read only when not empty), "ipp" Connected_Port (read only when above 0). Reading
// stops quietly at a value that does not read.
class TdvLicenseServer : public TdvBaseLicenseObject {
public:
    TdvLicenseServer();

    // Resolved on use by IDCustomer.
    TdvLicenseCustomer* Customer() const;
    // The users this server's server-user links name, in link order.
    std::vector<TdvLicenseUser*> Users() const;

    uint32_t IDCustomer() const { return FIDCustomer; }
    void SetIDCustomer(uint32_t aValue);
    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& aValue);
    // The list keeps it in NormalizeCode form.
    const std::string& ServerCode() const { return FServerCode; }
    void SetServerCode(const std::string& aValue);
    // The server's access key: a secret, never shown or logged.
    const std::string& Key() const { return FKey; }
    void SetKey(const std::string& aValue);
    uint16_t Port() const { return FPort; }
    void SetPort(uint16_t aValue);
    uint16_t Port2() const { return FPort2; }
    void SetPort2(uint16_t aValue);
    const std::string& Version() const { return FVersion; }
    void SetVersion(const std::string& aValue);
    const std::string& DeviceName() const { return FDeviceName; }
    void SetDeviceName(const std::string& aValue);
    TDeviceOS DeviceOS() const { return FDeviceOS; }
    void SetDeviceOS(TDeviceOS aValue);
    TDeviceOSType DeviceOSType() const { return FDeviceOSType; }
    void SetDeviceOSType(TDeviceOSType aValue);
    const std::string& DeviceOSName() const { return FDeviceOSName; }
    void SetDeviceOSName(const std::string& aValue);
    const std::string& DeviceOSVer() const { return FDeviceOSVer; }
    void SetDeviceOSVer(const std::string& aValue);
    const std::string& IP_MAC() const { return FIP_MAC; }
    void SetIP_MAC(const std::string& aValue);
    // The server's local addresses (owned). A change of the list marks the server changed;
    // clearing the server's change flag applies the list's changes.
    TkzNetworkIPList* IP_Local() const { return FIP_Local.get(); }
    const std::string& IPv4_Remote() const { return FIPv4_Remote; }
    void SetIPv4_Remote(const std::string& aValue);
    const std::string& Connected_IP() const { return FConnected_IP; }
    void SetConnected_IP(const std::string& aValue);
    uint16_t Connected_Port() const { return FConnected_Port; }
    void SetConnected_Port(uint16_t aValue);

    bool fromRtcRecord(const TRtcRecord& aRec) override;
    void toRtcRecord(TRtcRecord& aRec) override;
    TdvLicenseKeys IndexKeys() const override;

protected:
    ~TdvLicenseServer() override = default;
    void Destroy() override;
    void DoChangesReset() override;
    void LeaveList() override;
    void KeysChanged() override;

private:
    template <class T>
    void Store(T& aField, const T& aValue);
    void ReadFields(const TRtcRecord& aRec);
    void IPListChanged();

    bool FDestroying = false;
    uint32_t FIDCustomer = 0;
    std::string FCaption;
    std::string FServerCode;
    std::string FKey;
    uint16_t FPort = 0;
    uint16_t FPort2 = 0;
    std::string FVersion;
    std::string FDeviceName;
    TDeviceOS FDeviceOS = kzosUnknown;
    TDeviceOSType FDeviceOSType = kzostUnknown;
    std::string FDeviceOSName;
    std::string FDeviceOSVer;
    std::string FIP_MAC;
    TdvOwned<TkzNetworkIPList> FIP_Local;
    // The list's code form when the server last heard of it: only a real difference is a change.
    std::string FIP_LocalCode;
    std::string FIPv4_Remote;
    std::string FConnected_IP;
    uint16_t FConnected_Port = 0;
};

// Links a user to a server. Record after "lr": "is" IdServer, "iu" IdUser, "a" Active, "ut"
// UserType.
class TdvLicenseServerUser : public TdvBaseLicenseObject {
public:
    TdvLicenseServerUser() = default;

    TdvLicenseServer* Server() const;
    TdvLicenseUser* User() const;
    uint32_t IdServer() const { return FIdServer; }
    void SetIdServer(uint32_t aValue);
    uint32_t IdUser() const { return FIdUser; }
    void SetIdUser(uint32_t aValue);
    bool Active() const { return FActive; }
    void SetActive(bool aValue);
    TdvUserType UserType() const { return FUserType; }
    void SetUserType(TdvUserType aValue);

    bool fromRtcRecord(const TRtcRecord& aRec) override;
    void toRtcRecord(TRtcRecord& aRec) override;
    TdvLicenseKeys IndexKeys() const override;

protected:
    ~TdvLicenseServerUser() override = default;
    void LeaveList() override;
    void KeysChanged() override;

private:
    uint32_t FIdServer = 0;
    uint32_t FIdUser = 0;
    bool FActive = true;
    TdvUserType FUserType = lcutUser;
};

// ---- Lists
//
// Each list reads and writes the whole snapshot record under its key ("u", "c", "cu", "s", "su").
// Reading (fromRtcRecord): without the key nothing changes and the result is false; otherwise each
// record of the array is merged in order, then every record that the array did not name is removed,
// last first. Add merges one record and returns the record it went into, or none when the record's
// key is missing. Lookups by record id 0 find nothing.

class TdvLicenseUsers : public TdvBaseClass {
public:
    explicit TdvLicenseUsers(TdvLicense* aOwner);

    int Count() const { return FStore.Count(); }
    TdvLicenseUser* Items(int aIndex) const { return FStore.Items(aIndex); }

    bool fromRtcRecord(const TRtcRecord& aRec) override;
    void toRtcRecord(TRtcRecord& aRec) override;
    uint32_t GetObjId() const override { return 0; }
    void SetObjId(uint32_t) override {}

    // Matched by e-mail, else by record id; an existing user takes the record's code form.
    TdvLicenseUser* Add(const TRtcRecord& aRec);
    TdvLicenseUser* Add(std::span<const uint8_t> aCodeBytes);
    // Trimmed and lowered first; empty finds nothing.
    TdvLicenseUser* FindFromEMail(std::string_view aEMail) const;
    TdvLicenseUser* FindFromRecordId(uint32_t aRecordId) const;
    // Every user with that e-mail (as given, ASCII lowered), in list order.
    std::vector<TdvLicenseUser*> AllWithEMail(std::string_view aEMail) const;
    void Remove(int aIndex);
    bool Remove(std::string_view aEMail);
    bool RemoveFromRecID(uint32_t aRecordId);
    void Remove(TdvLicenseUser* aUser);
    // Removes all, last first.
    void Clear();
    void Reindex(TdvLicenseUser* aUser) { FStore.Reindex(aUser); }

protected:
    ~TdvLicenseUsers() override = default;
    void Destroy() override;

private:
    TdvLicenseUser* Merge(const TRtcRecord& aRec);

    bool FDestroying = false;
    TdvLicenseStore<TdvLicenseUser> FStore;
};

class TdvLicenseCustomers : public TdvBaseClass {
public:
    explicit TdvLicenseCustomers(TdvLicense* aOwner);

    int Count() const { return FStore.Count(); }
    TdvLicenseCustomer* Items(int aIndex) const { return FStore.Items(aIndex); }

    bool fromRtcRecord(const TRtcRecord& aRec) override;
    void toRtcRecord(TRtcRecord& aRec) override;
    uint32_t GetObjId() const override { return 0; }
    void SetObjId(uint32_t) override {}

    // Matched by customer code; a record without one is not added. Merging into an existing
    // customer raises no change event.
    TdvLicenseCustomer* Add(const TRtcRecord& aRec);
    TdvLicenseCustomer* Add(std::span<const uint8_t> aCodeBytes);
    // NormalizeCode first.
    TdvLicenseCustomer* Find(std::string_view aCustomerCode) const;
    TdvLicenseCustomer* FindFromRecordId(uint32_t aRecordId) const;
    void Remove(int aIndex);
    bool Remove(std::string_view aCustomerCode);
    void Remove(TdvLicenseCustomer* aCustomer);
    void Clear();
    void Reindex(TdvLicenseCustomer* aCustomer) { FStore.Reindex(aCustomer); }

protected:
    ~TdvLicenseCustomers() override = default;
    void Destroy() override;

private:
    TdvLicenseCustomer* Merge(const TRtcRecord& aRec);

    bool FDestroying = false;
    TdvLicenseStore<TdvLicenseCustomer> FStore;
};

class TdvLicenseCustomerUsers : public TdvBaseClass {
public:
    explicit TdvLicenseCustomerUsers(TdvLicense* aOwner);

    int Count() const { return FStore.Count(); }
    TdvLicenseCustomerUser* Items(int aIndex) const { return FStore.Items(aIndex); }

    bool fromRtcRecord(const TRtcRecord& aRec) override;
    void toRtcRecord(TRtcRecord& aRec) override;
    uint32_t GetObjId() const override { return 0; }
    void SetObjId(uint32_t) override {}

    // Matched by (customer id, user id); a record with either 0 is not added.
    TdvLicenseCustomerUser* Add(const TRtcRecord& aRec);
    TdvLicenseCustomerUser* Add(std::span<const uint8_t> aCodeBytes);
    // None when either id is 0.
    TdvLicenseCustomerUser* FindFromId(uint32_t aCustomerId, uint32_t aUserId) const;
    TdvLicenseCustomerUser* FindFromRecordId(uint32_t aRecordId) const;
    // The links of a customer or a user, in list order.
    std::vector<TdvLicenseCustomerUser*> LinksOfCustomer(uint32_t aCustomerId) const;
    std::vector<TdvLicenseCustomerUser*> LinksOfUser(uint32_t aUserId) const;
    void Remove(int aIndex);
    bool RemoveFromRecordId(uint32_t aRecordId);
    void Remove(TdvLicenseCustomerUser* aLink);
    void Clear();
    void Reindex(TdvLicenseCustomerUser* aLink) { FStore.Reindex(aLink); }

protected:
    ~TdvLicenseCustomerUsers() override = default;
    void Destroy() override;

private:
    TdvLicenseCustomerUser* Merge(const TRtcRecord& aRec);

    bool FDestroying = false;
    TdvLicenseStore<TdvLicenseCustomerUser> FStore;
};

// The servers. Their lock (FCSServers, the store's) guards the items during insertion, removal,
// search and writing, so that another thread may look servers up.
class TdvLicenseServers : public TdvBaseObject {
public:
    explicit TdvLicenseServers(TdvLicense* aOwner);

    int Count() const { return FStore.Count(); }
    TdvLicenseServer* Items(int aIndex) const { return FStore.Items(aIndex); }

    // Reads the list's key (see the list comment above); the changes are applied once at the end.
    bool fromRtcRecord(const TRtcRecord& aRec);

    // Matched by server code in NormalizeCode form; a record without one is not added. Afterwards
    // the list applies its changes (notifying for an existing server).
    TdvLicenseServer* Add(const TRtcRecord& aRec);
    TdvLicenseServer* Add(std::span<const uint8_t> aCodeBytes);
    // NormalizeCode first.
    TdvLicenseServer* Find(std::string_view aServerCode) const;
    TdvLicenseServer* FindFromRecordId(uint32_t aRecordId) const;
    void Remove(int aIndex);
    bool Remove(std::string_view aServerCode);
    void Remove(TdvLicenseServer* aServer);
    void Clear();
    void Reindex(TdvLicenseServer* aServer) { FStore.Reindex(aServer); }

protected:
    ~TdvLicenseServers() override = default;
    void Destroy() override;
    void ReadRecord(const TRtcRecord& aRec) override;
    void WriteRecord(TRtcRecord& aRec) override;

private:
    TdvLicenseServer* Merge(const TRtcRecord& aRec);

    bool FDestroying = false;
    TdvLicenseStore<TdvLicenseServer> FStore;
    // A whole read is running: the list applies its changes once, at its end.
    bool FReading = false;
    bool FReadMergedExisting = false;
};

class TdvLicenseServerUsers : public TdvBaseObject {
public:
    explicit TdvLicenseServerUsers(TdvLicense* aOwner);

    int Count() const { return FStore.Count(); }
    TdvLicenseServerUser* Items(int aIndex) const { return FStore.Items(aIndex); }

    bool fromRtcRecord(const TRtcRecord& aRec);

    // Matched by (server id, user id); a record with either 0 is not added.
    TdvLicenseServerUser* Add(const TRtcRecord& aRec);
    TdvLicenseServerUser* Add(std::span<const uint8_t> aCodeBytes);
    TdvLicenseServerUser* FindFromId(uint32_t aServerId, uint32_t aUserId) const;
    TdvLicenseServerUser* FindFromRecordId(uint32_t aRecordId) const;
    std::vector<TdvLicenseServerUser*> LinksOfServer(uint32_t aServerId) const;
    std::vector<TdvLicenseServerUser*> LinksOfUser(uint32_t aUserId) const;
    void Remove(int aIndex);
    bool RemoveFromRecordId(uint32_t aRecordId);
    // Removes the first link (in list order) whose user's e-mail equals aUserEmail, both ASCII
    // lowered. Errors are swallowed.
    bool Remove(std::string_view aUserEmail);
    void Remove(TdvLicenseServerUser* aLink);
    void Clear();
    void Reindex(TdvLicenseServerUser* aLink) { FStore.Reindex(aLink); }

protected:
    ~TdvLicenseServerUsers() override = default;
    void Destroy() override;
    void ReadRecord(const TRtcRecord& aRec) override;
    void WriteRecord(TRtcRecord& aRec) override;

private:
    TdvLicenseServerUser* Merge(const TRtcRecord& aRec);

    bool FDestroying = false;
    TdvLicenseStore<TdvLicenseServerUser> FStore;
};

// ---- The snapshot

class TdvLicense {
public:
    TdvLicense();
    // Clears every list (raising the remove events), turns events off and lets go of its handlers.
    ~TdvLicense();
    TdvLicense(const TdvLicense&) = delete;
    TdvLicense& operator=(const TdvLicense&) = delete;

    TdvLicenseUsers* Users() const { return FUsers.get(); }
    TdvLicenseCustomers* Customers() const { return FCustomers.get(); }
    TdvLicenseCustomerUsers* CustomerUsers() const { return FCustomerUsers.get(); }
    TdvLicenseServers* Servers() const { return FServers.get(); }
    TdvLicenseServerUsers* ServerUsers() const { return FServerUsers.get(); }
    bool Destroying() const { return FDestroying; }
    // Client addresses; kept for the peer's use, not used here.
    std::vector<std::string>& ClientIPList() { return FClientIPList; }

    // Reads the lists in the order users, customers, customer users, servers, server users; false
    // when one raises (the lists read before keep their new content).
    bool fromRtcRecord(const TRtcRecord& aRec);
    // Empties aRec, then writes the lists in the same order; an empty list writes no key.
    void toRtcRecord(TRtcRecord& aRec) const;
    // False for empty or unreadable text.
    bool FromCode(std::string_view aCode);
    std::string ToCode() const;
    // Clears server users, servers, customer users, customers and users, in that order.
    void ClearAll();

    bool Events_Active() const { return FEvents_Active; }
    // Events on, then one add event for every record (users, customers, customer users, servers,
    // server users).
    void Events_Start();
    void Events_Stop() { FEvents_Active = false; }

    // The part of the snapshot a signing-in user or server may see, written into aRec under "u",
    // "c", "cu", "s" and "su" (one record per member, in order of addition). aObj is a user or a
    // server; anything else writes nothing.
    void ProcessSignIn(TdvBaseLicenseObject* aObj, TRtcRecord& aRec);
    void ProcessSignOut(TdvBaseLicenseObject* /*aObj*/) {}

private:
    template <class>
    friend class TdvLicenseStore;
    friend class TdvLicenseUsers;
    friend class TdvLicenseCustomers;
    friend class TdvLicenseCustomerUsers;
    friend class TdvLicenseServers;
    friend class TdvLicenseServerUsers;

    // Inside an update bracket of the record: a save event first (unless it is one), the event,
    // and for a removed or deleted user the same event for the links that name it.
    template <class T>
    void Event(T* aRecord, TdvLicenseEventAction aAction);
    template <class T>
    void Dispatch(T* aRecord, TdvLicenseEventAction aAction);
    void CascadeUserEvent(TdvLicenseUser* aUser, TdvLicenseEventAction aAction);
    // Events for every record, in order, for records still there when their turn comes.
    template <class TList>
    void ReplayAdds(TList& aList);

    bool FDestroying = false;
    std::mutex FCSLicense;
    TdvOwned<TdvLicenseUsers> FUsers;
    bool FEvents_Active = true;
    std::vector<std::string> FClientIPList;
    TdvOwned<TdvLicenseCustomers> FCustomers;
    TdvOwned<TdvLicenseCustomerUsers> FCustomerUsers;
    TdvOwned<TdvLicenseServers> FServers;
    TdvOwned<TdvLicenseServerUsers> FServerUsers;
};

template <class T>
using TdvLicenseRecordEvent =
    std::function<void(TdvLicense* aSender, T* aRecord, TdvLicenseEventAction aAction)>;

// Hears the events of one snapshot. Every handler is registered process-wide from its creation to
// its destruction; a snapshot calls those whose License is itself, on the thread that changes the
// snapshot (the main thread). Errors raised by OnUser handlers reach whoever changed the snapshot;
// those of the other events are swallowed. A handler may be destroyed from inside an event.
struct TdvLicenseHandlerSlot;

class TdvLicenseHandler {
public:
    TdvLicenseHandler();
    ~TdvLicenseHandler();
    TdvLicenseHandler(const TdvLicenseHandler&) = delete;
    TdvLicenseHandler& operator=(const TdvLicenseHandler&) = delete;

    // Cleared when the snapshot is destroyed.
    TdvLicense* License() const { return FLicense; }
    void SetLicense(TdvLicense* aValue) { FLicense = aValue; }
    bool Destroying() const { return FDestroying; }

    TdvLicenseRecordEvent<TdvLicenseUser> OnUser;
    TdvLicenseRecordEvent<TdvLicenseCustomer> OnCustomer;
    TdvLicenseRecordEvent<TdvLicenseCustomerUser> OnCustomerUser;
    TdvLicenseRecordEvent<TdvLicenseServer> OnServer;
    TdvLicenseRecordEvent<TdvLicenseServerUser> OnServerUser;

private:
    bool FDestroying = false;
    std::atomic<TdvLicense*> FLicense = nullptr;
    std::shared_ptr<TdvLicenseHandlerSlot> FSlot;
};
