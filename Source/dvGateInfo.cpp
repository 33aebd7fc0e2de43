/*
 * Converts the gateway info objects to and from their record forms and keeps the IP and adapter
 * lists in step with their items. Readers mostly take only keys that are present and not null, and
 * wrap several setters in a TdvUpdateBracket so UpdateBegin and UpdateEnd stay paired even when a
 * setter throws. An IP or adapter joins its owner list's vector in its constructor and removes
 * itself in Destroy, and each list's Clear depends on that removal. Change hooks run upward: an
 * adapter's DoChanged calls its list's AdapterChanged, which raises the list's OnChange with that
 * adapter.
 */
#include "dvGateInfo.h"

#include "Install/dvUtils.h"
#include "dvGateObjects.h"
#include "dvTextCodec.h"

#include <algorithm>

namespace {

// aText split at "|", each part trimmed.
std::vector<std::string> SplitAtBar(const std::string& aText) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t bar = aText.find('|', start);
        // When no bar is left, bar is npos, so bar - start is huge and substr clamps it to the end
        // of the text. For example, "a | b" gives "a" and "b", and an empty text gives one empty
        // part.
        parts.push_back(TrimBlanks(std::string_view(aText).substr(start, bar - start)));
        if (bar == std::string::npos)
            return parts;
        start = bar + 1;
    }
}

// An unset handler is skipped; calling an empty std::function would throw bad_function_call.
template <class THandler, class... TArgs>
void CallIfSet(const THandler& aHandler, TArgs&&... aArgs) {
    if (aHandler)
        aHandler(std::forward<TArgs>(aArgs)...);
}

} // namespace

// A key that holds null counts as absent, so callers that test it first keep the field's current
// value instead of storing a default.
bool dvRecordHas(const TRtcRecord& aRec, std::string_view aKey) {
    const TRtcValue* value = aRec.Find(aKey);
    return value && !value->isNull();
}

namespace {

// Recurses through the value: a string is decoded into a wide string, a record goes back through
// dvAnsiStringsToText, and an array is handled element by element. Values of any other type are
// left as they are.
void AnsiStringToText(TRtcValue& aValue) {
    if (aValue.isType() == rtc_String)
        aValue.setWideString(dvAnsiToText(aValue.asRawString()));
    else if (TRtcRecord* rec = aValue.asRecord())
        dvAnsiStringsToText(*rec);
    else if (TRtcArray* arr = aValue.asArray())
        for (size_t i = 0; i < arr->Count(); ++i)
            AnsiStringToText(*arr->Find(i));
}

} // namespace

void dvAnsiStringsToText(TRtcRecord& aRec) {
    for (size_t i = 0; i < aRec.FieldCount(); ++i)
        AnsiStringToText(aRec.FieldValue(i));
}

// ---- TdvUpdateBracket ----

TdvUpdateBracket::~TdvUpdateBracket() {
    // If End already ran, FOpen is false and UpdateEnd is not called a second time.
    if (!FOpen)
        return;
    // This runs only on the way out of an error, and anything UpdateEnd throws is swallowed,
    // because throwing from a destructor during unwinding would terminate the program.
    try {
        FObject.UpdateEnd();
    } catch (...) {
    }
}

void TdvUpdateBracket::End() {
    // FOpen is cleared before UpdateEnd, so if UpdateEnd throws, the destructor does not call it
    // again.
    FOpen = false;
    FObject.UpdateEnd();
}

// ---- TGateInfoLogon ----

bool TGateInfoLogon::fromRtcRecord(const TRtcRecord& aRec) {
    if (dvRecordHas(aRec, "lc"))
        SetCountLogin(aRec.asCardinal("lc"));
    if (dvRecordHas(aRec, "li"))
        SetLoginTime(aRec.asDateTime("li"));
    if (dvRecordHas(aRec, "lo"))
        SetLogoutTime(aRec.asDateTime("lo"));
    if (dvRecordHas(aRec, "i"))
        SetIPv4(aRec.asString("i"));
    return true;
}

// All four keys are always written, even when a value is zero or empty, so fromRtcRecord reads
// each one back.
void TGateInfoLogon::toRtcRecord(TRtcRecord& aRec) {
    aRec.setCardinal("lc", FCountLogin);
    aRec.setDateTime("li", FLoginTime);
    aRec.setDateTime("lo", FLogoutTime);
    aRec.setString("i", FIPv4);
}

// ---- TGateInfoSession ----

void TGateInfoSession::SetUserCaption(const std::string& aValue) {
    // The value is trimmed before Store compares it, so "  Ali " and "Ali" count as the same value
    // and do not mark the session changed.
    Store(FUserCaption, TrimBlanks(aValue));
}

void TGateInfoSession::SetUserName(const std::string& aValue) {
    Store(FUserName, NormalizeCode(aValue));
}

std::string TGateInfoSession::UserNameWithDomainName() const {
    // Example: domain "CORP" and user "ali" give "CORP\ali".
    return FUserDomain.empty() ? FUserName : FUserDomain + "\\" + FUserName;
}

void TGateInfoSession::AssignFromDevice() {
    AssignFromDeviceRecord(kzDeviceInfoRecord());
}

// The record is taken by value, so the ANSI conversion works on a private copy. End on the normal
// path lets errors from UpdateEnd propagate.
void TGateInfoSession::AssignFromDeviceRecord(TRtcRecord aDeviceRec) {
    dvAnsiStringsToText(aDeviceRec);
    TdvUpdateBracket bracket(*this);
    SetUserCaption(aDeviceRec.asWideString("uc"));
    SetUserDomain(aDeviceRec.asWideString("ud"));
    SetUserName(aDeviceRec.asWideString("un"));
    bracket.End();
}

void TGateInfoSession::AssignFromDevice(const TkzDeviceInfo& aSource) {
    TdvUpdateBracket bracket(*this);
    SetUserCaption(aSource.UserCaption());
    SetUserDomain(aSource.UserDomain());
    SetUserName(aSource.UserName());
    bracket.End();
}

bool TGateInfoSession::fromRtcRecord(const TRtcRecord& aRec) {
    // "r" holds either a nested record, which is read in full, or a bare number, which is taken as
    // the id; a null value is skipped.
    if (const TRtcValue* info = aRec.Find("r")) {
        if (const TRtcRecord* rec = info->asRecord())
            RecInfo().fromRtcRecord(*rec);
        else if (!info->isNull())
            RecInfo().SetId(info->asCardinal());
    }
    SetConnType(static_cast<TGateConnectionType>(aRec.asInteger("ct")));
    // FConsole and FUID are assigned directly, bypassing Store, so changes to them do not mark the
    // session changed.
    FConsole = dvRecordHas(aRec, "c") ? aRec.asBoolean("c") : true;
    if (dvRecordHas(aRec, "uc"))
        SetUserCaption(aRec.asWideString("uc"));
    if (dvRecordHas(aRec, "ud"))
        SetUserDomain(aRec.asWideString("ud"));
    if (dvRecordHas(aRec, "un"))
        SetUserName(NormalizeCode(aRec.asWideString("un")));
    FUID = aRec.asCardinal("u");
    if (dvRecordHas(aRec, "me"))
        FManager_EMail = aRec.asWideString("me");
    if (dvRecordHas(aRec, "mp"))
        FManager_Password = aRec.asWideString("mp");
    return true;
}

void TGateInfoSession::toRtcRecord(TRtcRecord& aRec) {
    // The record is emptied first so no keys from its earlier content remain. "r" is always
    // written as a nested record, even if it was read as a number.
    aRec.Clear();
    RecInfo().toRtcRecord(aRec.NewRecord("r"));
    aRec.setInteger("ct", FConnType);
    aRec.setBoolean("c", FConsole);
    aRec.setWideString("uc", FUserCaption);
    aRec.setWideString("ud", FUserDomain);
    aRec.setWideString("un", FUserName);
    aRec.setCardinal("u", FUID);
    aRec.setWideString("me", FManager_EMail);
    aRec.setWideString("mp", FManager_Password);
}

// ---- TGateInfoDetails ----

bool TGateInfoDetails::fromRtcRecord(const TRtcRecord& aRec) {
    // Each key is paired with its setter and read in table order. If one read throws, the keys
    // before it stay set and the keys after it are not read: a failure on "i" keeps Caption and
    // Phone but leaves CellPhone and EMail unchanged.
    const std::pair<const char*, void (TGateInfoDetails::*)(const std::string&)> keys[] = {
        {"c", &TGateInfoDetails::SetCaption},  {"p", &TGateInfoDetails::SetPhone},
        {"i", &TGateInfoDetails::SetInternal}, {"g", &TGateInfoDetails::SetCellPhone},
        {"e", &TGateInfoDetails::SetEMail},
    };
    try {
        for (const auto& [key, setter] : keys)
            if (dvRecordHas(aRec, key))
                (this->*setter)(aRec.asWideString(key));
    } catch (...) {
        // What was read stays; the rest of the record is ignored.
    }
    return true;
}

void TGateInfoDetails::toRtcRecord(TRtcRecord& aRec) {
    aRec.setWideString("c", FCaption);
    aRec.setWideString("p", FPhone);
    aRec.setWideString("i", FInternal);
    aRec.setWideString("g", FCellPhone);
    aRec.setWideString("e", FEMail);
}

// ---- TGateInfoNetworkIp ----

TGateInfoNetworkIp::TGateInfoNetworkIp(TGateInfoNetworkIpList* aOwner)
    : TGateInfoBase(aOwner), FList(aOwner) {
    // Without an owner list the IP stands alone.
    if (!FList)
        return;
    FList->FItems.push_back(this);
    FList->SetIsChanged(true);
}

void TGateInfoNetworkIp::Destroy() {
    // FList is cleared before erasing, so a second Destroy finds no list. The list is not marked
    // changed while it is itself being destroyed.
    if (TGateInfoNetworkIpList* list = FList) {
        FList = nullptr;
        std::erase(list->FItems, this);
        if (!list->Destroying())
            list->SetIsChanged(true);
    }
    TGateInfoBase::Destroy();
}

void TGateInfoNetworkIp::SetAddress(const std::string& aValue) {
    Store(FAddress, TrimBlanks(aValue));
}

void TGateInfoNetworkIp::SetSubNet(const std::string& aValue) {
    Store(FSubNet, TrimBlanks(aValue));
}

TGateInfoNetworkIPVersion TGateInfoNetworkIp::Version() const {
    return FAddress.find(':') != std::string::npos ? NetworkIPver6 : NetworkIPver4;
}

void TGateInfoNetworkIp::DoChanged() {
    // The IP's own OnChange runs before the base hook. The list's DoChanged uses the reverse
    // order.
    CallIfSet(OnChange, this);
    // Marks the owner list changed, which runs its hook.
    TGateInfoBase::DoChanged();
}

bool TGateInfoNetworkIp::fromRtcRecord(const TRtcRecord& aRec) {
    // Both setters run inside one update.
    TdvUpdateBracket bracket(*this);
    if (dvRecordHas(aRec, "a"))
        SetAddress(aRec.asString("a"));
    if (dvRecordHas(aRec, "s"))
        SetSubNet(aRec.asString("s"));
    bracket.End();
    return true;
}

void TGateInfoNetworkIp::toRtcRecord(TRtcRecord& aRec) {
    aRec.setString("a", FAddress);
    aRec.setString("s", FSubNet);
}

// ---- TGateInfoNetworkIpList ----

TGateInfoNetworkIpList::TGateInfoNetworkIpList(TdvAbsClass* aOwner) : TGateInfoBase(aOwner) {}

void TGateInfoNetworkIpList::Destroy() {
    // FDestroying is set before Clear, so it already holds while each item is freed.
    FDestroying = true;
    Clear();
    TGateInfoBase::Destroy();
}

TGateInfoNetworkIp* TGateInfoNetworkIpList::Items(int aIndex) const {
    if (aIndex < 0 || aIndex >= Count())
        return nullptr;
    return FItems[static_cast<size_t>(aIndex)];
}

void TGateInfoNetworkIpList::SetItems(int aIndex, TGateInfoNetworkIp* aIp) {
    // Nothing happens unless the index is in range and aIp is non-null. The existing item object
    // is kept; only its content is copied.
    if (TGateInfoNetworkIp* item = Items(aIndex); item && aIp)
        item->SetAsCode(aIp->AsCode());
}

TGateInfoNetworkIp* TGateInfoNetworkIpList::Add(const TRtcRecord& aRec) {
    const std::string address = aRec.asString("a");
    const std::string subnet = aRec.asString("s");
    // A match needs both Address and SubNet to be equal; an IP with the same address but a
    // different subnet gets a new item.
    for (TGateInfoNetworkIp* ip : FItems)
        if (ip->Address() == address && ip->SubNet() == subnet)
            return ip;
    // The constructor adds the new IP to FItems, so the list owns the returned pointer.
    auto* ip = new TGateInfoNetworkIp(this);
    ip->SetAddress(address);
    ip->SetSubNet(subnet);
    return ip;
}

void TGateInfoNetworkIpList::Add(const std::string& aIP, const std::string& aSubnet) {
    const std::vector<std::string> addresses = SplitAtBar(aIP);
    std::vector<std::string> subnets = SplitAtBar(aSubnet);
    if (subnets.size() < addresses.size())
        subnets.resize(addresses.size());
    for (size_t i = 0; i < addresses.size(); ++i) {
        // The match is on address alone, unlike the record form of Add. A repeated address within
        // aIP is also skipped, because its first occurrence has already been added.
        if (Find(addresses[i]))
            continue;
        auto* ip = new TGateInfoNetworkIp(this);
        ip->SetAddress(addresses[i]);
        ip->SetSubNet(subnets[i]);
    }
}

TGateInfoNetworkIp* TGateInfoNetworkIpList::Find(const std::string& aAddress) const {
    for (TGateInfoNetworkIp* ip : FItems)
        if (ip->Address() == aAddress)
            return ip;
    return nullptr;
}

void TGateInfoNetworkIpList::Clear() {
    while (!FItems.empty()) {
        // Each round takes the back item. Free normally removes it through Destroy; the check
        // below removes it when Free threw first, so the loop always ends.
        TGateInfoNetworkIp* last = FItems.back();
        try {
            last->Free();
        } catch (...) {
        }
        // Freed or not, it is out of the list.
        if (!FItems.empty() && FItems.back() == last)
            FItems.pop_back();
    }
}

std::string TGateInfoNetworkIpList::DelimitedText(const std::string& /*aDelimiter*/,
                                                  TGateInfoNetworkIPVersion aVersion) const {
    std::string text;
    for (const TGateInfoNetworkIp* ip : FItems) {
        if (ip->Version() != aVersion)
            continue;
        if (!text.empty())
            text += ", ";
        text += ip->Address();
    }
    return text;
}

void TGateInfoNetworkIpList::DoChanged() {
    TGateInfoBase::DoChanged();
    CallIfSet(OnChange, this);
}

bool TGateInfoNetworkIpList::fromRtcRecord(const TRtcRecord& aRec) {
    const TRtcArray* records = aRec.asArray("l");
    if (!records)
        return true;
    TdvUpdateBracket bracket(*this);
    // named holds every item the record matched or created. Array elements that are not records
    // are skipped, and an empty "l" frees every item.
    std::vector<TGateInfoNetworkIp*> named;
    for (size_t i = 0; i < records->Count(); ++i)
        if (const TRtcRecord* rec = records->asRecord(i))
            named.push_back(Add(*rec));
    // The loop walks backwards because Free removes the item from FItems, shifting the items after
    // it; going from the end keeps the lower indices valid.
    for (size_t i = FItems.size(); i > 0; --i) {
        TGateInfoNetworkIp* ip = FItems[i - 1];
        if (std::find(named.begin(), named.end(), ip) == named.end())
            ip->Free();
    }
    bracket.End();
    return true;
}

void TGateInfoNetworkIpList::toRtcRecord(TRtcRecord& aRec) {
    // Each IP record is appended at index Count, in list order.
    TRtcArray& records = aRec.NewArray("l");
    for (TGateInfoNetworkIp* ip : FItems)
        ip->toRtcRecord(records.NewRecord(records.Count()));
}

// ---- TGateInfoNetworkAdapter ----

TGateInfoNetworkAdapter::TGateInfoNetworkAdapter(TGateInfoNetworkAdapters* aOwner)
    : TGateInfoBase(aOwner), FAdapters(aOwner), FIP(dvNew<TGateInfoNetworkIpList>(this)),
      FDNS(dvNew<TGateInfoNetworkIpList>(this)) {
    // FIP and FDNS already exist here, created with this adapter as their owner. OnAdd is raised
    // after the push, so its handler sees the adapter in the list.
    if (!FAdapters)
        return;
    FAdapters->FItems.push_back(this);
    CallIfSet(FAdapters->OnAdd, FAdapters, this);
}

void TGateInfoNetworkAdapter::Destroy() {
    // FAdapters is cleared before the erase, so DoChanged during teardown no longer reaches the
    // list. OnRemove fires after the erase, so its handler sees the list without this adapter.
    FDestroying = true;
    if (TGateInfoNetworkAdapters* adapters = FAdapters) {
        FAdapters = nullptr;
        std::erase(adapters->FItems, this);
        CallIfSet(adapters->OnRemove, adapters, this);
    }
    FIP.reset();
    FDNS.reset();
    TGateInfoBase::Destroy();
}

std::string TGateInfoNetworkAdapter::DelimitedText(const std::string& aDelimiter,
                                                   TGateInfoNetworkIPVersion aVersion) const {
    return FIP->DelimitedText(aDelimiter, aVersion);
}

std::string TGateInfoNetworkAdapter::IPv4() const {
    // Only the IP list is searched, in order; DNS addresses are never returned.
    for (int i = 0; i < FIP->Count(); ++i)
        if (FIP->Items(i)->Version() == NetworkIPver4)
            return FIP->Items(i)->Address();
    return {};
}

std::string TGateInfoNetworkAdapter::StatusAsText() const {
    return ::StatusAsText(FStatus);
}

void TGateInfoNetworkAdapter::DoChanged() {
    // Order: the base hook, then the owning list's OnChange with this adapter, then the adapter's
    // own OnChange.
    TGateInfoBase::DoChanged();
    if (FAdapters)
        FAdapters->AdapterChanged(this);
    CallIfSet(OnChange, this);
}

bool TGateInfoNetworkAdapter::fromRtcRecord(const TRtcRecord& aRec) {
    TdvUpdateBracket bracket(*this);
    if (dvRecordHas(aRec, "i"))
        SetIdx(aRec.asInteger("i"));
    if (dvRecordHas(aRec, "m"))
        SetManufacturer(aRec.asWideString("m"));
    if (dvRecordHas(aRec, "pn"))
        SetProductName(aRec.asWideString("pn"));
    if (dvRecordHas(aRec, "cn"))
        SetConnectionName(aRec.asWideString("cn"));
    if (dvRecordHas(aRec, "st"))
        SetStatus(static_cast<TGateInfoNetworkAdapterStatus>(aRec.asInteger("st")));
    if (dvRecordHas(aRec, "im"))
        SetIPMAC(aRec.asString("im"));
    // The nested lists are read only when "ip" or "d" holds a record. Each list runs its own
    // bracket, inside this one.
    if (const TRtcRecord* ip = aRec.asRecord("ip"))
        FIP->fromRtcRecord(*ip);
    if (const TRtcRecord* dns = aRec.asRecord("d"))
        FDNS->fromRtcRecord(*dns);
    if (dvRecordHas(aRec, "g"))
        SetGateway(aRec.asString("g"));
    bracket.End();
    return true;
}

void TGateInfoNetworkAdapter::toRtcRecord(TRtcRecord& aRec) {
    // Every key is always written, including the nested "ip" and "d" records.
    aRec.setInteger("i", FIdx);
    aRec.setWideString("m", FManufacturer);
    aRec.setWideString("pn", FProductName);
    aRec.setWideString("cn", FConnectionName);
    aRec.setInteger("st", FStatus);
    aRec.setString("im", FIPMAC);
    FIP->toRtcRecord(aRec.NewRecord("ip"));
    FDNS->toRtcRecord(aRec.NewRecord("d"));
    aRec.setString("g", FGateway);
}

// ---- TGateInfoNetworkAdapters ----

TGateInfoNetworkAdapters::TGateInfoNetworkAdapters(TdvAbsClass* aOwner) : TGateInfoBase(aOwner) {}

void TGateInfoNetworkAdapters::Destroy() {
    FDestroying = true;
    Clear();
    TGateInfoBase::Destroy();
}

TGateInfoNetworkAdapter* TGateInfoNetworkAdapters::Items(int aIndex) const {
    if (aIndex < 0 || aIndex >= Count())
        return nullptr;
    return FItems[static_cast<size_t>(aIndex)];
}

void TGateInfoNetworkAdapters::Clear() {
    // Same pattern as the IP list's Clear: the back item is popped only if a failed Free left it
    // in place.
    while (!FItems.empty()) {
        TGateInfoNetworkAdapter* last = FItems.back();
        try {
            last->Free();
        } catch (...) {
        }
        if (!FItems.empty() && FItems.back() == last)
            FItems.pop_back();
    }
}

void TGateInfoNetworkAdapters::AdapterChanged(TGateInfoNetworkAdapter* aAdapter) {
    CallIfSet(OnChange, this, aAdapter);
}

// The member pointer selects the field to compare. Example: FindFromMacIp(" AA-BB ") matches an
// adapter whose IPMAC is "aa-bb". An empty value matches an adapter whose field is empty.
TGateInfoNetworkAdapter* TGateInfoNetworkAdapters::FindBy(std::string TGateInfoNetworkAdapter::*aField,
                                                          const std::string& aValue) const {
    const std::string wanted = LowerAscii(TrimBlanks(aValue));
    for (TGateInfoNetworkAdapter* adapter : FItems)
        if (LowerAscii(adapter->*aField) == wanted)
            return adapter;
    return nullptr;
}

TGateInfoNetworkAdapter* TGateInfoNetworkAdapters::FindFromConectionName(const std::string& aValue) const {
    return FindBy(&TGateInfoNetworkAdapter::FConnectionName, aValue);
}

TGateInfoNetworkAdapter* TGateInfoNetworkAdapters::FindFromMacIp(const std::string& aValue) const {
    return FindBy(&TGateInfoNetworkAdapter::FIPMAC, aValue);
}

TGateInfoNetworkAdapter* TGateInfoNetworkAdapters::FindFromProductName(const std::string& aValue) const {
    return FindBy(&TGateInfoNetworkAdapter::FProductName, aValue);
}

bool TGateInfoNetworkAdapters::FindIp(const std::string& aValue) const {
    const std::string wanted = TrimBlanks(aValue);
    for (const TGateInfoNetworkAdapter* adapter : FItems)
        for (int i = 0; i < adapter->IP().Count(); ++i)
            if (adapter->IP().Items(i)->Address().find(wanted) != std::string::npos)
                return true;
    return false;
}

std::string TGateInfoNetworkAdapters::JoinVersion(TGateInfoNetworkIPVersion aVersion) const {
    std::string text;
    for (const TGateInfoNetworkAdapter* adapter : FItems) {
        const std::string part = adapter->DelimitedText(",", aVersion);
        if (part.empty())
            continue;
        if (!text.empty())
            text += ",";
        text += part;
    }
    return text;
}

std::string TGateInfoNetworkAdapters::IPv4() const {
    return JoinVersion(NetworkIPver4);
}

std::string TGateInfoNetworkAdapters::IPv6() const {
    return JoinVersion(NetworkIPver6);
}

std::string TGateInfoNetworkAdapters::IPv4_Default() const {
    for (const TGateInfoNetworkAdapter* adapter : FItems) {
        if (adapter->IPv4().empty() || adapter->Gateway().empty())
            continue;
        for (int i = 0; i < adapter->IP().Count(); ++i) {
            const TGateInfoNetworkIp* ip = adapter->IP().Items(i);
            if (ip->Version() == NetworkIPver4 && !ip->Address().empty() && ip->Address() != "0.0.0.0")
                return ip->Address();
        }
    }
    for (const TGateInfoNetworkAdapter* adapter : FItems) {
        const std::string text = adapter->DelimitedText(",", NetworkIPver4);
        if (!text.empty())
            return text.substr(0, text.find(','));
    }
    return {};
}

void TGateInfoNetworkAdapters::IPListToRecord(TRtcRecord& aRec) const {
    // The result is one flat "l" array, the same shape an IP list reads in its fromRtcRecord.
    TRtcArray& records = aRec.NewArray("l");
    for (const TGateInfoNetworkAdapter* adapter : FItems)
        for (int i = 0; i < adapter->IP().Count(); ++i)
            adapter->IP().Items(i)->toRtcRecord(records.NewRecord(records.Count()));
}

std::string TGateInfoNetworkAdapters::IPListToCode() const {
    TRtcRecord rec;
    IPListToRecord(rec);
    return rec.toCode();
}

void TGateInfoNetworkAdapters::AssignFromNetworkAdapters() {
    AssignFromNetworkAdaptersRecord(kzNetworkAdaptersRecord());
}

void TGateInfoNetworkAdapters::AssignFromNetworkAdapters(TkzNetworkAdapters& aSource) {
    TRtcRecord rec;
    // The source is copied into a record and merged through the record path, so it gets the same
    // ANSI conversion as the argument-free form.
    aSource.ToRtcRecord(rec);
    AssignFromNetworkAdaptersRecord(std::move(rec));
}

void TGateInfoNetworkAdapters::AssignFromNetworkAdaptersRecord(TRtcRecord aRec) {
    dvAnsiStringsToText(aRec);
    // Id and IdUpdate are saved before the merge and restored after it, so the list keeps them
    // whatever the merge and its hooks change.
    const uint32_t id = RecInfo().Id();
    const uint32_t idUpdate = RecInfo().IdUpdate();
    fromRtcRecord(aRec);
    RecInfo().SetId(id);
    RecInfo().SetIdUpdate(idUpdate);
}

bool TGateInfoNetworkAdapters::fromRtcRecord(const TRtcRecord& aRec) {
    // Without "nal", nothing is read and no bracket is opened.
    const TRtcArray* records = aRec.asArray("nal");
    if (!records)
        return true;
    TdvUpdateBracket bracket(*this);
    for (size_t i = 0; i < records->Count(); ++i) {
        const TRtcRecord* rec = records->asRecord(i);
        if (!rec)
            continue;
        // An empty name or address names no adapter: two unnamed adapters must not become one.
        const std::string name = TrimBlanks(rec->asWideString("cn"));
        const std::string mac = TrimBlanks(rec->asString("im"));
        // The name is tried first, then the hardware address. Example: a record with an empty "cn"
        // and "im" "AA-BB" matches by address only; an empty "cn" never reaches the name lookup.
        TGateInfoNetworkAdapter* adapter = name.empty() ? nullptr : FindFromConectionName(name);
        if (!adapter && !mac.empty())
            adapter = FindFromMacIp(mac);
        if (!adapter)
            adapter = new TGateInfoNetworkAdapter(this);
        adapter->fromRtcRecord(*rec);
    }
    bracket.End();
    return true;
}

void TGateInfoNetworkAdapters::toRtcRecord(TRtcRecord& aRec) {
    // One record per adapter is appended, in list order.
    TRtcArray& records = aRec.NewArray("nal");
    for (TGateInfoNetworkAdapter* adapter : FItems)
        adapter->toRtcRecord(records.NewRecord(records.Count()));
}
