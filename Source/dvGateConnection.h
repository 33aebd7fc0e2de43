#pragma once
// The connection and device objects of the gateway directory. A gateway client keeps one connection
// for itself: Refresh fills it from this computer's facts, toLoginDataEx gives the login record, and
// the gateway's answer (a connection record) is read back into it with fromRtcRecord, which sets the
// session's UID. The directory lists hold connections and devices of other parties.
//
//   TdvOwned<TGatewayObjectConnection> info = dvNew<TGatewayObjectConnection>(nullptr);
//   info->SetConnType(connTypeClient);
//   info->SetAppVersion(FileVersionFull(exe));
//   info->Refresh();
//   TBytes login = info->toLoginDataEx();
//   info->SetAsCode(reply);          // info->UID() is the UID the gateway gave
//
// Record forms (code form of the record model):
//   device      "r" record info (or a number: its id), "d" Description, "h" HardwareID, "n" Name,
//               "o" OS, "ot" OSType, "ob" OSBuild, "on" OSName, "os" OSServicePack, "ov" OSVersion,
//               "msz" MemorySize, "msp" MemorySpace, "ssz" StorageSize, "ssp" StorageSpace, "t" Typ,
//               "ic" IPConnected, "ig" IPGateway, "il" IPLocal, "ir" IPRemote
//   connection  "v" AppVersion, "ci" Device.IPConnected, "n" isLocalNetwork, "ii" Device.IPRemote,
//               "ri" record info, "d" device, "na" adapters, "dt" details, "l" logon, "s" session,
//               "r" RealServerCode, "rh" IsRemoteHelp (only when true), "o" Online

#include "Device/dvDevice.h"
#include "dvGateInfo.h"
#include "dvGateObjects.h"

#include <cstdint>
#include <string>

class TGatewayObjectDevice : public TGatewayBaseObject {
public:
    using TGatewayBaseObject::TGatewayBaseObject;

    // Raised by the change hook after the base hook (errors swallowed).
    TdvNotifyEvent OnChange;

    // Setters store a different value and mark the device changed, unless said otherwise.
    const std::string& Description() const { return FDescription; }
    void SetDescription(const std::string& aValue) { Store(FDescription, aValue); }
    // Upper-cased and trimmed.
    const std::string& HardwareID() const { return FHardwareID; }
    void SetHardwareID(const std::string& aValue);
    const std::string& IPConnected() const { return FIPConnected; }
    void SetIPConnected(const std::string& aValue) { Store(FIPConnected, aValue); }
    const std::string& IPGateway() const { return FIPGateway; }
    void SetIPGateway(const std::string& aValue) { Store(FIPGateway, aValue); }
    const std::string& IPLocal() const { return FIPLocal; }
    void SetIPLocal(const std::string& aValue) { Store(FIPLocal, aValue); }
    // Only the text before the first "!".
    const std::string& IPRemote() const { return FIPRemote; }
    void SetIPRemote(const std::string& aValue);
    // Not carried in the record.
    bool isLocalNetwork() const { return FisLocalNetwork; }
    void SetIsLocalNetwork(bool aValue) { FisLocalNetwork = aValue; }
    // Upper-cased (ASCII letters).
    const std::string& Name() const { return FName; }
    void SetName(const std::string& aValue);
    // A known OS on a device of unknown type also sets the type.
    TDeviceOS OS() const { return FOS; }
    void SetOS(TDeviceOS aValue);
    const std::string& OSBuild() const { return FOSBuild; }
    void SetOSBuild(const std::string& aValue) { Store(FOSBuild, aValue); }
    // A server system's name makes an unknown or PC device a server.
    const std::string& OSName() const { return FOSName; }
    void SetOSName(const std::string& aValue);
    const std::string& OSServicePack() const { return FOSServicePack; }
    void SetOSServicePack(const std::string& aValue) { Store(FOSServicePack, aValue); }
    const std::string& OSVersion() const { return FOSVersion; }
    void SetOSVersion(const std::string& aValue) { Store(FOSVersion, aValue); }
    TDeviceType Typ() const { return FTyp; }
    void SetTyp(TDeviceType aValue) { Store(FTyp, aValue); }
    TDeviceOSType OSType() const { return FOSType; }
    void SetOSType(TDeviceOSType aValue) { Store(FOSType, aValue); }
    uint32_t StorageSize() const { return FStorageSize; }
    void SetStorageSize(uint32_t aValue) { Store(FStorageSize, aValue); }
    uint32_t StorageSpace() const { return FStorageSpace; }
    void SetStorageSpace(uint32_t aValue) { Store(FStorageSpace, aValue); }
    uint32_t MemorySize() const { return FMemorySize; }
    void SetMemorySize(uint32_t aValue) { Store(FMemorySize, aValue); }
    uint32_t MemorySpace() const { return FMemorySpace; }
    void SetMemorySpace(uint32_t aValue) { Store(FMemorySpace, aValue); }

    // "64 bit", "32 bit", or empty for unknown and the ARM Linux values.
    std::string OSArchitecture() const;
    // OSName holds "server" (any case).
    bool IsServer() const;
    // False without a hardware id; else the same hardware id, name, OS name, OS type and version,
    // and type.
    bool IsSameDevice(const TGatewayObjectDevice& aDevice) const;

    // Copies this computer's device facts (last published state), keeping the own record info.
    void AssignFromDevice();
    void AssignFromDevice(TkzDeviceInfo& aSource);
    // The same from the device unit's record form.
    void AssignFromDeviceRecord(TRtcRecord aDeviceRec);

    // Inside an update bracket; each key when present; any error stops the reading quietly.
    bool fromRtcRecord(const TRtcRecord& aRec) override;
    void toRtcRecord(TRtcRecord& aRec) override;
    std::string ClassName() const override { return "TGatewayObjectDevice"; }

protected:
    ~TGatewayObjectDevice() override = default;
    void DoChanged() override;
    std::string GetDisplayText() const override { return FName; }
    std::string GetObjType() const override { return "Cihaz"; }
    std::string GetObjImageName() const override;

private:
    template <class T>
    void Store(T& aField, const T& aValue) {
        dvStoreChanged(*this, aField, aValue);
    }
    void ReadKeys(const TRtcRecord& aRec);

    std::string FDescription;
    std::string FHardwareID;
    std::string FIPConnected;
    std::string FIPGateway;
    std::string FIPLocal;
    std::string FIPRemote;
    bool FisLocalNetwork = false;
    std::string FName;
    TDeviceOS FOS = kzosUnknown;
    std::string FOSBuild;
    std::string FOSName;
    std::string FOSServicePack;
    std::string FOSVersion;
    TDeviceType FTyp = kzudtUnknown;
    TDeviceOSType FOSType = kzostUnknown;
    uint32_t FStorageSize = 0;
    uint32_t FStorageSpace = 0;
    uint32_t FMemorySize = 0;
    uint32_t FMemorySpace = 0;
};

class TGatewayObjectConnection : public TGatewayBaseObject {
public:
    explicit TGatewayObjectConnection(TdvAbsClass* aOwner);

    // The nested records, owned; never nullptr.
    TGateInfoLogon* Logon() const { return FLogon.get(); }
    TGatewayObjectDevice* Device() const { return FDevice.get(); }
    TGateInfoNetworkAdapters* NetAdapters() const { return FNetAdapters.get(); }
    TGateInfoDetails* Details() const { return FDetails.get(); }
    TGateInfoSession* Session() const { return FSession.get(); }

    // The session's UID and connection type.
    uint32_t UID() const { return FSession->UID(); }
    void SetUID(uint32_t aValue) { FSession->SetUID(aValue); }
    TGateConnectionType ConnType() const { return FSession->ConnType(); }
    void SetConnType(TGateConnectionType aValue) { FSession->SetConnType(aValue); }

    // Plain fields.
    const std::string& InternetIP() const { return FInternetIP; }
    void SetInternetIP(const std::string& aValue) { FInternetIP = aValue; }
    bool isLocalNetwork() const { return FisLocalNetwork; }
    void SetIsLocalNetwork(bool aValue) { FisLocalNetwork = aValue; }
    const std::string& AppVersion() const { return FAppVersion; }
    void SetAppVersion(const std::string& aValue) { FAppVersion = aValue; }
    // AppVersion without its dots as a decimal number; 0 when empty or not a number.
    int64_t AppVersionAsInteger() const;
    bool Deleted() const { return FDeleted; }
    void SetDeleted(bool aValue) { FDeleted = aValue; }
    uint64_t TotalDownload() const { return FTotalDownload; }
    void SetTotalDownload(uint64_t aValue) { FTotalDownload = aValue; }
    uint64_t TotalUpload() const { return FTotalUpload; }
    void SetTotalUpload(uint64_t aValue) { FTotalUpload = aValue; }

    // NormalizeCode form; marks the connection changed when different.
    const std::string& RealServerCode() const { return FRealServerCode; }
    void SetRealServerCode(const std::string& aValue);
    // Marks the connection changed when different.
    bool IsRemoteHelp() const { return FIsRemoteHelp; }
    void SetIsRemoteHelp(bool aValue);
    // The account user of a manager connection, not owned (none once freed). Linking one copies its
    // e-mail and password into the session.
    TGatewayObjectUser* User() const { return FUser.Get(); }
    void SetUser(TGatewayObjectUser* aValue);

    // The code form bytes of the connection record with "dt", "ci", "l" and "o" set to null.
    TBytes toLoginDataEx();
    // Gathers this computer's facts when due and copies them into Device, NetAdapters and the
    // session (Console and the user fields). Takes the device lock: not from inside a device handler
    // or while holding TkzDeviceLock.
    void Refresh();

    // Inside an update bracket; each key when present (not null). Readers of the nested records
    // raise the record layer's errors.
    bool fromRtcRecord(const TRtcRecord& aRec) override;
    void toRtcRecord(TRtcRecord& aRec) override;
    std::string ClassName() const override { return "TGatewayObjectConnection"; }
    // A manager connection joining a directory list finds its account user there.
    void SetOwner(TdvAbsClass* aOwner) override;

protected:
    ~TGatewayObjectConnection() override = default;
    // OnDestroy's errors are swallowed; the nested objects go session, logon, adapters, device,
    // details.
    void Destroy() override;
    void DoChanged() override;
    void DoChangesReset() override;
    std::string GetDisplayText() const override;
    std::string GetObjType() const override { return "Terminal"; }
    std::string GetObjImageName() const override;

private:
    void CopyDeviceFacts(const TRtcRecord& aDevice, const TRtcRecord& aAdapters);
    // Links the account user of a manager connection held in a directory list.
    void LinkUser();

    std::string FInternetIP;
    TdvOwned<TGateInfoLogon> FLogon;
    TdvOwned<TGatewayObjectDevice> FDevice;
    TdvOwned<TGateInfoNetworkAdapters> FNetAdapters;
    TdvOwned<TGateInfoDetails> FDetails;
    TdvOwned<TGateInfoSession> FSession;
    std::string FRealServerCode;
    bool FisLocalNetwork = false;
    std::string FAppVersion;
    bool FDeleted = false;
    TdvWeakRef<TGatewayObjectUser> FUser;
    uint64_t FTotalDownload = 0;
    uint64_t FTotalUpload = 0;
    bool FIsRemoteHelp = false;
};
