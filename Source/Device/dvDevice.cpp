/*
 * Gathers facts about the running machine into a device object and converts it to and from its
 * record fields. The one process-wide unit, found through gUnit, owns the live device and adapters
 * objects. Code touches them only while holding a TkzDeviceLock, and releasing the lock publishes
 * their code strings for readers, who take a separate mutex. A timer job refreshes both objects,
 * then hands a copy of the device to the change handlers after the lock is released. Gathering
 * steps run in a fixed order because later steps read fields earlier ones set.
 */
#include "dvDevice.h"

#include "Device/dvDeviceText.h"
#include "Device/dvManagementQuery.h"
#include "Install/dvUtils.h"
#include "Platform/dvPlatform.h"
#include "Platform/dvPlatformPath.h"
#include "Platform/dvSystemFacts.h"
#include "Runtime/dvMainThread.h"
#include "Runtime/dvTimer.h"
#include "dvCRC32.h"
#include "dvTextCodec.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace {

// HardwareFacts runs these in order and joins their first-row values into the text that is hashed.
const char* const kHardwareQueries[] = {
    "SELECT MACAddress, Manufacturer FROM Win32_NetworkAdapter WHERE AdapterTypeId = 0",
    "SELECT "
    "Manufacturer,Version,SerialNumber,ReleaseDate,SMBIOSBIOSVersion,SMBIOSMajorVersion,SMBIOSMinorVersion "
    "FROM Win32_BIOS",
    "SELECT Description,Manufacturer,Name,ProcessorId,UniqueId FROM Win32_Processor",
    "SELECT Manufacturer,Version,SerialNumber,Product FROM Win32_BaseBoard",
};

std::string TwoNumbers(int aMajor, int aMinor) {
    // For example, 10 and 0 give "10.0".
    return std::to_string(aMajor) + "." + std::to_string(aMinor);
}

// ---- The unit's two files: single-byte text in the ANSI code page, no line end. Neither reading
// nor writing raises.

std::optional<std::string> ReadSingleByteFile(const std::string& aPath) {
    try {
        // A missing or unopenable file gives nullopt; otherwise the bytes are converted from the
        // ANSI code page.
        std::ifstream file(dvToPath(aPath), std::ios::binary);
        if (!file)
            return std::nullopt;
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (file.bad())
            return std::nullopt;
        return dvAnsiToText(bytes);
    } catch (...) {
        return std::nullopt;
    }
}

// The old file is deleted first and the new one written whole.
bool WriteSingleByteFile(const std::string& aPath, const std::string& aText) {
    try {
        std::error_code error;
        // The error of the removal is ignored, so a missing old file does not stop the write.
        fs::remove(dvToPath(aPath), error);
        std::ofstream file(dvToPath(aPath), std::ios::binary | std::ios::trunc);
        const std::string bytes = dvTextToAnsi(aText);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        file.close();
        // fail() reflects a failure to open, write or close.
        return !file.fail();
    } catch (...) {
        return false;
    }
}

void DeleteFileQuietly(const std::string& aPath) {
    std::error_code error;
    fs::remove(dvToPath(aPath), error);
}

// Empty when the system has no such folder: then there is no file either.
std::string FileIn(const std::string& aFolder, const std::string& aName) {
    // The name is appended to the folder text with no delimiter inserted between them.
    return aFolder.empty() ? std::string() : aFolder + aName;
}

std::string HardwareIdPlace() {
    return FileIn(GetSystemFolder(), kkzHardwareIdFile);
}

std::string HardwareIdOtherPlace() {
    const std::string windows = GetWindowsFolder();
    // The other place is the SysWOW64 folder under the Windows folder.
    return windows.empty() ? std::string() : windows + "SysWOW64" + PathDelimiter() + kkzHardwareIdFile;
}

std::string LastInternetIPFile() {
    return FileIn(GetAppFolder(), kkzLastInternetIPFile);
}

TDeviceOS DeviceOSOf(const TdvOSPlatform& aPlatform) {
    const TdvCpuArchitecture arch = aPlatform.Architecture;
    // An unknown architecture gives kzosUnknown whatever the OS kind is. Only Intel64 and Arm64
    // count as 64-bit, so Android on Arm64 gives kzosAndroid64 and any other known architecture
    // gives the 32-bit value.
    if (arch == TdvCpuArchitecture::caUnknown)
        return kzosUnknown;
    const bool wide = arch == TdvCpuArchitecture::caIntel64 || arch == TdvCpuArchitecture::caArm64;
    switch (aPlatform.Kind) {
    case TdvOSKind::okWindows:
        return wide ? kzosWin64 : kzosWin32;
    case TdvOSKind::okMacOS:
        return wide ? kzosMacOS64 : kzosMacOS32;
    case TdvOSKind::okIOS:
        return wide ? kzosIOS64 : kzosIOS32;
    case TdvOSKind::okAndroid:
        return wide ? kzosAndroid64 : kzosAndroid32;
    case TdvOSKind::okWinRT:
        return wide ? kzosWinRT64 : kzosWinRT32;
    case TdvOSKind::okLinux:
        return wide ? kzosLinux64 : kzosLinux32;
    case TdvOSKind::okUnknown:
        break;
    }
    return kzosUnknown;
}

TDeviceOSType DeviceOSTypeOf(TdvOSKind aKind) {
    switch (aKind) {
    case TdvOSKind::okWindows:
        return kzostWindows;
    case TdvOSKind::okMacOS:
        return kzostMac;
    case TdvOSKind::okIOS:
        return kzostIOS;
    case TdvOSKind::okAndroid:
        return kzostAndroid;
    case TdvOSKind::okWinRT:
        return kzostWindowsRT;
    case TdvOSKind::okLinux:
        return kzostLinux;
    case TdvOSKind::okUnknown:
        break;
    }
    return kzostUnknown;
}

// Set by the unit's constructor through compare_exchange and cleared by its destructor, so at most
// one unit is current.
std::atomic<TkzDeviceUnit*> gUnit{nullptr};

} // namespace

TDeviceOS DeviceOSOfPlatform() {
    return DeviceOSOf(dvPlatform().Facts().OSPlatform());
}

TDeviceOSType DeviceOSTypeOfPlatform() {
    return DeviceOSTypeOf(dvPlatform().Facts().OSPlatform().Kind);
}

// ---- The gathering

// One full gathering of the facts into a device object, in the order the steps must run (later steps
// read what earlier ones set). Steps raise on errors; the caller ends the gathering there.
class TkzDeviceGathering {
public:
    TkzDeviceGathering(TkzDeviceInfo& aDevice, TkzFactsCache& aCache)
        : FDevice(aDevice), FCache(aCache), FFacts(dvPlatform().Facts()) {}

    void Run() {
        // LastInternetIP comes first. The name is set before HardwareIdentifier, whose fallback
        // uses it. The OS name is set before UserSubstitutions and DeviceType, which read
        // IsServer. The session id and console flag come before the steps that read them.
        // ShellOwner may overwrite the user that ConsoleUser set.
        LastInternetIP();
        FDevice.SetName(ComputerName());
        FDevice.SetDescription(FFacts.ComputerDescription());
        const TdvOSPlatform platform = FFacts.OSPlatform();
        FDevice.SetOS(DeviceOSOf(platform));
        FDevice.SetOSType(DeviceOSTypeOf(platform.Kind));
        FDevice.SetOSName(OSCaption());
        Version();
        FDevice.SetHardwareID(HardwareIdentifier());
        ConsoleUser();
        FDevice.SetOSSessionID(FFacts.ProcessSessionId());
        ShellOwner();
        FDevice.SetConsole(!HasRDPSwitch(TdvCommandLine{FFacts.CommandLine()}));
        UserSubstitutions();
        LocalIP();
        DeviceType();
    }

    void LocalIP() {
        const TdvHostAddress host = FFacts.HostAddress();
        // With no sockets the field gets the no-address placeholder; with sockets but no address
        // it keeps its value.
        if (!host.SocketsAvailable)
            FDevice.SetIPLocal(kkzNoIPAddress);
        else if (host.Address)
            FDevice.SetIPLocal(*host.Address);
    }

private:
    // Read into the field directly: no notification.
    void LastInternetIP() {
        // A known remote address is kept; the file is read only while the field is empty.
        if (!FDevice.FIPRemote.empty())
            return;
        const std::string file = LastInternetIPFile();
        if (const std::optional<std::string> text = file.empty() ? std::nullopt : ReadSingleByteFile(file))
            FDevice.FIPRemote = *text;
    }

    std::string ComputerName() {
        const std::optional<std::string> name = FFacts.ComputerName();
        // A missing or empty name gives kkzNoComputerName.
        return name && !name->empty() ? *name : kkzNoComputerName;
    }

    // Fetched once per unit; "?" (kept too) when the query fails or finds nothing.
    std::string OSCaption() {
        if (!FCache.OSCaption) {
            TRtcRecord result;
            int count = 0;
            const bool ran = ManagementQuery("SELECT * FROM Win32_OperatingSystem", result, count);
            const TRtcArray* captions = result.asArray("Caption");
            FCache.OSCaption =
                ran && count > 0 && captions ? captions->asText(0) : std::string(kkzNoSystemCaption);
        }
        return *FCache.OSCaption;
    }

    void Version() {
        const TdvOSVersion version = FFacts.OSVersion();
        FDevice.SetOSBuild(std::to_string(version.Build));
        FDevice.SetOSVersion(TwoNumbers(version.Major, version.Minor));
        // The service pack is set only when its major number is nonzero, so major 2, minor 0 gives
        // "2.0" and major 0 gives an empty string.
        FDevice.SetOSServicePack(version.ServicePackMajor != 0
                                     ? TwoNumbers(version.ServicePackMajor, version.ServicePackMinor)
                                     : std::string());
    }

    bool SessionFunctions() {
        // Asked once per facts cache, so a throwaway cache asks again on every gathering.
        if (!FCache.SessionFunctions)
            FCache.SessionFunctions = FFacts.HasSessionFunctions();
        return *FCache.SessionFunctions;
    }

    // The file, else its other place (moved to the first), else the hardware facts; kept per unit.
    std::string HardwareIdentifier() {
        if (FCache.HardwareID)
            return *FCache.HardwareID;
        const std::string place = HardwareIdPlace();
        // A missing place or unreadable file yields an empty id, and the content is trimmed before
        // use.
        std::string id = place.empty() ? std::string() : kzTrim(ReadSingleByteFile(place).value_or(""));
        if (id.empty()) {
            const std::string other = HardwareIdOtherPlace();
            id = other.empty() ? std::string() : kzTrim(ReadSingleByteFile(other).value_or(""));
            if (!id.empty()) {
                // An id found only at the other place is deleted there and written to the first
                // place.
                DeleteFileQuietly(other);
                if (!place.empty())
                    WriteSingleByteFile(place, id);
            }
        }
        if (id.empty()) {
            std::string facts = HardwareFacts();
            if (facts.empty())
                facts = FDevice.Name() + "-" + std::to_string(RandomNumber());
            id = StringCrc32Hex(facts);
            if (!place.empty())
                WriteSingleByteFile(place, id);
        }
        FCache.HardwareID = id;
        return id;
    }

    // The first row of every property of the four queries (but the DEVICEID key), run one after the
    // other; a failing query is skipped, and a first query without any property ends the search.
    static std::string HardwareFacts() {
        std::string text;
        bool first = true;
        for (const char* query : kHardwareQueries) {
            TRtcRecord result;
            int count = 0;
            const bool ran = ManagementQuery(query, result, count);
            // When the first query runs but returns no fields, the search stops with empty text. A
            // first query that fails only clears the first flag, so the other queries still run.
            if (ran && first && result.FieldCount() == 0)
                break;
            first = false;
            if (!ran)
                continue;
            for (size_t i = 0; i < result.FieldCount(); ++i) {
                // Upper-casing the name skips the key in any letter case.
                if (kzUpperAscii(result.FieldName(i)) == "DEVICEID")
                    continue;
                const TRtcArray* rows = result.FieldValue(i).asArray();
                // Values are appended without separators, and a field that is not an array adds
                // nothing.
                text += rows ? rows->asText(0) : std::string();
            }
        }
        return text;
    }

    static int RandomNumber() {
        // Seeded from the wall clock, giving a number from 0 to 65534.
        std::mt19937 generator(static_cast<std::mt19937::result_type>(
            std::chrono::system_clock::now().time_since_epoch().count()));
        return std::uniform_int_distribution<int>(0, 65534)(generator);
    }

    void ConsoleUser() {
        // Without session functions, session 0 is asked for its user.
        const uint32_t session = SessionFunctions() ? FFacts.ActiveConsoleSessionId() : 0;
        const std::optional<std::string> sessionUser = FFacts.SessionUserName(session);
        std::string user;
        // With no session user, the process user is used, or "SYSTEM" when that is unknown too. An
        // empty session user becomes "System". SetUserName upper-cases either way.
        if (!sessionUser)
            user = FFacts.ProcessUserName().value_or("SYSTEM");
        else
            user = sessionUser->empty() ? "System" : *sessionUser;
        FDevice.SetUserName(user);
        FDevice.SetUserCaption(FFacts.AccountFullName(user).value_or(""));
    }

    // The user of the desktop shell in this process's session, where the system can tell.
    void ShellOwner() {
        // A known shell owner overwrites domain and user. Otherwise the domain becomes the device
        // name, which SetName has already upper-cased.
        const std::optional<TdvAccountName> owner =
            SessionFunctions() ? FFacts.ShellOwner(FDevice.OSSessionID()) : std::nullopt;
        if (owner) {
            FDevice.SetUserDomain(owner->Domain);
            FDevice.SetUserName(owner->User);
        } else {
            FDevice.SetUserDomain(FDevice.Name());
        }
    }

    // The system account shows how the session is used: remote, or the console of a server.
    void UserSubstitutions() {
        const bool server = FDevice.IsServer();
        // The stored name is upper-case, so the lower-case comparison matches "SYSTEM". The system
        // account without the console becomes "Rdp", and on a server console becomes "Console".
        // Any other user on a server console also becomes "Console"; SetUserName stores these
        // upper-case.
        if (kzLowerAscii(FDevice.UserName()) == "system") {
            if (!FDevice.Console())
                FDevice.SetUserName("Rdp");
            else if (server)
                FDevice.SetUserName("Console");
        } else if (FDevice.Console() && server) {
            FDevice.SetUserName("Console");
        }
    }

    void DeviceType() {
        if (FDevice.IsServer()) {
            FDevice.SetTyp(kzudtServer);
            return;
        }
        const std::optional<bool> battery = FFacts.HasSystemBattery();
        // An unknown battery state counts as a PC.
        FDevice.SetTyp(battery && *battery ? kzudtLaptop : kzudtPC);
    }

    TkzDeviceInfo& FDevice;
    TkzFactsCache& FCache;
    TdvSystemFacts& FFacts;
};

// ---- TkzDeviceInfo

TkzDeviceInfo::TkzDeviceInfo(TdvBaseObject* aOwner) : TkzBaseObject(aOwner), FOS(DeviceOSOfPlatform()) {
    // FOS starts from the running platform before the first apply.
    ApplyChanges(false);
}

bool TkzDeviceInfo::IsProcessDevice() const {
    const TkzDeviceUnit* unit = TkzDeviceUnit::Current();
    return unit && unit->IsProcessDevice(this);
}

void TkzDeviceInfo::SetSessionUID(int64_t aValue) {
    if (FSessionUID != aValue) {
        FSessionUID = aValue;
        // A new session UID makes the stored record id invalid. Outside an update, the object is
        // marked changed and notifies whether or not the value changed.
        FRecId = -1;
    }
    if (isUpdating())
        return;
    SetIsChanged(true);
    NotifyChange();
}

void TkzDeviceInfo::SetRecId(int64_t aValue) {
    SetField(FRecId, aValue);
}
void TkzDeviceInfo::SetDescription(const std::string& aValue) {
    SetField(FDescription, aValue);
}
void TkzDeviceInfo::SetHardwareID(const std::string& aValue) {
    // Stored trimmed and upper-case, so IsSameDevice compares normalized ids.
    SetField(FHardwareID, kzUpperAscii(kzTrim(aValue)));
}
void TkzDeviceInfo::SetName(const std::string& aValue) {
    // Stored upper-case, so IsSameDevice compares names without regard to case.
    SetField(FName, kzUpperAscii(aValue));
}
void TkzDeviceInfo::SetOS(TDeviceOS aValue) {
    SetField(FOS, aValue);
}
void TkzDeviceInfo::SetOSType(TDeviceOSType aValue) {
    SetField(FOSType, aValue);
}
void TkzDeviceInfo::SetOSBuild(const std::string& aValue) {
    SetField(FOSBuild, aValue);
}
void TkzDeviceInfo::SetOSName(const std::string& aValue) {
    SetField(FOSName, aValue);
}
void TkzDeviceInfo::SetOSServicePack(const std::string& aValue) {
    SetField(FOSServicePack, aValue);
}
void TkzDeviceInfo::SetOSVersion(const std::string& aValue) {
    SetField(FOSVersion, aValue);
}
void TkzDeviceInfo::SetOSSessionID(uint32_t aValue) {
    SetField(FOSSessionID, aValue);
}
void TkzDeviceInfo::SetConsole(bool aValue) {
    SetField(FConsole, aValue);
}
void TkzDeviceInfo::SetMemorySize(uint32_t aValue) {
    SetField(FMemorySize, aValue);
}
void TkzDeviceInfo::SetMemorySpace(uint32_t aValue) {
    SetField(FMemorySpace, aValue);
}
void TkzDeviceInfo::SetStorageSize(uint32_t aValue) {
    SetField(FStorageSize, aValue);
}
void TkzDeviceInfo::SetStorageSpace(uint32_t aValue) {
    SetField(FStorageSpace, aValue);
}
void TkzDeviceInfo::SetTyp(TDeviceType aValue) {
    SetField(FTyp, aValue);
}
void TkzDeviceInfo::SetUserCaption(const std::string& aValue) {
    // The caption is stored trimmed.
    SetField(FUserCaption, kzTrim(aValue));
}
void TkzDeviceInfo::SetUserDomain(const std::string& aValue) {
    SetField(FUserDomain, aValue);
}
void TkzDeviceInfo::SetUserName(const std::string& aValue) {
    // Stored upper-case; UserSubstitutions compares it lower-cased.
    SetField(FUserName, kzUpperAscii(aValue));
}
void TkzDeviceInfo::SetIPLocal(const std::string& aValue) {
    SetField(FIPLocal, aValue);
}
void TkzDeviceInfo::SetIPGateway(const std::string& aValue) {
    SetField(FIPGateway, aValue);
}

void TkzDeviceInfo::SetIPRemote(const std::string& aValue) {
    const std::string address = aValue.substr(0, aValue.find('!'));
    if (address == FIPRemote)
        return;
    SetField(FIPRemote, address);
    // Only the process-wide object writes the address to the last-address file that LastInternetIP
    // reads.
    if (IsProcessDevice()) {
        const std::string file = LastInternetIPFile();
        if (!file.empty())
            WriteSingleByteFile(file, address);
    }
}

std::string TkzDeviceInfo::OSArchitecture() const {
    switch (FOS) {
    case kzosWin64:
    case kzosMacOS64:
    case kzosIOS64:
    case kzosAndroid64:
    case kzosWinRT64:
    case kzosLinux64:
        return "64 bit";
    case kzosWin32:
    case kzosMacOS32:
    case kzosIOS32:
    case kzosAndroid32:
    case kzosWinRT32:
    case kzosLinux32:
        return "32 bit";
    default:
        return {};
    }
}

bool TkzDeviceInfo::IsServer() const {
    // Case-insensitive substring test on the OS name, so any name containing "Server" counts.
    return kzLowerAscii(FOSName).find("server") != std::string::npos;
}

std::string TkzDeviceInfo::UserNameWithDomainName() const {
    return FUserDomain.empty() ? FUserName : FUserDomain + "\\" + FUserName;
}

bool TkzDeviceInfo::IsSameDevice(const TkzDeviceInfo& aDevice) const {
    // An empty hardware id never matches, not even another empty one.
    if (FHardwareID.empty() || FHardwareID != aDevice.FHardwareID)
        return false;
    if (FConsole != aDevice.FConsole || FName != aDevice.FName || FOSType != aDevice.FOSType ||
        FOSVersion != aDevice.FOSVersion || FTyp != aDevice.FTyp)
        return false;
    // On the console the user does not matter; otherwise domain and user are compared without
    // regard to case.
    return FConsole ||
           kzLowerAscii(UserNameWithDomainName()) == kzLowerAscii(aDevice.UserNameWithDomainName());
}

void TkzDeviceInfo::ReadRecord(const TRtcRecord& aRec) {
    // A missing or null field keeps the current value.
    const auto present = [&](const char* aKey) {
        const TRtcValue* value = aRec.Find(aKey);
        return value && !value->isNull();
    };
    // Fields are written directly, with no notification. An exception stops the reading and keeps
    // whatever was read up to that point.
    try {
        if (present("si"))
            FSessionUID = aRec.asLargeInt("si");
        if (present("r"))
            FRecId = aRec.asLargeInt("r");
        if (present("d"))
            FDescription = aRec.asString("d");
        if (present("h"))
            FHardwareID = kzUpperAscii(aRec.asString("h"));
        if (present("n"))
            FName = aRec.asString("n");
        if (present("o"))
            FOS = static_cast<TDeviceOS>(aRec.asInteger("o"));
        if (present("ot"))
            FOSType = static_cast<TDeviceOSType>(aRec.asInteger("ot"));
        if (present("ob"))
            FOSBuild = aRec.asString("ob");
        if (present("on"))
            FOSName = aRec.asString("on");
        if (present("os"))
            FOSServicePack = aRec.asString("os");
        if (present("ov"))
            FOSVersion = aRec.asString("ov");
        if (present("osid"))
            FOSSessionID = static_cast<uint32_t>(aRec.asLargeInt("osid"));
        if (present("c"))
            FConsole = aRec.asBoolean("c");
        if (present("msz"))
            FMemorySize = aRec.asCardinal("msz");
        if (present("msp"))
            FMemorySpace = aRec.asCardinal("msp");
        if (present("ssz"))
            FStorageSize = aRec.asCardinal("ssz");
        if (present("ssp"))
            FStorageSpace = aRec.asCardinal("ssp");
        if (present("t"))
            FTyp = static_cast<TDeviceType>(aRec.asInteger("t"));
        if (present("uc"))
            FUserCaption = aRec.asString("uc");
        if (present("ud"))
            FUserDomain = aRec.asString("ud");
        if (present("un"))
            FUserName = kzUpperAscii(aRec.asString("un"));
        if (present("il"))
            FIPLocal = aRec.asText("il");
        // An empty remote address in the record does not erase a known one.
        if (present("ir") && !aRec.asText("ir").empty())
            FIPRemote = aRec.asText("ir");
    } catch (...) {
    }
}

void TkzDeviceInfo::WriteRecord(TRtcRecord& aRec) {
    // Uses the same keys ReadRecord reads; the gateway address has no field here.
    aRec.setLargeInt("si", FSessionUID);
    aRec.setLargeInt("r", FRecId);
    aRec.setString("d", FDescription);
    aRec.setString("h", FHardwareID);
    aRec.setString("n", FName);
    aRec.setInteger("o", FOS);
    aRec.setInteger("ot", FOSType);
    aRec.setString("ob", FOSBuild);
    aRec.setString("on", FOSName);
    aRec.setString("os", FOSServicePack);
    aRec.setString("ov", FOSVersion);
    aRec.setLargeInt("osid", FOSSessionID);
    aRec.setBoolean("c", FConsole);
    aRec.setCardinal("msz", FMemorySize);
    aRec.setCardinal("msp", FMemorySpace);
    aRec.setCardinal("ssz", FStorageSize);
    aRec.setCardinal("ssp", FStorageSpace);
    aRec.setInteger("t", FTyp);
    aRec.setString("uc", FUserCaption);
    aRec.setString("ud", FUserDomain);
    aRec.setString("un", FUserName);
    aRec.setText("il", FIPLocal);
    aRec.setText("ir", FIPRemote);
}

void TkzDeviceInfo::DoApplyChanges(bool aTriggerChange) {
    TkzBaseObject::DoApplyChanges(aTriggerChange);
    // Zeroing the cache time makes the cache look old, so the next unforced Refresh gathers in
    // full instead of restoring.
    if (IsProcessDevice())
        TkzDeviceUnit::Current()->DeviceCache().TimeMs = 0;
}

// 1. The first call on the process-wide object while no timer exists starts the timed refresh.
// 2. An unforced call within 10 s of the last gathering restores that gathering's state when
//    something changed the object since.
// 3. Otherwise a full gathering, remembered as the cache when it ran to its end. Any other object
//    always gathers in full.
void TkzDeviceInfo::Refresh(bool aForce) {
    TkzDeviceUnit* unit = TkzDeviceUnit::Current();
    if (!unit || !unit->IsProcessDevice(this)) {
        // Objects other than the process-wide one gather with a throwaway cache every time, and
        // their errors are swallowed.
        TkzFactsCache once;
        try {
            TkzDeviceGathering(*this, once).Run();
        } catch (...) {
        }
        return;
    }
    // Throws logic_error unless this thread holds the device lock.
    unit->CheckLockHeld();
    if (!unit->HasTimer()) {
        // StartTimedRefresh sets the started flag and then calls Refresh(true) itself, so that
        // inner call gets past this check and gathers.
        unit->StartTimedRefresh();
        return;
    }
    TkzRefreshCache& cache = unit->DeviceCache();
    const uint64_t now = unit->Clock().NowMs();
    // The difference is unsigned, and a TimeMs of 0 set by DoApplyChanges always counts as old.
    if (cache.Valid && !aForce && now - cache.TimeMs < kkzDeviceCacheMs) {
        // The cached state is restored only when it differs, so an unchanged object is not
        // touched.
        if (AsCode() != cache.Code)
            SetAsCode(cache.Code);
        return;
    }
    try {
        TkzDeviceGathering(*this, unit->FactsCache()).Run();
        // The time and the stored code are updated only when Run returned; after an exception the
        // cache stays as it was.
        cache.TimeMs = unit->Clock().NowMs();
        StoreAsCode();
    } catch (...) {
    }
}

void TkzDeviceInfo::RefreshLocalIP() {
    TkzFactsCache once;
    try {
        // Only the local address step runs, with a throwaway cache and no lock check.
        TkzDeviceGathering(*this, once).LocalIP();
    } catch (...) {
    }
}

void TkzDeviceInfo::StoreAsCode() {
    // Only the process-wide object feeds the unit's cache.
    if (!IsProcessDevice())
        return;
    TkzRefreshCache& cache = TkzDeviceUnit::Current()->DeviceCache();
    cache.Code = AsCode();
    cache.Valid = true;
}

// ---- Device handlers

namespace {

// Handlers by identifier, and the calls in progress so that freeing a handler can wait for its own.
struct THandlerRegistry {
    std::mutex Lock;
    std::condition_variable_any CallEnded;
    // Handler ids start at 1 and are never reused.
    uint32_t Counter = 0;
    std::map<uint32_t, std::pair<TkzDeviceInfoHandler*, TkzDeviceInfoEvent>> Handlers;
    // One entry per call in progress, as handler and calling thread; reentrant calls add duplicate
    // pairs.
    std::vector<std::pair<const TkzDeviceInfoHandler*, std::thread::id>> Calls;
};

THandlerRegistry& Handlers() {
    // Built on first use, which C++ makes thread-safe for a function-local static.
    static THandlerRegistry registry;
    return registry;
}

} // namespace

TkzDeviceInfoHandler::TkzDeviceInfoHandler(TkzDeviceInfoEvent aOnChange) {
    THandlerRegistry& registry = Handlers();
    std::lock_guard<std::mutex> guard(registry.Lock);
    FHandlerID = ++registry.Counter;
    registry.Handlers[FHandlerID] = {this, std::move(aOnChange)};
}

TkzDeviceInfoHandler::~TkzDeviceInfoHandler() {
    THandlerRegistry& registry = Handlers();
    std::unique_lock<std::mutex> lock(registry.Lock);
    registry.Handlers.erase(FHandlerID);
    const auto callingElsewhere = [&] {
        // Only calls on other threads are waited for, so a handler destroyed from within its own
        // event does not wait on itself.
        return std::any_of(registry.Calls.begin(), registry.Calls.end(), [&](const auto& aCall) {
            return aCall.first == this && aCall.second != std::this_thread::get_id();
        });
    };
    dvWaitProcessing(lock, registry.CallEnded, [&] { return !callingElsewhere(); });
}

void TkzDeviceInfoHandler::SetOnChange(TkzDeviceInfoEvent aOnChange) {
    THandlerRegistry& registry = Handlers();
    std::lock_guard<std::mutex> guard(registry.Lock);
    // An empty event stays registered, but notification skips it.
    registry.Handlers[FHandlerID].second = std::move(aOnChange);
}

// The registry may change while the walk goes on: each step looks up the next identifier anew.
void kzNotifyDeviceHandlers(TkzDeviceInfo* aDevice) {
    THandlerRegistry& registry = Handlers();
    const std::thread::id me = std::this_thread::get_id();
    uint32_t last = 0;
    for (;;) {
        TkzDeviceInfoHandler* handler = nullptr;
        TkzDeviceInfoEvent event;
        {
            std::lock_guard<std::mutex> guard(registry.Lock);
            // upper_bound on the last id visited means that handlers removed mid-walk are skipped
            // and ones added with higher ids are still called.
            auto it = registry.Handlers.upper_bound(last);
            while (it != registry.Handlers.end() && !it->second.second)
                ++it;
            if (it == registry.Handlers.end())
                return;
            last = it->first;
            handler = it->second.first;
            event = it->second.second;
            // The event is copied and the call recorded under the lock, then run outside it so
            // handlers can change the registry.
            registry.Calls.emplace_back(handler, me);
        }
        try {
            event(handler, aDevice);
        } catch (...) {
        }
        std::lock_guard<std::mutex> guard(registry.Lock);
        // Removes just one matching pair, which leaves the entries of outer reentrant calls in
        // place.
        registry.Calls.erase(
            std::find(registry.Calls.begin(), registry.Calls.end(),
                      std::make_pair(static_cast<const TkzDeviceInfoHandler*>(handler), me)));
        // Wakes destructors waiting for this handler's calls to end.
        registry.CallEnded.notify_all();
    }
}

// ---- The unit

namespace {

TdvOwned<TkzDeviceInfo> CopyOfDevice(TkzDeviceInfo& aDevice) {
    // The copy stands alone; the gateway address is set separately because WriteRecord has no
    // field for it.
    TdvOwned<TkzDeviceInfo> copy = dvNew<TkzDeviceInfo>(nullptr);
    copy->SetAsCode(aDevice.AsCode());
    copy->SetIPGateway(aDevice.IPGateway());
    copy->ApplyChanges(false);
    return copy;
}

} // namespace

// The timer's job: refresh both objects, then tell the handlers with a copy of the facts.
class TdvRefreshJob {
public:
    explicit TdvRefreshJob(TkzDeviceUnit& aUnit) : FUnit(aUnit) {}

    void Execute() {
        TdvOwned<TkzDeviceInfo> copy;
        {
            TkzDeviceLock lock(FUnit);
            const std::string adaptersBefore = lock.Adapters().AsCode();
            // The device refresh is unforced, so it may restore the cached state, while the
            // adapters are always refreshed.
            lock.Device().Refresh(false);
            lock.Adapters().Refresh(true);
            copy = CopyOfDevice(lock.Device());
            // A changed adapter list would be told to its listeners here; this program has none.
            (void)adaptersBefore;
        }
        // The lock is released by now, so handlers can take the device lock without hitting the
        // same-thread check.
        kzNotifyDeviceHandlers(copy.get());
    }

private:
    TkzDeviceUnit& FUnit;
};

struct TkzDeviceUnit::TState {
    TState(TdvClock& aClock, TAppInitNotify aNotify) : Clock(aClock), Notify(std::move(aNotify)) {}

    TdvClock& Clock;
    TAppInitNotify Notify;

    // The device lock: the live objects, the caches and the timer's creation.
    std::mutex Lock;
    // Lets CheckLockHeld and the constructor of TkzDeviceLock check the owner without taking the
    // mutex.
    std::atomic<std::thread::id> LockOwner{};
    TdvOwned<TkzDeviceInfo> Device;
    TdvOwned<TkzNetworkAdapters> Adapters;
    std::unique_ptr<TdvRefreshJob> Job;
    std::unique_ptr<TdvTimer> Timer;
    std::atomic<bool> TimerStarted{false};
    TkzRefreshCache DeviceCache;
    TkzRefreshCache AdaptersCache;
    TkzFactsCache Facts;

    // The published state of the readers.
    std::mutex PublishLock;
    std::string DeviceCode;
    std::string AdaptersCode;

    // The codes are built before PublishLock is taken, so readers wait only for the two
    // assignments.
    void Publish() {
        std::string device = Device->AsCode();
        std::string adapters = Adapters->AsCode();
        std::lock_guard<std::mutex> guard(PublishLock);
        DeviceCode = std::move(device);
        AdaptersCode = std::move(adapters);
    }
};

TkzDeviceUnit::TkzDeviceUnit(TdvClock& aClock, TAppInitNotify aAppInitNotify)
    : FState(std::make_unique<TState>(aClock, std::move(aAppInitNotify))) {
    FState->Device = dvNew<TkzDeviceInfo>(nullptr);
    FState->Adapters = dvNew<TkzNetworkAdapters>(nullptr);
    TkzDeviceUnit* none = nullptr;
    // A second unit while one runs throws logic_error; the objects created above go with FState.
    if (!gUnit.compare_exchange_strong(none, this))
        throw std::logic_error("the device unit already runs");
    // Readers have codes from the start, before any gathering.
    FState->Publish();
    try {
        // When Notify answers true, the timed refresh starts under the lock. If anything throws,
        // the timer is dropped and gUnit cleared before rethrowing.
        if (FState->Notify && FState->Notify("dvDevice", true)) {
            TkzDeviceLock lock(*this);
            StartTimedRefresh();
        }
    } catch (...) {
        FState->Timer.reset();
        gUnit = nullptr;
        throw;
    }
}

TkzDeviceUnit::~TkzDeviceUnit() {
    if (FState->Notify)
        FState->Notify("dvDevice", false);
    std::unique_ptr<TdvTimer> timer;
    {
        std::lock_guard<std::mutex> guard(FState->Lock);
        // The timer is taken out under the lock but destroyed outside it.
        timer = std::move(FState->Timer);
    }
    // Waits for a tick in progress, which takes the device lock.
    timer.reset();
    // gUnit stays set until the timer is gone, so a last tick still finds the unit.
    gUnit = nullptr;
    // The job goes only after the timer, whose callback holds a raw pointer to it.
    FState->Job.reset();
}

TkzDeviceUnit* TkzDeviceUnit::Current() {
    return gUnit.load();
}

bool TkzDeviceUnit::HasTimer() const {
    return FState->TimerStarted;
}

bool TkzDeviceUnit::IsProcessDevice(const TkzDeviceInfo* aDevice) const {
    return aDevice && FState->Device.get() == aDevice;
}

bool TkzDeviceUnit::IsProcessAdapters(const TkzNetworkAdapters* aAdapters) const {
    return aAdapters && FState->Adapters.get() == aAdapters;
}

void TkzDeviceUnit::CheckLockHeld() const {
    if (FState->LockOwner.load() != std::this_thread::get_id())
        throw std::logic_error("the process-wide device objects need TkzDeviceLock");
}

void TkzDeviceUnit::StartTimedRefresh() {
    CheckLockHeld();
    if (FState->TimerStarted)
        return;
    FState->Job = std::make_unique<TdvRefreshJob>(*this);
    FState->Timer = std::make_unique<TdvTimer>(FState->Clock);
    // Setting the flag before the two Refresh calls lets them gather instead of starting the
    // refresh again.
    FState->TimerStarted = true;
    TdvRefreshJob* job = FState->Job.get();
    FState->Timer->Start(kkzRefreshIntervalMs, [job] { job->Execute(); });
    // The first gathering runs now instead of waiting for the first tick.
    FState->Device->Refresh(true);
    FState->Adapters->Refresh(true);
}

TdvClock& TkzDeviceUnit::Clock() const {
    return FState->Clock;
}

TkzRefreshCache& TkzDeviceUnit::DeviceCache() {
    return FState->DeviceCache;
}

TkzRefreshCache& TkzDeviceUnit::AdaptersCache() {
    return FState->AdaptersCache;
}

TkzFactsCache& TkzDeviceUnit::FactsCache() {
    return FState->Facts;
}

// ---- The device lock

namespace {

TkzDeviceUnit& RunningUnit() {
    TkzDeviceUnit* unit = TkzDeviceUnit::Current();
    if (!unit)
        throw std::logic_error("the device unit does not run");
    return *unit;
}

} // namespace

TkzDeviceLock::TkzDeviceLock() : TkzDeviceLock(RunningUnit()) {}

TkzDeviceLock::TkzDeviceLock(TkzDeviceUnit& aUnit) : FUnit(aUnit) {
    TkzDeviceUnit::TState& state = *FUnit.FState;
    // Locking the mutex twice from one thread would deadlock, so that is refused with logic_error
    // instead.
    if (state.LockOwner.load() == std::this_thread::get_id())
        throw std::logic_error("the device lock is already held by this thread");
    state.Lock.lock();
    state.LockOwner = std::this_thread::get_id();
}

TkzDeviceLock::~TkzDeviceLock() {
    TkzDeviceUnit::TState& state = *FUnit.FState;
    try {
        // Releasing the lock publishes what the holder changed; a failure to publish is ignored so
        // the unlock still happens.
        state.Publish();
    } catch (...) {
    }
    // The owner is cleared before the unlock, so the next owner never sees a stale id.
    state.LockOwner = std::thread::id();
    state.Lock.unlock();
}

TkzDeviceInfo& TkzDeviceLock::Device() const {
    return *FUnit.FState->Device;
}

TkzNetworkAdapters& TkzDeviceLock::Adapters() const {
    return *FUnit.FState->Adapters;
}

// ---- Readers

std::string TkzDeviceUnit::PublishedDeviceCode() const {
    // Readers take only the publish mutex, never the device lock.
    std::lock_guard<std::mutex> guard(FState->PublishLock);
    return FState->DeviceCode;
}

std::string TkzDeviceUnit::PublishedAdaptersCode() const {
    std::lock_guard<std::mutex> guard(FState->PublishLock);
    return FState->AdaptersCode;
}

namespace {

TRtcRecord RecordOfCode(const std::string& aCode) {
    // No running unit gives empty code, which yields an empty record without parsing.
    return aCode.empty() ? TRtcRecord() : TRtcRecord::FromCode(aCode);
}

template <class T>
TdvOwned<T> CopyOfCode(const std::string& aCode) {
    // A fresh object without owner, so changes to it leave the live objects alone.
    TdvOwned<T> copy = dvNew<T>(nullptr);
    copy->SetAsCode(aCode);
    copy->ApplyChanges(false);
    return copy;
}

} // namespace

std::string kzDeviceInfoCode() {
    const TkzDeviceUnit* unit = TkzDeviceUnit::Current();
    // Empty when no unit runs.
    return unit ? unit->PublishedDeviceCode() : std::string();
}

TRtcRecord kzDeviceInfoRecord() {
    return RecordOfCode(kzDeviceInfoCode());
}

TdvOwned<TkzDeviceInfo> kzDeviceInfoCopy() {
    return CopyOfCode<TkzDeviceInfo>(kzDeviceInfoCode());
}

std::string kzNetworkAdaptersCode() {
    const TkzDeviceUnit* unit = TkzDeviceUnit::Current();
    return unit ? unit->PublishedAdaptersCode() : std::string();
}

TRtcRecord kzNetworkAdaptersRecord() {
    return RecordOfCode(kzNetworkAdaptersCode());
}

TdvOwned<TkzNetworkAdapters> kzNetworkAdaptersCopy() {
    return CopyOfCode<TkzNetworkAdapters>(kzNetworkAdaptersCode());
}
