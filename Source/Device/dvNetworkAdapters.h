#pragma once
// This computer's network adapters: name, maker, connection name, state, hardware address, IP
// addresses with subnets, gateways and DNS servers, gathered from two management queries.
//
// Record forms (code form of the record model):
//   IP           "a" address, "s" subnet (strings)
//   IP list      "l": array of IP records
//   adapter      "i" Idx, "m" Manufacturer, "pn" ProductName, "cn" ConnectionName, "st" Status,
//                "im" IPMAC, "ip" IP list, "d" DNS list, "g" Gateway
//   adapter list "nal": array of adapter records
//
// The process-wide list lives in the device unit (dvDevice.h): reach it through TkzDeviceLock, or
// read the copy kzNetworkAdaptersCopy() gives. Objects are created with new and freed with Free()
// (or held in TdvOwned). A list owns its items; an item freed by anyone takes itself out of its list.

#include "dvClasses.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum TkzNetworkAdapterStatus : uint8_t {
    nicDisabled,
    nicConnecting,
    nicConnected,
    nicDisconnecting,
    nicHandwareUnknow,
    nicHardwareError,
    nicDisconnected,
    nicWaitingConfirmation,
    nicConfirmed,
    nicRejected,
    nicInvalidIP,
    nicNeedSecurity,
};

enum TkzNetworkIPVersion : uint8_t { netIPv4, netIPv6 };

class TkzNetworkIPList;
class TkzNetworkAdapter;
class TkzNetworkAdapters;

using TkzNetworkAdapterEvent = std::function<void(TdvBaseObject* aSender, TkzNetworkAdapter* aAdapter)>;

// The record-backed objects of the device unit share their setters' rule: a different value is
// stored and reported (DoCheckChanged); inside an update bracket it is stored and the bracket's end
// reports it.
class TkzBaseObject : public TdvBaseObject {
public:
    using TdvBaseObject::TdvBaseObject;

protected:
    ~TkzBaseObject() override = default;

    template <class T>
    void SetField(T& aField, const T& aValue) {
        if (aField == aValue)
            return;
        aField = aValue;
        if (!isUpdating())
            DoCheckChanged();
    }
};

// The user's text of a status; "?" for a value outside the list.
std::string StatusAsText(TkzNetworkAdapterStatus aStatus);
// The status of the query service's connection status number; none (the status stays) for another.
bool StatusOfConnectionNumber(int64_t aNumber, TkzNetworkAdapterStatus& aStatus);
// The makers' long names shortened: "Hewlett-Packard Company" gives "HP Company".
std::string NormalizeManufacturer(const std::string& aManufacturer);
// Filler words and the (normalised) maker removed: "HP Ethernet Model 100" with "HP" gives
// "Ethernet  100" (only the ends are trimmed).
std::string NormalizeProductName(const std::string& aProductName, const std::string& aManufacturer);
// The items of a list text: split at "|" and at blanks, double quotes honoured, each item trimmed.
std::vector<std::string> SplitListText(const std::string& aText);

// One address of an adapter.
class TkzNetworkIP : public TkzBaseObject {
public:
    // Adds itself to aOwner's items when given.
    explicit TkzNetworkIP(TkzNetworkIPList* aOwner, const std::string& aAddress = {},
                          const std::string& aSubNet = {});

    TkzNetworkIPList* OwnerList() const { return FList; }
    const std::string& Address() const { return FAddress; }
    void SetAddress(const std::string& aValue);
    const std::string& SubNet() const { return FSubNet; }
    void SetSubNet(const std::string& aValue);
    // netIPv6 when the address holds ":".
    TkzNetworkIPVersion Version() const;

protected:
    ~TkzNetworkIP() override = default;
    void Destroy() override;
    void ReadRecord(const TRtcRecord& aRec) override;
    void WriteRecord(TRtcRecord& aRec) override;

private:
    friend class TkzNetworkIPList;

    TkzNetworkIPList* FList;
    std::string FAddress;
    std::string FSubNet;
};

// An owning list of addresses.
class TkzNetworkIPList : public TkzBaseObject {
public:
    explicit TkzNetworkIPList(TdvBaseObject* aOwner);

    int Count() const { return static_cast<int>(FItems.size()); }
    TkzNetworkIP* Items(int aIndex) const { return FItems.at(static_cast<size_t>(aIndex)); }

    // Addresses and subnets as list texts ("192.168.1.5|fe80::1", "255.255.255.0|64"); an address
    // already listed is skipped, missing subnets are empty.
    void Add(const std::string& aAddresses, const std::string& aSubnets);
    // One address from a record with "a" and "s".
    TkzNetworkIP* Add(const TRtcRecord& aRec);
    // The address exactly as given, or nullptr.
    TkzNetworkIP* Find(const std::string& aAddress) const;
    void Clear();
    // The addresses of that version joined with ", "; aDelimiter is not used.
    std::string DelimitedText(const std::string& aDelimiter, TkzNetworkIPVersion aVersion) const;

protected:
    ~TkzNetworkIPList() override = default;
    void Destroy() override;
    // Replaces the items with those of "l".
    void ReadRecord(const TRtcRecord& aRec) override;
    void WriteRecord(TRtcRecord& aRec) override;

private:
    friend class TkzNetworkIP;
    friend class TkzNetworkAdapter;
    std::vector<TkzNetworkIP*> FItems;
};

class TkzNetworkAdapter : public TkzBaseObject {
public:
    // Registered with aList when given (raising its OnAdd).
    explicit TkzNetworkAdapter(TkzNetworkAdapters* aList);

    // Hides the base's event: (the adapter, the adapter), raised after the list's OnChange.
    TkzNetworkAdapterEvent OnChange;

    TkzNetworkAdapters* OwnerList() const { return FList; }
    int32_t Idx() const { return FIdx; }
    void SetIdx(int32_t aValue);
    const std::string& Manufacturer() const { return FManufacturer; }
    void SetManufacturer(const std::string& aValue);
    const std::string& ProductName() const { return FProductName; }
    void SetProductName(const std::string& aValue);
    const std::string& ConnectionName() const { return FConnectionName; }
    void SetConnectionName(const std::string& aValue);
    TkzNetworkAdapterStatus Status() const { return FStatus; }
    void SetStatus(TkzNetworkAdapterStatus aValue);
    const std::string& IPMAC() const { return FIPMAC; }
    void SetIPMAC(const std::string& aValue);
    const std::string& Gateway() const { return FGateway; }
    void SetGateway(const std::string& aValue);
    TkzNetworkIPList& IP() const { return *FIP; }
    TkzNetworkIPList& DNS() const { return *FDNS; }

    // The first IPv4 address, or empty.
    std::string IPv4() const;
    std::string DelimitedText(const std::string& aDelimiter, TkzNetworkIPVersion aVersion) const;
    std::string StatusAsText() const { return ::StatusAsText(FStatus); }
    // Declared for the adapter's settings; they change nothing.
    void ChangeIP() {}
    void ChangeDNS() {}
    void ChangeGateway() {}

protected:
    ~TkzNetworkAdapter() override = default;
    void Destroy() override;
    void ReadRecord(const TRtcRecord& aRec) override;
    void WriteRecord(TRtcRecord& aRec) override;
    void DoNotifyChange() override;

private:
    friend class TkzNetworkAdapters;

    TkzNetworkAdapters* FList = nullptr;
    int32_t FIdx = 0;
    std::string FManufacturer;
    std::string FProductName;
    std::string FConnectionName;
    TkzNetworkAdapterStatus FStatus = nicDisabled;
    std::string FIPMAC;
    TdvOwned<TkzNetworkIPList> FIP;
    TdvOwned<TkzNetworkIPList> FDNS;
    std::string FGateway;
};

class TkzNetworkAdapters : public TkzBaseObject {
public:
    explicit TkzNetworkAdapters(TdvBaseObject* aOwner = nullptr);

    TkzNetworkAdapterEvent OnAdd;
    // Hides the base's event: (the list, the adapter that changed).
    TkzNetworkAdapterEvent OnChange;
    TkzNetworkAdapterEvent OnRemove;

    int Count() const { return static_cast<int>(FItems.size()); }
    TkzNetworkAdapter* Items(int aIndex) const { return FItems.at(static_cast<size_t>(aIndex)); }

    // Gathers the adapters anew; see the source for the steps and the one-minute cache of the
    // process-wide list (whose caller holds TkzDeviceLock).
    void Refresh(bool aForce);

    // The first adapter whose field, lower-cased, equals the trimmed, lower-cased value.
    TkzNetworkAdapter* FindFromConectionName(const std::string& aValue) const;
    TkzNetworkAdapter* FindFromMacIp(const std::string& aValue) const;
    TkzNetworkAdapter* FindFromProductName(const std::string& aValue) const;
    // Any address of any adapter holds the trimmed value.
    bool FindIp(const std::string& aValue) const;

    // "l": the IP records of every adapter's addresses, adapter by adapter.
    void IPListToRecord(TRtcRecord& aRec) const;
    std::string IPListToCode() const;

    // Each adapter's addresses of the version joined with ", ", the adapters joined with ",".
    std::string IPv4() const;
    std::string IPv6() const;
    // The first usable IPv4 address of the first adapter with a gateway, else the first adapter's
    // first IPv4 address, else empty.
    std::string IPv4_Default() const;

    // Frees every adapter, last first, raising OnRemove for each.
    void Clear();

protected:
    ~TkzNetworkAdapters() override = default;
    void Destroy() override;
    // Merges "nal": each record updates the adapter of its connection name or hardware address, or
    // a new one; adapters missing from the record stay.
    void ReadRecord(const TRtcRecord& aRec) override;
    void WriteRecord(TRtcRecord& aRec) override;

private:
    friend class TkzNetworkAdapter;
    // Appends the adapter unless it is listed, raising OnAdd.
    void AddAdapter(TkzNetworkAdapter* aAdapter);
    void RemoveAdapter(TkzNetworkAdapter* aAdapter);
    void AdapterChanged(TkzNetworkAdapter* aAdapter);
    TkzNetworkAdapter* FindBy(std::string TkzNetworkAdapter::*aField, const std::string& aValue) const;
    std::string JoinVersion(TkzNetworkIPVersion aVersion) const;
    void Gather();
    void GatherAdapter(const TRtcRecord& aAdapters, int aRow, const TRtcRecord& aConfigs, int aConfigCount);

    std::vector<TkzNetworkAdapter*> FItems;
};
