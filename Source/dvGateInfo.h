#pragma once
// The parts of a gateway connection record: logon data, the session, contact details, and the
// network adapters with their IP and DNS lists. The connection object (dvGateConnection.h) owns one
// of each and sends them at login; the gateway's answer merges back into them.
//
// Record forms (code form of the record model):
//   logon     "lc" CountLogin, "li" LoginTime, "lo" LogoutTime, "i" IPv4
//   session   "r" record info (or a number: its id), "ct" ConnType, "c" Console, "uc" UserCaption,
//             "ud" UserDomain, "un" UserName, "u" UID, "me" Manager_EMail, "mp" Manager_Password
//   details   "c" Caption, "p" Phone, "i" Internal, "g" CellPhone, "e" EMail
//   IP        "a" Address, "s" SubNet
//   IP list   "l": array of IP records
//   adapter   "i" Idx, "m" Manufacturer, "pn" ProductName, "cn" ConnectionName, "st" Status,
//             "im" IPMAC, "ip" IP list, "d" DNS list, "g" Gateway
//   adapters  "nal": array of adapter records
//
// Objects follow the freeing rule of dvClasses.h (dvNew, Free). The lists own their items; an IP or
// adapter created with an owner list joins it and leaves it when freed.

#include "Device/dvDevice.h"
#include "Device/dvNetworkAdapters.h"
#include "dvClasses.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

enum TGateConnectionType : uint8_t { connTypeUnknown, connTypeClient, connTypeManager, connTypeServer };
enum TGateConnectionApproval : uint8_t { gca_WaitingForApprove, gca_Approved, gca_Blocked };
// The adapter states of the device unit; the records carry the same ordinals.
using TGateInfoNetworkAdapterStatus = TkzNetworkAdapterStatus;
enum TGateInfoNetworkIPVersion : uint8_t { NetworkIPver4, NetworkIPver6 };

class TGateInfoNetworkIpList;
class TGateInfoNetworkAdapter;
class TGateInfoNetworkAdapters;

using TGateInfoNetworkAdapterEvent =
    std::function<void(TGateInfoNetworkAdapters* aSender, TGateInfoNetworkAdapter* aAdapter)>;

// True when aRec holds aKey with a value that is not null.
bool dvRecordHas(const TRtcRecord& aRec, std::string_view aKey);

// Turns every 8-bit string of aRec (nested records and arrays too) into a wide string, decoding its
// bytes through the ANSI code page. The device unit's records keep their texts as 8-bit strings, which
// the record layer reads back byte for byte; this gets the Turkish letters back before a copy.
void dvAnsiStringsToText(TRtcRecord& aRec);

// An update bracket for one reading: the end runs on the normal path through End (its errors go
// on), and on the way out of an error without raising again.
class TdvUpdateBracket {
public:
    explicit TdvUpdateBracket(TdvAbsClass& aObject) : FObject(aObject) { FObject.UpdateBegin(); }
    ~TdvUpdateBracket();
    TdvUpdateBracket(const TdvUpdateBracket&) = delete;
    TdvUpdateBracket& operator=(const TdvUpdateBracket&) = delete;
    void End();

private:
    TdvAbsClass& FObject;
    bool FOpen = true;
};

// Stores a different value in aField and marks aObject changed; false when the value was the same.
template <class T>
bool dvStoreChanged(TdvAbsClass& aObject, T& aField, const T& aValue) {
    if (aField == aValue)
        return false;
    aField = aValue;
    aObject.SetIsChanged(true);
    return true;
}

// Base of the info classes: the object id is the record id.
class TGateInfoBase : public TdvBaseClass {
public:
    using TdvBaseClass::TdvBaseClass;
    uint32_t GetObjId() const override { return RecInfo().Id(); }
    void SetObjId(uint32_t aValue) override { RecInfo().SetId(aValue); }

protected:
    ~TGateInfoBase() override = default;
    template <class T>
    void Store(T& aField, const T& aValue) {
        dvStoreChanged(*this, aField, aValue);
    }
};

class TGateInfoLogon : public TGateInfoBase {
public:
    using TGateInfoBase::TGateInfoBase;

    // Setters store a different value and mark the logon changed.
    TGateConnectionApproval ApprovalStatus() const { return FApprovalStatus; }
    void SetApprovalStatus(TGateConnectionApproval aValue) { Store(FApprovalStatus, aValue); }
    uint32_t CountLogin() const { return FCountLogin; }
    void SetCountLogin(uint32_t aValue) { Store(FCountLogin, aValue); }
    TDateTime LoginTime() const { return FLoginTime; }
    void SetLoginTime(TDateTime aValue) { Store(FLoginTime, aValue); }
    TDateTime LogoutTime() const { return FLogoutTime; }
    void SetLogoutTime(TDateTime aValue) { Store(FLogoutTime, aValue); }
    const std::string& IPv4() const { return FIPv4; }
    void SetIPv4(const std::string& aValue) { Store(FIPv4, aValue); }

    // Each key present and not null; ApprovalStatus is not carried.
    bool fromRtcRecord(const TRtcRecord& aRec) override;
    void toRtcRecord(TRtcRecord& aRec) override;

protected:
    ~TGateInfoLogon() override = default;

private:
    TGateConnectionApproval FApprovalStatus = gca_WaitingForApprove;
    uint32_t FCountLogin = 0;
    TDateTime FLoginTime = 0;
    TDateTime FLogoutTime = 0;
    std::string FIPv4;
};

class TGateInfoSession : public TGateInfoBase {
public:
    using TGateInfoBase::TGateInfoBase;

    // Plain fields: stored without marking the session changed.
    uint32_t UID() const { return FUID; }
    void SetUID(uint32_t aValue) { FUID = aValue; }
    bool Console() const { return FConsole; }
    void SetConsole(bool aValue) { FConsole = aValue; }
    const std::string& Manager_EMail() const { return FManager_EMail; }
    void SetManager_EMail(const std::string& aValue) { FManager_EMail = aValue; }
    const std::string& Manager_Password() const { return FManager_Password; }
    void SetManager_Password(const std::string& aValue) { FManager_Password = aValue; }

    TGateConnectionType ConnType() const { return FConnType; }
    void SetConnType(TGateConnectionType aValue) { Store(FConnType, aValue); }
    // Trimmed.
    const std::string& UserCaption() const { return FUserCaption; }
    void SetUserCaption(const std::string& aValue);
    const std::string& UserDomain() const { return FUserDomain; }
    void SetUserDomain(const std::string& aValue) { Store(FUserDomain, aValue); }
    // NormalizeCode form.
    const std::string& UserName() const { return FUserName; }
    void SetUserName(const std::string& aValue);
    // UserDomain + "\" + UserName, or UserName alone without a domain.
    std::string UserNameWithDomainName() const;

    // Inside an update bracket: UserCaption, UserDomain and UserName of the device facts (without an
    // argument: this computer's last published state), through the setters.
    void AssignFromDevice();
    void AssignFromDevice(const TkzDeviceInfo& aSource);
    // The same from the device unit's record form ("uc", "ud", "un").
    void AssignFromDeviceRecord(TRtcRecord aDeviceRec);

    // "ct" and "u" are always read (absent: 0), "c" absent reads true; the others when present.
    bool fromRtcRecord(const TRtcRecord& aRec) override;
    // Empties aRec first.
    void toRtcRecord(TRtcRecord& aRec) override;

protected:
    ~TGateInfoSession() override = default;

private:
    uint32_t FUID = 0;
    TGateConnectionType FConnType = connTypeUnknown;
    std::string FUserCaption;
    std::string FUserDomain;
    std::string FUserName;
    bool FConsole = true;
    std::string FManager_EMail;
    std::string FManager_Password;
};

class TGateInfoDetails : public TGateInfoBase {
public:
    using TGateInfoBase::TGateInfoBase;

    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& aValue) { Store(FCaption, aValue); }
    const std::string& Phone() const { return FPhone; }
    void SetPhone(const std::string& aValue) { Store(FPhone, aValue); }
    const std::string& Internal() const { return FInternal; }
    void SetInternal(const std::string& aValue) { Store(FInternal, aValue); }
    const std::string& CellPhone() const { return FCellPhone; }
    void SetCellPhone(const std::string& aValue) { Store(FCellPhone, aValue); }
    const std::string& EMail() const { return FEMail; }
    void SetEMail(const std::string& aValue) { Store(FEMail, aValue); }

    // Each key when present; an error stops the reading quietly (what was read stays).
    bool fromRtcRecord(const TRtcRecord& aRec) override;
    void toRtcRecord(TRtcRecord& aRec) override;

protected:
    ~TGateInfoDetails() override = default;

private:
    std::string FCaption;
    std::string FPhone;
    std::string FInternal;
    std::string FCellPhone;
    std::string FEMail;
};

// One address. Created with an owner list it joins that list (marking it changed); freed, it leaves.
class TGateInfoNetworkIp : public TGateInfoBase {
public:
    explicit TGateInfoNetworkIp(TGateInfoNetworkIpList* aOwner);

    // Raised by the change hook (sender = the IP).
    TdvNotifyEvent OnChange;

    TGateInfoNetworkIpList* OwnerIpList() const { return FList; }
    // Trimmed.
    const std::string& Address() const { return FAddress; }
    void SetAddress(const std::string& aValue);
    const std::string& SubNet() const { return FSubNet; }
    void SetSubNet(const std::string& aValue);
    // NetworkIPver6 when the address holds ":".
    TGateInfoNetworkIPVersion Version() const;

    bool fromRtcRecord(const TRtcRecord& aRec) override;
    void toRtcRecord(TRtcRecord& aRec) override;

protected:
    ~TGateInfoNetworkIp() override = default;
    void Destroy() override;
    void DoChanged() override;

private:
    friend class TGateInfoNetworkIpList;
    TGateInfoNetworkIpList* FList;
    std::string FAddress;
    std::string FSubNet;
};

// An ordered, owning list of addresses.
class TGateInfoNetworkIpList : public TGateInfoBase {
public:
    explicit TGateInfoNetworkIpList(TdvAbsClass* aOwner);

    TdvNotifyEvent OnChange;

    int Count() const { return static_cast<int>(FItems.size()); }
    // nullptr outside 0..Count-1.
    TGateInfoNetworkIp* Items(int aIndex) const;
    // Copies aIp's code form into the existing item.
    void SetItems(int aIndex, TGateInfoNetworkIp* aIp);

    // The IP whose Address and SubNet equal the record's "a" and "s", else a new one from them.
    TGateInfoNetworkIp* Add(const TRtcRecord& aRec);
    // Both texts split at "|", each part trimmed; missing subnets are empty; each address not listed
    // yet is added with its subnet.
    void Add(const std::string& aIP, const std::string& aSubnet);
    // The first IP with exactly that address, or nullptr.
    TGateInfoNetworkIp* Find(const std::string& aAddress) const;
    // Frees every IP, last first (errors swallowed).
    void Clear();
    // The addresses of that version joined with ", "; aDelimiter is not used.
    std::string DelimitedText(const std::string& aDelimiter, TGateInfoNetworkIPVersion aVersion) const;

    // Replaces the items with those of "l" (kept when they match, freed when not named); no "l"
    // leaves the list as it is.
    bool fromRtcRecord(const TRtcRecord& aRec) override;
    void toRtcRecord(TRtcRecord& aRec) override;

protected:
    ~TGateInfoNetworkIpList() override = default;
    void Destroy() override;
    void DoChanged() override;

private:
    friend class TGateInfoNetworkIp;
    std::vector<TGateInfoNetworkIp*> FItems;
};

class TGateInfoNetworkAdapter : public TGateInfoBase {
public:
    // Joins aOwner when given (raising its OnAdd).
    explicit TGateInfoNetworkAdapter(TGateInfoNetworkAdapters* aOwner);

    TdvNotifyEvent OnChange;

    TGateInfoNetworkAdapters* OwnerAdapters() const { return FAdapters; }
    TGateInfoNetworkIpList& IP() const { return *FIP; }
    TGateInfoNetworkIpList& DNS() const { return *FDNS; }
    int32_t Idx() const { return FIdx; }
    void SetIdx(int32_t aValue) { Store(FIdx, aValue); }
    const std::string& ProductName() const { return FProductName; }
    void SetProductName(const std::string& aValue) { Store(FProductName, aValue); }
    const std::string& Manufacturer() const { return FManufacturer; }
    void SetManufacturer(const std::string& aValue) { Store(FManufacturer, aValue); }
    const std::string& ConnectionName() const { return FConnectionName; }
    void SetConnectionName(const std::string& aValue) { Store(FConnectionName, aValue); }
    TGateInfoNetworkAdapterStatus Status() const { return FStatus; }
    void SetStatus(TGateInfoNetworkAdapterStatus aValue) { Store(FStatus, aValue); }
    const std::string& IPMAC() const { return FIPMAC; }
    void SetIPMAC(const std::string& aValue) { Store(FIPMAC, aValue); }
    const std::string& Gateway() const { return FGateway; }
    void SetGateway(const std::string& aValue) { Store(FGateway, aValue); }

    std::string DelimitedText(const std::string& aDelimiter, TGateInfoNetworkIPVersion aVersion) const;
    // The first IPv4 address of IP, or empty.
    std::string IPv4() const;
    // The Turkish status text; "?" for a value outside the list.
    std::string StatusAsText() const;

    // Inside an update bracket; each key when present.
    bool fromRtcRecord(const TRtcRecord& aRec) override;
    void toRtcRecord(TRtcRecord& aRec) override;

protected:
    ~TGateInfoNetworkAdapter() override = default;
    void Destroy() override;
    void DoChanged() override;

private:
    friend class TGateInfoNetworkAdapters;
    TGateInfoNetworkAdapters* FAdapters;
    TdvOwned<TGateInfoNetworkIpList> FIP;
    int32_t FIdx = 0;
    std::string FProductName;
    std::string FManufacturer;
    TdvOwned<TGateInfoNetworkIpList> FDNS;
    std::string FConnectionName;
    TGateInfoNetworkAdapterStatus FStatus = nicDisabled;
    std::string FIPMAC;
    std::string FGateway;
};

class TGateInfoNetworkAdapters : public TGateInfoBase {
public:
    explicit TGateInfoNetworkAdapters(TdvAbsClass* aOwner);

    TGateInfoNetworkAdapterEvent OnAdd;
    // An adapter (or one of its lists) changed.
    TGateInfoNetworkAdapterEvent OnChange;
    TGateInfoNetworkAdapterEvent OnRemove;

    int Count() const { return static_cast<int>(FItems.size()); }
    // nullptr outside 0..Count-1.
    TGateInfoNetworkAdapter* Items(int aIndex) const;

    // The first adapter whose field, ASCII lower-cased, equals the trimmed, lower-cased value.
    TGateInfoNetworkAdapter* FindFromConectionName(const std::string& aValue) const;
    TGateInfoNetworkAdapter* FindFromMacIp(const std::string& aValue) const;
    TGateInfoNetworkAdapter* FindFromProductName(const std::string& aValue) const;
    // The trimmed value occurs in an address of an adapter's IP list.
    bool FindIp(const std::string& aValue) const;

    // Each adapter's addresses of the version, the adapters joined with "," (empty ones skipped).
    std::string IPv4() const;
    std::string IPv6() const;
    // The first usable IPv4 address of an adapter with a gateway, else the first adapter's first
    // IPv4 address, else empty.
    std::string IPv4_Default() const;
    // "l": the IP records of every adapter's IP list (not DNS), adapter by adapter.
    void IPListToRecord(TRtcRecord& aRec) const;
    std::string IPListToCode() const;

    // Merges the record form of a device-unit adapter list, keeping this list's record id and update
    // serial. Without an argument: the last published state of this computer's list.
    void AssignFromNetworkAdapters();
    void AssignFromNetworkAdapters(TkzNetworkAdapters& aSource);
    // The same from the device unit's record form of the list.
    void AssignFromNetworkAdaptersRecord(TRtcRecord aRec);

    // Frees every adapter, last first (errors swallowed).
    void Clear();

    // Merges "nal": each record updates the adapter of its connection name, else of its hardware
    // address (an empty one names none), else a new one; adapters not named stay. No "nal" changes
    // nothing.
    bool fromRtcRecord(const TRtcRecord& aRec) override;
    void toRtcRecord(TRtcRecord& aRec) override;

protected:
    ~TGateInfoNetworkAdapters() override = default;
    void Destroy() override;
    // Its own change hook does nothing.
    void DoChanged() override {}

private:
    friend class TGateInfoNetworkAdapter;
    void AdapterChanged(TGateInfoNetworkAdapter* aAdapter);
    TGateInfoNetworkAdapter* FindBy(std::string TGateInfoNetworkAdapter::*aField,
                                    const std::string& aValue) const;
    std::string JoinVersion(TGateInfoNetworkIPVersion aVersion) const;

    std::vector<TGateInfoNetworkAdapter*> FItems;
};
