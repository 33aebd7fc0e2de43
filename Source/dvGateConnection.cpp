/*
 * Models a gateway connection and the device it runs on, each readable from and writable to an RTC
 * record under short keys. The connection owns five nested parts (logon, device, network adapters,
 * details, session), builds its record from theirs and hands each part its own sub-record when
 * reading. Device facts come either from a record or from a fresh gathering in Refresh, which
 * copies them into the parts inside one update bracket. Setters derive values as they go: the OS
 * and OS name fill in the device type, and the session's manager e-mail links a user from the
 * owning list.
 */
#include "dvGateConnection.h"

#include "Device/dvDeviceText.h"
#include "Install/dvUtils.h"
#include "dvCallGuards.h"

#include <charconv>
#include <utility>

namespace {

// Case-insensitive substring test, so "Windows Server" and "SERVER 2019" both count.
bool HoldsServer(const std::string& aOSName) {
    return kzLowerAscii(aOSName).find("server") != std::string::npos;
}

// The device type a known OS stands for.
TDeviceType TypeOfOS(TDeviceOS aOS) {
    // Unknown OS values and any ordinal not listed fall through to kzudtUnknown.
    switch (aOS) {
    case kzosIOS32:
    case kzosIOS64:
    case kzosAndroid32:
    case kzosAndroid64:
        return kzudtPhone;
    case kzosWinRT32:
    case kzosWinRT64:
        return kzudtTablet;
    case kzosArmLinux32:
    case kzosArmLinux64:
        return kzudtSBC;
    case kzosWin32:
    case kzosWin64:
    case kzosMacOS32:
    case kzosMacOS64:
    case kzosLinux32:
    case kzosLinux64:
        return kzudtPC;
    case kzosUnknown:
        break;
    }
    return kzudtUnknown;
}

} // namespace

// ---- TGatewayObjectDevice ----

void TGatewayObjectDevice::SetHardwareID(const std::string& aValue) {
    // Trimmed and upper-cased, so IsSameDevice compares hardware ids without regard to case or
    // surrounding blanks.
    Store(FHardwareID, kzUpperAscii(kzTrim(aValue)));
}

void TGatewayObjectDevice::SetIPRemote(const std::string& aValue) {
    Store(FIPRemote, aValue.substr(0, aValue.find('!')));
}

void TGatewayObjectDevice::SetName(const std::string& aValue) {
    Store(FName, kzUpperAscii(aValue));
}

void TGatewayObjectDevice::SetOS(TDeviceOS aValue) {
    TdvUpdateBracket bracket(*this);
    // The type is derived only while still unknown, so an explicit type set earlier is never
    // replaced by the OS mapping.
    Store(FOS, aValue);
    if (FOS != kzosUnknown && FTyp == kzudtUnknown)
        SetTyp(TypeOfOS(FOS));
    bracket.End();
}

void TGatewayObjectDevice::SetOSName(const std::string& aValue) {
    TdvUpdateBracket bracket(*this);
    Store(FOSName, aValue);
    // Only an unknown or PC type is raised to server; a phone or SBC type stays as it is even when
    // the OS name says server.
    if ((FTyp == kzudtUnknown || FTyp == kzudtPC) && IsServer())
        SetTyp(kzudtServer);
    bracket.End();
}

std::string TGatewayObjectDevice::OSArchitecture() const {
    // Only OS values in the range kzosWin32 to kzosLinux64 report an architecture; inside it an
    // even ordinal reads as 64 bit and an odd one as 32 bit.
    if (FOS < kzosWin32 || FOS > kzosLinux64)
        return {};
    return FOS % 2 == 0 ? "64 bit" : "32 bit";
}

bool TGatewayObjectDevice::IsServer() const {
    return HoldsServer(FOSName);
}

bool TGatewayObjectDevice::IsSameDevice(const TGatewayObjectDevice& aDevice) const {
    // A device without a hardware id matches nothing, not even itself; memory, storage, addresses
    // and the OS field are left out of the comparison.
    if (FHardwareID.empty())
        return false;
    return FHardwareID == aDevice.FHardwareID && FName == aDevice.FName && FOSName == aDevice.FOSName &&
           FOSType == aDevice.FOSType && FOSVersion == aDevice.FOSVersion && FTyp == aDevice.FTyp;
}

void TGatewayObjectDevice::AssignFromDevice() {
    AssignFromDeviceRecord(kzDeviceInfoRecord());
}

void TGatewayObjectDevice::AssignFromDevice(TkzDeviceInfo& aSource) {
    TRtcRecord rec;
    aSource.ToRtcRecord(rec);
    // The record is moved in, since AssignFromDeviceRecord takes its argument by value and edits
    // it.
    AssignFromDeviceRecord(std::move(rec));
}

void TGatewayObjectDevice::AssignFromDeviceRecord(TRtcRecord aDeviceRec) {
    // Works on its own copy, so the caller's record is not changed.
    dvAnsiStringsToText(aDeviceRec);
    // The facts carry the device unit's record id, which is not this record's.
    const TdvRecordInfo own = RecInfo();
    TdvUpdateBracket bracket(*this);
    fromRtcRecord(aDeviceRec);
    RecInfo() = own;
    bracket.End();
}

std::string TGatewayObjectDevice::GetObjImageName() const {
    switch (FTyp) {
    case kzudtSBC:
        // Laptop and browser types are never derived from the OS; they come only from an explicit
        // "t" key.
        return DeviceTypeImageName("sbc_outline");
    case kzudtPhone:
        return DeviceTypeImageName("phone_outline");
    case kzudtTablet:
        return DeviceTypeImageName("tablet_outline");
    case kzudtLaptop:
        return DeviceTypeImageName("laptop_outline");
    case kzudtPC:
        return DeviceTypeImageName("pc_outline");
    case kzudtServer:
        return DeviceTypeImageName("server_outline");
    case kzudtBrowser:
        return DeviceTypeImageName("browser_outline");
    case kzudtUnknown:
        break;
    }
    return DeviceTypeImageName("unknown_outline");
}

void TGatewayObjectDevice::DoChanged() {
    // Runs the base notification first; OnChange handlers are then called through dvCallQuietly.
    TGatewayBaseObject::DoChanged();
    dvCallQuietly(OnChange, this);
}

bool TGatewayObjectDevice::fromRtcRecord(const TRtcRecord& aRec) {
    TdvUpdateBracket bracket(*this);
    // Always reports success; keys read before a failure stay applied, so a bad value leaves the
    // object partly updated.
    try {
        ReadKeys(aRec);
    } catch (...) {
        // What was read stays; the rest of the record is ignored.
    }
    bracket.End();
    return true;
}

void TGatewayObjectDevice::ReadKeys(const TRtcRecord& aRec) {
    // A sub-record replaces the whole record information, a non-null scalar sets only the id, and
    // a null value leaves it unchanged.
    if (const TRtcValue* info = aRec.Find("r")) {
        if (const TRtcRecord* rec = info->asRecord())
            RecInfo().fromRtcRecord(*rec);
        else if (!info->isNull())
            RecInfo().SetId(static_cast<uint32_t>(info->asLargeInt()));
    }
    const auto has = [&aRec](const char* aKey) { return dvRecordHas(aRec, aKey); };
    if (has("d"))
        SetDescription(aRec.asWideString("d"));
    if (has("h"))
        SetHardwareID(aRec.asString("h"));
    if (has("n"))
        SetName(aRec.asWideString("n"));
    // Order matters: "o" can set the type, "on" can then raise it to server, and an explicit "t"
    // read later overrides both.
    if (has("o"))
        SetOS(static_cast<TDeviceOS>(aRec.asInteger("o")));
    if (has("ot"))
        SetOSType(static_cast<TDeviceOSType>(aRec.asInteger("ot")));
    if (has("ob"))
        SetOSBuild(aRec.asWideString("ob"));
    if (has("on"))
        SetOSName(aRec.asWideString("on"));
    if (has("os"))
        SetOSServicePack(aRec.asWideString("os"));
    if (has("ov"))
        SetOSVersion(aRec.asWideString("ov"));
    if (has("msz"))
        SetMemorySize(aRec.asCardinal("msz"));
    if (has("msp"))
        SetMemorySpace(aRec.asCardinal("msp"));
    if (has("ssz"))
        SetStorageSize(aRec.asCardinal("ssz"));
    if (has("ssp"))
        SetStorageSpace(aRec.asCardinal("ssp"));
    if (has("t"))
        SetTyp(static_cast<TDeviceType>(aRec.asInteger("t")));
    // An empty connected or remote address is skipped so it cannot wipe a known one; empty gateway
    // and local addresses do overwrite.
    if (has("ic") && !aRec.asText("ic").empty())
        SetIPConnected(aRec.asText("ic"));
    if (has("ig"))
        SetIPGateway(aRec.asText("ig"));
    if (has("il"))
        SetIPLocal(aRec.asText("il"));
    if (has("ir") && !aRec.asText("ir").empty())
        SetIPRemote(aRec.asText("ir"));
}

void TGatewayObjectDevice::toRtcRecord(TRtcRecord& aRec) {
    // Every key is written, empty values included; on reading, empty "ic" and "ir" are ignored, so
    // they do not survive a round trip.
    RecInfo().toRtcRecord(aRec.NewRecord("r"));
    aRec.setWideString("d", FDescription);
    aRec.setString("h", FHardwareID);
    aRec.setWideString("n", FName);
    aRec.setInteger("o", FOS);
    aRec.setInteger("ot", FOSType);
    aRec.setWideString("ob", FOSBuild);
    aRec.setWideString("on", FOSName);
    aRec.setWideString("os", FOSServicePack);
    aRec.setWideString("ov", FOSVersion);
    aRec.setCardinal("msz", FMemorySize);
    aRec.setCardinal("msp", FMemorySpace);
    aRec.setCardinal("ssz", FStorageSize);
    aRec.setCardinal("ssp", FStorageSpace);
    aRec.setInteger("t", FTyp);
    aRec.setText("ic", FIPConnected);
    aRec.setText("ig", FIPGateway);
    aRec.setText("il", FIPLocal);
    aRec.setText("ir", FIPRemote);
}

// ---- TGatewayObjectConnection ----

TGatewayObjectConnection::TGatewayObjectConnection(TdvAbsClass* aOwner)
    : TGatewayBaseObject(aOwner), FLogon(dvNew<TGateInfoLogon>(this)),
      FDevice(dvNew<TGatewayObjectDevice>(this)), FNetAdapters(dvNew<TGateInfoNetworkAdapters>(this)),
      FDetails(dvNew<TGateInfoDetails>(this)), FSession(dvNew<TGateInfoSession>(this)) {}

void TGatewayObjectConnection::Destroy() {
    // Set first so that LinkUser, reached through DoChanged or SetOwner during teardown, returns
    // at once.
    FDestroying = true;
    if (OnDestroy) {
        // The handler is moved out and the member cleared before the call, so a re-entrant Destroy
        // cannot run it twice.
        TdvNotifyEvent handler = std::move(OnDestroy);
        OnDestroy = nullptr;
        dvCallQuietly(handler, this);
    }
    // The list hooks see the object whole; the nested records go afterwards.
    TGatewayBaseObject::Destroy();
    // After these resets the part pointers are null; DoChangesReset and LinkUser check for that.
    FSession.reset();
    FLogon.reset();
    FNetAdapters.reset();
    FDevice.reset();
    FDetails.reset();
}

int64_t TGatewayObjectConnection::AppVersionAsInteger() const {
    // Dots are dropped before parsing: "1.2.34" becomes "1234" and yields 1234.
    std::string digits;
    for (char c : FAppVersion)
        if (c != '.')
            digits += c;
    int64_t value = 0;
    const char* end = digits.data() + digits.size();
    const auto [at, error] = std::from_chars(digits.data(), end, value);
    // Any failure to parse the whole text, an empty text or a value out of range gives 0.
    return error == std::errc() && at == end && !digits.empty() ? value : 0;
}

void TGatewayObjectConnection::SetRealServerCode(const std::string& aValue) {
    dvStoreChanged(*this, FRealServerCode, NormalizeCode(aValue));
}

void TGatewayObjectConnection::SetIsRemoteHelp(bool aValue) {
    dvStoreChanged(*this, FIsRemoteHelp, aValue);
}

void TGatewayObjectConnection::SetUser(TGatewayObjectUser* aValue) {
    // Setting the same user again does nothing; a null user only clears the link and keeps the
    // manager credentials already in the session.
    if (aValue == FUser.Get())
        return;
    FUser = aValue;
    if (!aValue)
        return;
    FSession->SetManager_EMail(aValue->EMail());
    FSession->SetManager_Password(aValue->Password());
}

TBytes TGatewayObjectConnection::toLoginDataEx() {
    TRtcRecord rec;
    SaveToRecord(rec);
    // Clears the details, connected address, logon and online keys that toRtcRecord writes, so the
    // login data leaves them out.
    for (const char* key : {"dt", "ci", "l", "o"})
        rec.setNull(key);
    return rec.toCodeEx();
}

void TGatewayObjectConnection::Refresh() {
    TRtcRecord device;
    TRtcRecord adapters;
    if (TkzDeviceUnit::Current()) {
        // The first refresh of the process starts the timed gathering. Only records are taken under
        // the lock, so that none of this object's handlers runs while it is held.
        TkzDeviceLock lock;
        lock.Device().Refresh(false);
        lock.Adapters().Refresh(false);
        lock.Device().ToRtcRecord(device);
        lock.Adapters().ToRtcRecord(adapters);
    } else {
        // Without the process-wide unit (tools): a gathering of its own.
        TdvOwned<TkzDeviceInfo> own = dvNew<TkzDeviceInfo>(nullptr);
        own->Refresh(true);
        own->ToRtcRecord(device);
        TdvOwned<TkzNetworkAdapters> ownAdapters = dvNew<TkzNetworkAdapters>(nullptr);
        ownAdapters->Refresh(true);
        ownAdapters->ToRtcRecord(adapters);
    }
    // Runs after the lock's scope has closed, so the handlers fired by the setters run without the
    // lock.
    CopyDeviceFacts(device, adapters);
}

void TGatewayObjectConnection::CopyDeviceFacts(const TRtcRecord& aDevice, const TRtcRecord& aAdapters) {
    TdvUpdateBracket bracket(*this);
    FDevice->AssignFromDeviceRecord(aDevice);
    FNetAdapters->AssignFromNetworkAdaptersRecord(aAdapters);
    // A device record without "c" counts as a console session.
    FSession->SetConsole(dvRecordHas(aDevice, "c") ? aDevice.asBoolean("c") : true);
    FSession->AssignFromDeviceRecord(aDevice);
    bracket.End();
}

bool TGatewayObjectConnection::fromRtcRecord(const TRtcRecord& aRec) {
    TdvUpdateBracket bracket(*this);
    const auto has = [&aRec](const char* aKey) { return dvRecordHas(aRec, aKey); };
    // The version and local-network flag are assigned directly, without the change handling that
    // the setters carry.
    if (has("v"))
        FAppVersion = aRec.asString("v");
    // "ci" and "ii" are written into the device here, but a "d" sub-record read later overrides
    // them with its non-empty "ic" and "ir".
    if (has("ci"))
        FDevice->SetIPConnected(aRec.asString("ci"));
    if (has("n"))
        FisLocalNetwork = aRec.asBoolean("n");
    if (has("ii"))
        FDevice->SetIPRemote(aRec.asString("ii"));
    if (const TRtcRecord* info = aRec.asRecord("ri"))
        RecInfo().fromRtcRecord(*info);
    if (const TRtcRecord* device = aRec.asRecord("d"))
        FDevice->fromRtcRecord(*device);
    if (const TRtcRecord* adapters = aRec.asRecord("na"))
        FNetAdapters->fromRtcRecord(*adapters);
    if (const TRtcRecord* details = aRec.asRecord("dt"))
        FDetails->fromRtcRecord(*details);
    if (const TRtcRecord* logon = aRec.asRecord("l"))
        FLogon->fromRtcRecord(*logon);
    if (const TRtcRecord* session = aRec.asRecord("s"))
        FSession->fromRtcRecord(*session);
    if (has("r"))
        SetRealServerCode(aRec.asWideString("r"));
    if (has("rh"))
        SetIsRemoteHelp(aRec.asBoolean("rh"));
    if (has("o"))
        SetOnline(aRec.asBoolean("o"));
    bracket.End();
    return true;
}

void TGatewayObjectConnection::toRtcRecord(TRtcRecord& aRec) {
    aRec.setString("v", FAppVersion);
    aRec.setString("ci", FDevice->IPConnected());
    aRec.setBoolean("n", FisLocalNetwork);
    aRec.setString("ii", FDevice->IPRemote());
    RecInfo().toRtcRecord(aRec.NewRecord("ri"));
    FDevice->toRtcRecord(aRec.NewRecord("d"));
    FNetAdapters->toRtcRecord(aRec.NewRecord("na"));
    FDetails->toRtcRecord(aRec.NewRecord("dt"));
    FLogon->toRtcRecord(aRec.NewRecord("l"));
    FSession->toRtcRecord(aRec.NewRecord("s"));
    aRec.setWideString("r", FRealServerCode);
    // "rh" is written only when set, and reading leaves the flag alone when the key is absent, so
    // a record never clears it.
    if (FIsRemoteHelp)
        aRec.setBoolean("rh", true);
    aRec.setBoolean("o", FOnline);
}

std::string TGatewayObjectConnection::GetDisplayText() const {
    std::string name;
    // The name comes from the linked user, then the details caption, then the session's user
    // caption, then its user name unless that is "system".
    if (TGatewayObjectUser* user = FUser.Get())
        name = user->DisplayText();
    else if (!FDetails->Caption().empty())
        name = FDetails->Caption();
    else if (!FSession->UserCaption().empty())
        name = FSession->UserCaption();
    else if (LowerAscii(FSession->UserName()) != "system")
        name = FSession->UserName();
    const std::string& device = FDevice->Name();
    if (name.empty())
        return device;
    // When the device name differs, case-insensitively, from the user's domain, the parenthesis
    // shows the session's user name with domain instead of the device.
    if (LowerAscii(device) != LowerAscii(FSession->UserDomain()))
        return name + " (" + FSession->UserNameWithDomainName() + ")";
    return name + " (" + device + ")";
}

std::string TGatewayObjectConnection::GetObjImageName() const {
    // Remote help takes precedence over the online state.
    if (FIsRemoteHelp)
        return GlobalImageName("RequestHelp");
    return GlobalImageName(FOnline ? "connected" : "disconnected");
}

void TGatewayObjectConnection::DoChanged() {
    TGatewayBaseObject::DoChanged();
    LinkUser();
}

void TGatewayObjectConnection::SetOwner(TdvAbsClass* aOwner) {
    TGatewayBaseObject::SetOwner(aOwner);
    LinkUser();
}

void TGatewayObjectConnection::LinkUser() {
    // Only manager connections link a user, and not while destroying or once the session part is
    // gone.
    if (Destroying() || !FSession || FSession->ConnType() != connTypeManager)
        return;
    auto* list = dynamic_cast<TGatewayListConnections*>(OwnerList());
    TGatewayListUsers* users = list ? list->GatewayObjects().Users.Get() : nullptr;
    TGatewayObjectUser* user = nullptr;
    // The user is looked up by the manager e-mail in the user list of the connection list that
    // owns this object; with no such list or no match the current link stays.
    if (users && users->FindFromEMail(user, FSession->Manager_EMail()))
        SetUser(user);
}

void TGatewayObjectConnection::DoChangesReset() {
    TGatewayBaseObject::DoChangesReset();
    // Clears the change flag of each nested part that still exists, since Destroy may already have
    // reset them.
    for (TdvAbsClass* part : std::initializer_list<TdvAbsClass*>{
             FLogon.get(), FDevice.get(), FNetAdapters.get(), FDetails.get(), FSession.get()})
        if (part)
            part->SetIsChanged(false);
}
