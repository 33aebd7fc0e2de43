/*
 * Builds and keeps the list of network adapters. Gather empties the list, runs the adapter query,
 * then runs one configuration query limited to the returned Index values. GatherAdapter then joins
 * each adapter row to its configuration row by Index and fills an adapter and its address and DNS
 * lists. Lists hold raw pointers to their items, items point back through FList, and freeing an
 * item unlinks it. Setter changes go through DoNotifyChange to the list's OnChange and then the
 * adapter's own. ReadRecord and WriteRecord move the objects to and from records, and Refresh uses
 * their code form to cache the process-wide list.
 */
#include "dvNetworkAdapters.h"

#include "Device/dvDevice.h"
#include "Device/dvDeviceText.h"
#include "Device/dvManagementQuery.h"
#include "Install/dvUtils.h"

#include <algorithm>
#include <cctype>

namespace {

// Index links each row to its configuration row; the other columns are what GatherAdapter copies
// onto an adapter.
const char* const kAdapterQuery =
    "SELECT Index, Manufacturer,Name,NetConnectionID,NetConnectionStatus,MACAddress "
    "FROM Win32_NetworkAdapter WHERE NetConnectionStatus>=0";
// Left open: Gather appends the Index conditions and the closing parenthesis.
const char* const kConfigurationQuery = "SELECT * FROM Win32_NetworkAdapterConfiguration WHERE (";

// Characters up to the blank count as blanks, as the system's trimming has it.
bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

// The text of a query result's property in one row; empty for a null or a missing property.
std::string CellText(const TRtcRecord& aResult, const char* aProperty, int aRow) {
    // A property the query did not return has no array, so the cell reads as empty.
    const TRtcArray* values = aResult.asArray(aProperty);
    return values ? values->asText(static_cast<size_t>(aRow)) : std::string();
}

// Empty parts are skipped so no separator is doubled: {"a", "", "b"} with "," gives "a,b".
std::string JoinNonEmpty(const std::vector<std::string>& aParts, const std::string& aSeparator) {
    std::string text;
    for (const std::string& part : aParts) {
        if (part.empty())
            continue;
        if (!text.empty())
            text += aSeparator;
        text += part;
    }
    return text;
}

} // namespace

// ---- Free helpers

std::string StatusAsText(TkzNetworkAdapterStatus aStatus) {
    switch (aStatus) {
    case nicDisabled:
        return "Devredışı";
    case nicConnecting:
        return "Bağlanıyor...";
    case nicConnected:
        return "Bağlandı";
    case nicDisconnecting:
        return "Bağlantı kesiliyor...";
    case nicHandwareUnknow:
        return "Donanım tanınmıyor!";
    case nicHardwareError:
        return "Donanım hatası!";
    case nicDisconnected:
        return "Bağlı değil";
    case nicWaitingConfirmation:
        return "Onay bekliyor";
    case nicConfirmed:
        return "Onaylandı";
    case nicRejected:
        return "Reddedildi";
    case nicInvalidIP:
        return "Geçersiz IP";
    case nicNeedSecurity:
        return "Güvenlik gerekli";
    }
    return "?";
}

bool StatusOfConnectionNumber(int64_t aNumber, TkzNetworkAdapterStatus& aStatus) {
    // Indexed by the service's status number, 0 to 12. Number 5 also maps to nicDisabled, so from
    // nicHardwareError on, each status sits one number above its enumerator. For example, number 7
    // gives nicDisconnected, whose enumerator is 6.
    static const TkzNetworkAdapterStatus kByNumber[] = {
        nicDisabled, nicConnecting,    nicConnected,    nicDisconnecting,       nicHandwareUnknow,
        nicDisabled, nicHardwareError, nicDisconnected, nicWaitingConfirmation, nicConfirmed,
        nicRejected, nicInvalidIP,     nicNeedSecurity};
    // Numbers outside the table return false and leave aStatus as the caller set it, so a caller
    // that passes the current status keeps it.
    if (aNumber < 0 || aNumber >= static_cast<int64_t>(std::size(kByNumber)))
        return false;
    aStatus = kByNumber[aNumber];
    return true;
}

std::string NormalizeManufacturer(const std::string& aManufacturer) {
    // The filler phrase is removed and the text trimmed first, then the long maker names are
    // swapped for short forms, and a final trim removes blanks the replacements left.
    std::string text = kzTrim(ReplaceTextNoCase("System manufacturer", "", aManufacturer));
    text = ReplaceTextNoCase("ASUSTeK Computer Inc.", "ASUS", text);
    text = ReplaceTextNoCase("Gigabyte Technology Co., Ltd.", "Gigabyte", text);
    text = ReplaceTextNoCase("Hewlett Packard", "HP", text);
    // Both spellings are handled because either may appear in the reported text.
    text = ReplaceTextNoCase("Hewlett-Packard", "HP", text);
    return kzTrim(text);
}

std::string NormalizeProductName(const std::string& aProductName, const std::string& aManufacturer) {
    std::string text = kzTrim(aProductName);
    // The filler words go first, then the maker's name. GatherAdapter passes the already
    // normalised maker, so the short form is what gets removed from the product name.
    for (const char* filler : {"Model", "System Product Name", "AWRDACPI"})
        text = ReplaceTextNoCase(filler, "", text);
    text = kzTrim(text);
    text = ReplaceTextNoCase(aManufacturer, "", text);
    return kzTrim(text);
}

// Items end at "|" or a blank; a double quote starts a quoted item in which "" stands for one quote;
// a "|" at the very end gives a last, empty item.
std::vector<std::string> SplitListText(const std::string& aText) {
    std::vector<std::string> items;
    size_t at = 0;
    const auto skipBlanks = [&] {
        while (at < aText.size() && IsBlank(aText[at]))
            ++at;
    };
    // Leading blanks are skipped, so blank-only text gives no items.
    skipBlanks();
    while (at < aText.size()) {
        std::string item;
        // A quoted item runs to its closing quote, or to the end of the text if none follows.
        // Blanks and "|" inside the quotes belong to the item.
        if (aText[at] == '"') {
            for (++at; at < aText.size(); ++at) {
                if (aText[at] == '"') {
                    // A doubled quote adds one quote and skips its pair. For example, "a ""b"""|c|
                    // gives the items a "b", then c, then an empty item.
                    if (at + 1 < aText.size() && aText[at + 1] == '"') {
                        item += '"';
                        ++at;
                        continue;
                    }
                    ++at;
                    break;
                }
                item += aText[at];
            }
        } else {
            const size_t start = at;
            while (at < aText.size() && !IsBlank(aText[at]) && aText[at] != '|')
                ++at;
            item = aText.substr(start, at - start);
        }
        items.push_back(kzTrim(item));
        skipBlanks();
        if (at < aText.size() && aText[at] == '|') {
            // The loop ends once the final "|" is consumed, so the empty last item has to be added
            // here.
            if (at + 1 == aText.size())
                items.emplace_back();
            ++at;
            skipBlanks();
        }
    }
    return items;
}

// ---- TkzNetworkIP

TkzNetworkIP::TkzNetworkIP(TkzNetworkIPList* aOwner, const std::string& aAddress, const std::string& aSubNet)
    : TkzBaseObject(aOwner), FList(aOwner), FAddress(aAddress), FSubNet(aSubNet) {
    // The new address puts itself in its list, which then owns it; FList is what Destroy later
    // uses to take it out.
    if (FList)
        FList->FItems.push_back(this);
}

void TkzNetworkIP::Destroy() {
    if (FList) {
        auto& items = FList->FItems;
        // The list never keeps a pointer to a freed address. Clearing FList makes a second Destroy
        // skip the search.
        items.erase(std::remove(items.begin(), items.end(), this), items.end());
        FList = nullptr;
    }
    TkzBaseObject::Destroy();
}

void TkzNetworkIP::SetAddress(const std::string& aValue) {
    SetField(FAddress, aValue);
}

void TkzNetworkIP::SetSubNet(const std::string& aValue) {
    SetField(FSubNet, aValue);
}

TkzNetworkIPVersion TkzNetworkIP::Version() const {
    // Any colon makes the address IPv6; an empty address counts as IPv4.
    return FAddress.find(':') != std::string::npos ? netIPv6 : netIPv4;
}

void TkzNetworkIP::ReadRecord(const TRtcRecord& aRec) {
    // A missing or null key leaves the field as it was.
    if (const TRtcValue* value = aRec.Find("a"); value && !value->isNull())
        FAddress = value->asString();
    if (const TRtcValue* value = aRec.Find("s"); value && !value->isNull())
        FSubNet = value->asString();
}

void TkzNetworkIP::WriteRecord(TRtcRecord& aRec) {
    aRec.setString("a", FAddress);
    aRec.setString("s", FSubNet);
}

// ---- TkzNetworkIPList

TkzNetworkIPList::TkzNetworkIPList(TdvBaseObject* aOwner) : TkzBaseObject(aOwner) {}

void TkzNetworkIPList::Destroy() {
    Clear();
    TkzBaseObject::Destroy();
}

void TkzNetworkIPList::Add(const std::string& aAddresses, const std::string& aSubnets) {
    const std::vector<std::string> addresses = SplitListText(kzTrim(aAddresses));
    std::vector<std::string> subnets = SplitListText(kzTrim(aSubnets));
    if (subnets.size() < addresses.size())
        subnets.resize(addresses.size());
    for (size_t i = 0; i < addresses.size(); ++i)
        // An empty item is no address.
        if (!addresses[i].empty() && !Find(addresses[i]))
            new TkzNetworkIP(this, addresses[i], subnets[i]);
}

TkzNetworkIP* TkzNetworkIPList::Add(const TRtcRecord& aRec) {
    // Unlike the text form, this skips no duplicate and takes missing keys as read by asString.
    return new TkzNetworkIP(this, aRec.asString("a"), aRec.asString("s"));
}

TkzNetworkIP* TkzNetworkIPList::Find(const std::string& aAddress) const {
    for (TkzNetworkIP* ip : FItems)
        if (ip->Address() == aAddress)
            return ip;
    return nullptr;
}

void TkzNetworkIPList::Clear() {
    while (!FItems.empty()) {
        // Items are freed last first. Free normally runs Destroy, which already removes the item.
        TkzNetworkIP* last = FItems.back();
        try {
            last->Free();
        } catch (...) {
        }
        // Freed or not, it is out of the list.
        if (!FItems.empty() && FItems.back() == last)
            FItems.pop_back();
    }
}

// The addresses are kept in list order, and only those whose Version matches are joined.
std::string TkzNetworkIPList::DelimitedText(const std::string&, TkzNetworkIPVersion aVersion) const {
    std::vector<std::string> addresses;
    for (const TkzNetworkIP* ip : FItems)
        if (ip->Version() == aVersion)
            addresses.push_back(ip->Address());
    std::string text;
    for (const std::string& address : addresses)
        text += (text.empty() ? "" : ", ") + address;
    return text;
}

void TkzNetworkIPList::ReadRecord(const TRtcRecord& aRec) {
    // Without an "l" array the list is left untouched; entries that are not records are skipped.
    const TRtcArray* items = aRec.asArray("l");
    if (!items)
        return;
    Clear();
    for (size_t i = 0; i < items->Count(); ++i)
        if (const TRtcRecord* item = items->asRecord(i))
            Add(*item);
}

void TkzNetworkIPList::WriteRecord(TRtcRecord& aRec) {
    TRtcArray& items = aRec.NewArray("l");
    // Each address goes into a new record at the next index of "l", which keeps list order.
    for (TkzNetworkIP* ip : FItems)
        ip->ToRtcRecord(items.NewRecord(items.Count()));
}

// ---- TkzNetworkAdapter

TkzNetworkAdapter::TkzNetworkAdapter(TkzNetworkAdapters* aList)
    : TkzBaseObject(aList), FIP(dvNew<TkzNetworkIPList>(this)), FDNS(dvNew<TkzNetworkIPList>(this)) {
    // AddAdapter links FList and the owner and raises the list's OnAdd.
    if (aList)
        aList->AddAdapter(this);
}

void TkzNetworkAdapter::Destroy() {
    // The adapter leaves its list before its address lists are released.
    if (FList)
        FList->RemoveAdapter(this);
    FIP.reset();
    FDNS.reset();
    TkzBaseObject::Destroy();
}

void TkzNetworkAdapter::SetIdx(int32_t aValue) {
    SetField(FIdx, aValue);
}
void TkzNetworkAdapter::SetManufacturer(const std::string& aValue) {
    SetField(FManufacturer, aValue);
}
void TkzNetworkAdapter::SetProductName(const std::string& aValue) {
    SetField(FProductName, aValue);
}
void TkzNetworkAdapter::SetConnectionName(const std::string& aValue) {
    SetField(FConnectionName, aValue);
}
void TkzNetworkAdapter::SetStatus(TkzNetworkAdapterStatus aValue) {
    SetField(FStatus, aValue);
}
void TkzNetworkAdapter::SetIPMAC(const std::string& aValue) {
    SetField(FIPMAC, aValue);
}
void TkzNetworkAdapter::SetGateway(const std::string& aValue) {
    SetField(FGateway, aValue);
}

std::string TkzNetworkAdapter::IPv4() const {
    for (int i = 0; i < FIP->Count(); ++i)
        if (FIP->Items(i)->Version() == netIPv4)
            return FIP->Items(i)->Address();
    return {};
}

std::string TkzNetworkAdapter::DelimitedText(const std::string& aDelimiter,
                                             TkzNetworkIPVersion aVersion) const {
    return FIP->DelimitedText(aDelimiter, aVersion);
}

void TkzNetworkAdapter::DoNotifyChange() {
    // The list's OnChange is raised first, then the adapter's own, both with this adapter.
    if (FList)
        FList->AdapterChanged(this);
    if (OnChange)
        OnChange(this, this);
}

void TkzNetworkAdapter::ReadRecord(const TRtcRecord& aRec) {
    // Only present, non-null keys overwrite fields. This lets TkzNetworkAdapters::ReadRecord merge
    // a partial record into an existing adapter.
    const auto present = [&](const char* aKey) {
        const TRtcValue* value = aRec.Find(aKey);
        return value && !value->isNull();
    };
    if (present("i"))
        FIdx = aRec.asInteger("i");
    if (present("m"))
        FManufacturer = aRec.asString("m");
    if (present("pn"))
        FProductName = aRec.asString("pn");
    if (present("cn"))
        FConnectionName = aRec.asString("cn");
    if (present("st"))
        FStatus = static_cast<TkzNetworkAdapterStatus>(aRec.asInteger("st"));
    if (present("im"))
        FIPMAC = aRec.asString("im");
    // The nested lists are read only when their key holds a record; each then replaces its items.
    if (const TRtcRecord* ip = present("ip") ? aRec.asRecord("ip") : nullptr)
        FIP->ReadRecord(*ip);
    if (const TRtcRecord* dns = present("d") ? aRec.asRecord("d") : nullptr)
        FDNS->ReadRecord(*dns);
    if (present("g"))
        FGateway = aRec.asString("g");
}

void TkzNetworkAdapter::WriteRecord(TRtcRecord& aRec) {
    aRec.setInteger("i", FIdx);
    aRec.setString("m", FManufacturer);
    aRec.setString("pn", FProductName);
    aRec.setString("cn", FConnectionName);
    // The status is written as its enumerator number, which ReadRecord casts back.
    aRec.setInteger("st", FStatus);
    aRec.setString("im", FIPMAC);
    FIP->WriteRecord(aRec.NewRecord("ip"));
    FDNS->WriteRecord(aRec.NewRecord("d"));
    aRec.setString("g", FGateway);
}

// ---- TkzNetworkAdapters

TkzNetworkAdapters::TkzNetworkAdapters(TdvBaseObject* aOwner) : TkzBaseObject(aOwner) {}

void TkzNetworkAdapters::Destroy() {
    Clear();
    TkzBaseObject::Destroy();
}

void TkzNetworkAdapters::AddAdapter(TkzNetworkAdapter* aAdapter) {
    // A second registration of the same adapter is ignored, so OnAdd is raised at most once per
    // adapter.
    if (std::find(FItems.begin(), FItems.end(), aAdapter) != FItems.end())
        return;
    FItems.push_back(aAdapter);
    aAdapter->FList = this;
    aAdapter->SetOwner(this);
    if (OnAdd)
        OnAdd(this, aAdapter);
}

void TkzNetworkAdapters::RemoveAdapter(TkzNetworkAdapter* aAdapter) {
    FItems.erase(std::remove(FItems.begin(), FItems.end(), aAdapter), FItems.end());
    // This unlinks only; the adapter is not freed here.
    aAdapter->FList = nullptr;
}

void TkzNetworkAdapters::AdapterChanged(TkzNetworkAdapter* aAdapter) {
    if (OnChange)
        OnChange(this, aAdapter);
}

void TkzNetworkAdapters::Clear() {
    while (!FItems.empty()) {
        TkzNetworkAdapter* last = FItems.back();
        // OnRemove sees each adapter before it is freed. Exceptions from the handler and from Free
        // are swallowed so one adapter cannot stop the clearing.
        if (OnRemove) {
            try {
                OnRemove(this, last);
            } catch (...) {
            }
        }
        try {
            last->Free();
        } catch (...) {
        }
        if (!FItems.empty() && FItems.back() == last)
            FItems.pop_back();
    }
}

TkzNetworkAdapter* TkzNetworkAdapters::FindBy(std::string TkzNetworkAdapter::*aField,
                                              const std::string& aValue) const {
    // Only the searched value is trimmed; the stored field is lower-cased as it stands. " Ethernet
    // " therefore matches "ethernet" but not " ethernet".
    const std::string wanted = kzLowerAscii(kzTrim(aValue));
    for (TkzNetworkAdapter* adapter : FItems)
        if (kzLowerAscii(adapter->*aField) == wanted)
            return adapter;
    return nullptr;
}

TkzNetworkAdapter* TkzNetworkAdapters::FindFromConectionName(const std::string& aValue) const {
    return FindBy(&TkzNetworkAdapter::FConnectionName, aValue);
}

TkzNetworkAdapter* TkzNetworkAdapters::FindFromMacIp(const std::string& aValue) const {
    return FindBy(&TkzNetworkAdapter::FIPMAC, aValue);
}

TkzNetworkAdapter* TkzNetworkAdapters::FindFromProductName(const std::string& aValue) const {
    return FindBy(&TkzNetworkAdapter::FProductName, aValue);
}

bool TkzNetworkAdapters::FindIp(const std::string& aValue) const {
    const std::string wanted = kzTrim(aValue);
    for (const TkzNetworkAdapter* adapter : FItems)
        for (int i = 0; i < adapter->IP().Count(); ++i)
            if (adapter->IP().Items(i)->Address().find(wanted) != std::string::npos)
                return true;
    return false;
}

void TkzNetworkAdapters::IPListToRecord(TRtcRecord& aRec) const {
    // All adapters' addresses go into one flat array with no marker between adapters.
    TRtcArray& items = aRec.NewArray("l");
    for (const TkzNetworkAdapter* adapter : FItems)
        for (int i = 0; i < adapter->IP().Count(); ++i)
            adapter->IP().Items(i)->ToRtcRecord(items.NewRecord(items.Count()));
}

std::string TkzNetworkAdapters::IPListToCode() const {
    TRtcRecord rec;
    IPListToRecord(rec);
    return rec.toCode();
}

std::string TkzNetworkAdapters::JoinVersion(TkzNetworkIPVersion aVersion) const {
    std::vector<std::string> parts;
    for (const TkzNetworkAdapter* adapter : FItems)
        parts.push_back(adapter->DelimitedText(",", aVersion));
    return JoinNonEmpty(parts, ",");
}

std::string TkzNetworkAdapters::IPv4() const {
    return JoinVersion(netIPv4);
}

std::string TkzNetworkAdapters::IPv6() const {
    return JoinVersion(netIPv6);
}

std::string TkzNetworkAdapters::IPv4_Default() const {
    for (const TkzNetworkAdapter* adapter : FItems) {
        // Only adapters that have both an IPv4 address and a gateway are tried first.
        if (adapter->IPv4().empty() || adapter->Gateway().empty())
            continue;
        for (int i = 0; i < adapter->IP().Count(); ++i) {
            const TkzNetworkIP* ip = adapter->IP().Items(i);
            if (ip->Version() == netIPv4 && !ip->Address().empty() && ip->Address() != "0.0.0.0")
                return ip->Address();
        }
    }
    for (const TkzNetworkAdapter* adapter : FItems)
        if (!adapter->IPv4().empty())
            return adapter->IPv4();
    return {};
}

void TkzNetworkAdapters::ReadRecord(const TRtcRecord& aRec) {
    // Without a "nal" array nothing changes.
    const TRtcArray* records = aRec.asArray("nal");
    if (!records)
        return;
    for (size_t i = 0; i < records->Count(); ++i) {
        const TRtcRecord* record = records->asRecord(i);
        if (!record)
            continue;
        // An existing adapter is matched by connection name first, then by hardware address. A new
        // one joins through its constructor, which raises OnAdd, and ReadRecord then merges the
        // record into it.
        TkzNetworkAdapter* adapter = FindFromConectionName(record->asString("cn"));
        if (!adapter)
            adapter = FindFromMacIp(record->asString("im"));
        if (!adapter)
            adapter = new TkzNetworkAdapter(this);
        adapter->ReadRecord(*record);
    }
}

void TkzNetworkAdapters::WriteRecord(TRtcRecord& aRec) {
    TRtcArray& records = aRec.NewArray("nal");
    for (TkzNetworkAdapter* adapter : FItems)
        adapter->WriteRecord(records.NewRecord(records.Count()));
}

// ---- Gathering

// 1. The first call on the process-wide list while no timer exists starts the timed refresh.
// 2. An unforced call within a minute of the last gathering restores that gathering's state.
// 3. Otherwise a full gathering. Any other list always gathers in full.
void TkzNetworkAdapters::Refresh(bool aForce) {
    TkzDeviceUnit* unit = TkzDeviceUnit::Current();
    // With no device unit, or for any list other than the process-wide one, the list gathers
    // directly and exceptions are swallowed.
    if (!unit || !unit->IsProcessAdapters(this)) {
        try {
            Gather();
        } catch (...) {
        }
        return;
    }
    unit->CheckLockHeld();
    // The first call only starts the timer and gathers nothing itself.
    if (!unit->HasTimer()) {
        unit->StartTimedRefresh();
        return;
    }
    TkzRefreshCache& cache = unit->AdaptersCache();
    const uint64_t now = unit->Clock().NowMs();
    // The cache is used only when it is valid, the call is not forced, and less than
    // kkzAdaptersCacheMs has passed since the stored gathering time.
    if (cache.Valid && !aForce && now - cache.TimeMs < kkzAdaptersCacheMs) {
        // The code forms are compared so the list is rebuilt only when it differs from the cached
        // state.
        if (AsCode() != cache.Code)
            SetAsCode(cache.Code);
        return;
    }
    try {
        Gather();
        // The time and code are stored only after Gather returns, so a gathering that throws
        // leaves the cache as it was.
        cache.TimeMs = unit->Clock().NowMs();
        cache.Code = AsCode();
        cache.Valid = true;
    } catch (...) {
    }
}

// Every adapter is removed and built anew from the two queries; a failing query leaves the list
// empty until the next gathering.
void TkzNetworkAdapters::Gather() {
    // Clearing raises OnRemove for every old adapter before the queries run.
    Clear();
    TRtcRecord adapters;
    int count = 0;
    if (!ManagementQuery(kAdapterQuery, adapters, count))
        return;
    std::vector<std::string> conditions;
    for (int row = 0; row < count; ++row)
        conditions.push_back("(Index=" + CellText(adapters, "Index", row) + ")");
    std::string condition;
    for (const std::string& part : conditions)
        condition += (condition.empty() ? "" : " or ") + part;
    TRtcRecord configs;
    int configCount = 0;
    if (!ManagementQuery(kConfigurationQuery + condition + ")", configs, configCount))
        return;
    for (int row = 0; row < count; ++row) {
        try {
            // Each row is handled on its own, so a row that throws is skipped and the rest still
            // become adapters.
            GatherAdapter(adapters, row, configs, configCount);
        } catch (...) {
        }
    }
}

void TkzNetworkAdapters::GatherAdapter(const TRtcRecord& aAdapters, int aRow, const TRtcRecord& aConfigs,
                                       int aConfigCount) {
    const std::string mac = kzTrim(CellText(aAdapters, "MACAddress", aRow));
    // The list was cleared at the start of Gather, so a match here can only be an adapter made for
    // an earlier row with the same trimmed hardware address; that adapter is updated again.
    TkzNetworkAdapter* adapter = FindFromMacIp(mac);
    if (!adapter) {
        // Appended directly: a gathering raises no OnAdd.
        adapter = new TkzNetworkAdapter(nullptr);
        FItems.push_back(adapter);
        // These are the links AddAdapter would set, without its duplicate check or OnAdd.
        adapter->FList = this;
        adapter->SetOwner(this);
    }
    // Inside the bracket the setters store values without reporting each one, since SetField
    // checks isUpdating.
    adapter->UpdateBegin();
    const std::string manufacturer = NormalizeManufacturer(CellText(aAdapters, "Manufacturer", aRow));
    const TRtcArray* indexes = aAdapters.asArray("Index");
    // A missing Index column gives 0.
    adapter->SetIdx(indexes ? indexes->asInteger(static_cast<size_t>(aRow)) : 0);
    adapter->SetManufacturer(manufacturer);
    adapter->SetProductName(NormalizeProductName(CellText(aAdapters, "Name", aRow), manufacturer));
    adapter->SetConnectionName(kzTrim(CellText(aAdapters, "NetConnectionID", aRow)));
    adapter->SetIPMAC(mac);
    const TRtcArray* states = aAdapters.asArray("NetConnectionStatus");
    // The search starts from the current status, so an unknown number keeps it; a new adapter
    // keeps its default, nicDisabled.
    TkzNetworkAdapterStatus status = adapter->Status();
    if (states && StatusOfConnectionNumber(states->asInteger(static_cast<size_t>(aRow)), status))
        adapter->SetStatus(status);
    const TRtcArray* configIndexes = aConfigs.asArray("Index");
    for (int config = 0; configIndexes && config < aConfigCount; ++config) {
        // Only the first configuration row with this adapter's Index is used; the break ends the
        // search.
        if (configIndexes->asInteger(static_cast<size_t>(config)) != adapter->Idx())
            continue;
        // The configuration's hardware address replaces the one from the adapter query.
        adapter->SetIPMAC(kzTrim(CellText(aConfigs, "MACAddress", config)));
        // A gateway list such as "a|b" is stored as "a, b".
        adapter->SetGateway(kzReplaceAll(kzTrim(CellText(aConfigs, "DefaultIPGateway", config)), "|", ", "));
        // The address list is emptied first, so it holds only this configuration's addresses.
        adapter->IP().Clear();
        adapter->IP().Add(CellText(aConfigs, "IPAddress", config), CellText(aConfigs, "IPSubnet", config));
        // DNS servers carry no subnets, so each gets an empty one.
        adapter->DNS().Add(CellText(aConfigs, "DNSServerSearchOrder", config), "");
        break;
    }
    adapter->UpdateEnd(false);
    adapter->ApplyChanges(true);
}
