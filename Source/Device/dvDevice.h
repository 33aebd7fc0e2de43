#pragma once
// One process-wide description of this computer and of the session the program runs in, gathered
// at start and again every 10 seconds together with the network adapters (dvNetworkAdapters.h).
//
// Start-up. A program creates one TkzDeviceUnit after its settings, platform and start-up step
// (TdvAppInit) are in force and keeps it until its end (after the last reader):
//
//   TdvAppInit appInit;
//   TkzDeviceUnit deviceUnit;     // interactive start: first gathering now, then every 10 s
//
// Reading, from any thread. The timer thread refreshes the facts under the device lock; readers
// never see a gathering half done. Each complete state is published as a copy when the lock is let
// go, so the cheap readers never wait for a gathering:
//
//   TdvOwned<TkzDeviceInfo> device = kzDeviceInfoCopy();          // a copy of the last state
//   label = device->Name();
//   std::string ipv4 = kzNetworkAdaptersCopy()->IPv4();
//   TRtcRecord rec = kzDeviceInfoRecord();                        // the record form, as copied
//                                                                 // into the gateway login record
// Working on the live objects (refresh, setters) takes the device lock for the whole step:
//
//   {
//       TkzDeviceLock lock;
//       lock.Device().Refresh(false);     // at most one gathering per 10 s
//       lock.Adapters().Refresh(false);   // at most one per minute
//       lock.Device().SetIPRemote(reply); // also written to LastInternetIP.log
//   }
//
// Listening. A handler is told after every timed refresh, on the timer thread, with a copy of the
// facts; it must not wait for the main thread (post to it instead), and it may be freed at any time
// (its freeing waits for a call in progress on another thread):
//
//   TkzDeviceInfoHandler handler([](TkzDeviceInfoHandler*, TkzDeviceInfo* aDevice) { ... });
//
// The live objects' own events (OnChange, OnDestroy, the adapter list's) run with the device lock
// held: leave them unset and use a handler.

#include "Device/dvNetworkAdapters.h"
#include "Install/dvAppInit.h"
#include "Runtime/dvClock.h"
#include "dvClasses.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

enum TDeviceOS : uint8_t {
    kzosUnknown,
    kzosWin32,
    kzosWin64,
    kzosMacOS32,
    kzosMacOS64,
    kzosIOS32,
    kzosIOS64,
    kzosAndroid32,
    kzosAndroid64,
    kzosWinRT32,
    kzosWinRT64,
    kzosLinux32,
    kzosLinux64,
    kzosArmLinux32,
    kzosArmLinux64,
};

enum TDeviceOSType : uint8_t {
    kzostUnknown,
    kzostAndroid,
    kzostIOS,
    kzostLinux,
    kzostMac,
    kzostWindows,
    kzostWindowsRT,
};

enum TDeviceType : uint8_t {
    kzudtUnknown,
    kzudtSBC,
    kzudtPhone,
    kzudtTablet,
    kzudtLaptop,
    kzudtPC,
    kzudtServer,
    kzudtBrowser,
};

// File names of the unit.
inline constexpr const char* kkzHardwareIdFile = "kzrHardware.id";
inline constexpr const char* kkzLastInternetIPFile = "LastInternetIP.log";
// Placeholders of the gathering.
inline constexpr const char* kkzNoComputerName = "PC";
inline constexpr const char* kkzNoSystemCaption = "?";
inline constexpr const char* kkzNoIPAddress = "No. IP Address";
// How long a gathering serves unforced refreshes.
inline constexpr uint64_t kkzDeviceCacheMs = 10000;
inline constexpr uint64_t kkzAdaptersCacheMs = 60000;
inline constexpr uint64_t kkzRefreshIntervalMs = 10000;

// The platform and bitness the system reports.
TDeviceOS DeviceOSOfPlatform();
TDeviceOSType DeviceOSTypeOfPlatform();

class TkzDeviceInfo : public TkzBaseObject {
public:
    // OS from the platform, Console true, sizes 0, the applied state recorded.
    explicit TkzDeviceInfo(TdvBaseObject* aOwner = nullptr);

    // Setters follow TkzBaseObject's rule.
    int64_t SessionUID() const { return FSessionUID; }
    // Always reports a change; a different value resets RecId to -1.
    void SetSessionUID(int64_t aValue);
    int64_t RecId() const { return FRecId; }
    void SetRecId(int64_t aValue);
    const std::string& Description() const { return FDescription; }
    void SetDescription(const std::string& aValue);
    // Upper-cased and trimmed.
    const std::string& HardwareID() const { return FHardwareID; }
    void SetHardwareID(const std::string& aValue);
    // Upper-cased (ASCII letters).
    const std::string& Name() const { return FName; }
    void SetName(const std::string& aValue);
    TDeviceOS OS() const { return FOS; }
    void SetOS(TDeviceOS aValue);
    TDeviceOSType OSType() const { return FOSType; }
    void SetOSType(TDeviceOSType aValue);
    const std::string& OSBuild() const { return FOSBuild; }
    void SetOSBuild(const std::string& aValue);
    const std::string& OSName() const { return FOSName; }
    void SetOSName(const std::string& aValue);
    const std::string& OSServicePack() const { return FOSServicePack; }
    void SetOSServicePack(const std::string& aValue);
    const std::string& OSVersion() const { return FOSVersion; }
    void SetOSVersion(const std::string& aValue);
    uint32_t OSSessionID() const { return FOSSessionID; }
    void SetOSSessionID(uint32_t aValue);
    bool Console() const { return FConsole; }
    void SetConsole(bool aValue);
    uint32_t MemorySize() const { return FMemorySize; }
    void SetMemorySize(uint32_t aValue);
    uint32_t MemorySpace() const { return FMemorySpace; }
    void SetMemorySpace(uint32_t aValue);
    uint32_t StorageSize() const { return FStorageSize; }
    void SetStorageSize(uint32_t aValue);
    uint32_t StorageSpace() const { return FStorageSpace; }
    void SetStorageSpace(uint32_t aValue);
    TDeviceType Typ() const { return FTyp; }
    void SetTyp(TDeviceType aValue);
    // Trimmed.
    const std::string& UserCaption() const { return FUserCaption; }
    void SetUserCaption(const std::string& aValue);
    const std::string& UserDomain() const { return FUserDomain; }
    void SetUserDomain(const std::string& aValue);
    // Upper-cased (ASCII letters).
    const std::string& UserName() const { return FUserName; }
    void SetUserName(const std::string& aValue);
    const std::string& IPLocal() const { return FIPLocal; }
    void SetIPLocal(const std::string& aValue);
    // Only the text before the first "!"; the process-wide object also writes it to
    // LastInternetIP.log.
    const std::string& IPRemote() const { return FIPRemote; }
    void SetIPRemote(const std::string& aValue);
    // Carried, not gathered, not in the record.
    const std::string& IPGateway() const { return FIPGateway; }
    void SetIPGateway(const std::string& aValue);

    // "64 bit", "32 bit", or empty for the ARM Linux values and unknown.
    std::string OSArchitecture() const;
    // The lower-cased OSName holds "server".
    bool IsServer() const;
    // UserDomain + "\" + UserName, or UserName alone without a domain.
    std::string UserNameWithDomainName() const;
    bool Destroying() const { return isDestroying(); }

    // Gathers the facts (see the source for the steps). On the process-wide object (under
    // TkzDeviceLock): the first call starts the timed refresh instead, and unforced calls within
    // 10 s of the last gathering only restore its state. On any other object: a full gathering.
    void Refresh(bool aForce);
    // Gathers IPLocal only.
    void RefreshLocalIP();
    // Remembers the current code text as the refresh cache (the process-wide object only).
    void StoreAsCode();
    // Same hardware, name, system and type, and for a remote session the same user.
    bool IsSameDevice(const TkzDeviceInfo& aDevice) const;

protected:
    ~TkzDeviceInfo() override = default;
    void ReadRecord(const TRtcRecord& aRec) override;
    void WriteRecord(TRtcRecord& aRec) override;
    // The cache of the last gathering stops serving once the program has run 10 s.
    void DoApplyChanges(bool aTriggerChange) override;

private:
    friend class TkzDeviceGathering;
    bool IsProcessDevice() const;

    int64_t FSessionUID = 0;
    int64_t FRecId = 0;
    std::string FDescription;
    std::string FHardwareID;
    std::string FName;
    TDeviceOS FOS = kzosUnknown;
    TDeviceOSType FOSType = kzostUnknown;
    std::string FOSBuild;
    std::string FOSName;
    std::string FOSServicePack;
    std::string FOSVersion;
    uint32_t FOSSessionID = 0;
    bool FConsole = true;
    uint32_t FMemorySize = 0;
    uint32_t FMemorySpace = 0;
    uint32_t FStorageSize = 0;
    uint32_t FStorageSpace = 0;
    TDeviceType FTyp = kzudtUnknown;
    std::string FUserCaption;
    std::string FUserDomain;
    std::string FUserName;
    std::string FIPLocal;
    std::string FIPRemote;
    std::string FIPGateway;
};

// ---- Device handlers

class TkzDeviceInfoHandler;
using TkzDeviceInfoEvent = std::function<void(TkzDeviceInfoHandler* aSender, TkzDeviceInfo* aDevice)>;

// Registered from creation to destruction; told after every timed refresh, in HandlerID order.
class TkzDeviceInfoHandler {
public:
    explicit TkzDeviceInfoHandler(TkzDeviceInfoEvent aOnChange = {});
    // Waits for a call of this handler in progress on another thread (running the main thread's
    // jobs meanwhile when on the main thread).
    ~TkzDeviceInfoHandler();
    TkzDeviceInfoHandler(const TkzDeviceInfoHandler&) = delete;
    TkzDeviceInfoHandler& operator=(const TkzDeviceInfoHandler&) = delete;

    // 1, 2, 3 ... in creation order over the process, never reused.
    uint32_t HandlerID() const { return FHandlerID; }
    void SetOnChange(TkzDeviceInfoEvent aOnChange);

private:
    uint32_t FHandlerID;
};

// Tells every handler, each call guarded: an exception skips to the next handler.
void kzNotifyDeviceHandlers(TkzDeviceInfo* aDevice);

// ---- The unit

// The facts fetched once per unit (per process).
struct TkzFactsCache {
    std::optional<std::string> OSCaption;
    std::optional<std::string> HardwareID;
    std::optional<bool> SessionFunctions;
};

// The last full gathering of a process-wide object.
struct TkzRefreshCache {
    bool Valid = false;
    uint64_t TimeMs = 0;
    std::string Code;
};

class TkzDeviceUnit {
public:
    // Whether the start is interactive (Install/dvAppInit.h); tests give their own answer.
    using TAppInitNotify = std::function<bool(const std::string& aUnitName, bool aIsInitialization)>;

    // Creates the device object and the adapter list, asks aAppInitNotify("dvDevice", true) and,
    // when it answers true, starts the timed refresh: the first gathering runs here, on this thread.
    // aClock times the refresh and the caches. One unit at a time (a second raises
    // std::logic_error).
    explicit TkzDeviceUnit(TdvClock& aClock = dvClock(), TAppInitNotify aAppInitNotify = AppInitNotify);
    // Tells aAppInitNotify the end, stops the timer (waiting for a tick in progress), frees the
    // objects. Not from inside a handler.
    ~TkzDeviceUnit();
    TkzDeviceUnit(const TkzDeviceUnit&) = delete;
    TkzDeviceUnit& operator=(const TkzDeviceUnit&) = delete;

    // The unit alive, or nullptr.
    static TkzDeviceUnit* Current();

    bool HasTimer() const;

    // For the objects' Refresh (the device lock held).
    bool IsProcessDevice(const TkzDeviceInfo* aDevice) const;
    bool IsProcessAdapters(const TkzNetworkAdapters* aAdapters) const;
    // Raises std::logic_error unless this thread holds the device lock.
    void CheckLockHeld() const;
    // Creates the timer and gathers both objects with force.
    void StartTimedRefresh();
    TdvClock& Clock() const;
    TkzRefreshCache& DeviceCache();
    TkzRefreshCache& AdaptersCache();
    TkzFactsCache& FactsCache();

    // The state published when the device lock was last let go (the readers below).
    std::string PublishedDeviceCode() const;
    std::string PublishedAdaptersCode() const;

private:
    friend class TkzDeviceLock;
    friend class TdvRefreshJob;
    struct TState;
    std::unique_ptr<TState> FState;
};

// The live process-wide objects, for one step of work. Not recursive (a second lock on the same
// thread raises std::logic_error), and std::logic_error without a unit. Letting go publishes the
// state the readers below give.
class TkzDeviceLock {
public:
    TkzDeviceLock();
    ~TkzDeviceLock();
    TkzDeviceLock(const TkzDeviceLock&) = delete;
    TkzDeviceLock& operator=(const TkzDeviceLock&) = delete;

    TkzDeviceInfo& Device() const;
    TkzNetworkAdapters& Adapters() const;

private:
    explicit TkzDeviceLock(TkzDeviceUnit& aUnit);
    friend class TdvRefreshJob;
    friend class TkzDeviceUnit;
    TkzDeviceUnit& FUnit;
};

// ---- Readers: the last published state, from any thread, never waiting for a gathering. Empty
// (a new object's state) without a unit.

std::string kzDeviceInfoCode();
TRtcRecord kzDeviceInfoRecord();
TdvOwned<TkzDeviceInfo> kzDeviceInfoCopy();
std::string kzNetworkAdaptersCode();
TRtcRecord kzNetworkAdaptersRecord();
TdvOwned<TkzNetworkAdapters> kzNetworkAdaptersCopy();
