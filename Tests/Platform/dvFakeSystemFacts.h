/*
 * TFakeSystemFacts answers every system-facts question from one TFakeFactsValues record guarded by
 * a mutex, copying each field out so callers never hold its data. Query snapshots the record, logs
 * the query text, counts how many queries overlap, runs the test's hook with the lock released,
 * and then evaluates the query with dvRunFactsQuery over the snapshot's classes. The Fake*
 * builders turn TFakeAdapter records into an adapter class and a configuration class that share
 * Index. TFakeFactsPlatform wires the fake into a platform and keeps a pointer to it, so tests can
 * Change values while that platform is in force.
 */
#pragma once
// System facts a test sets by hand, with canned management-query classes, and a platform that uses
// them with sandbox folders under a test's folder. The values may be changed while other threads
// read them.

#include "Platform/dvFactsQuery.h"
#include "Platform/dvPlatform.h"
#include "Platform/dvPlatformFileVersion.h"
#include "Platform/dvPlatformInstalledPrograms.h"
#include "Platform/dvPlatformProcesses.h"
#include "Platform/dvPlatformSandbox.h"
#include "Platform/dvPlatformServices.h"
#include "Platform/dvPlatformShortcuts.h"
#include "Platform/dvSystemFacts.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// The defaults give a test an answer for every fact, and tests replace fields through Change.
struct TFakeFactsValues {
    std::optional<std::string> ComputerName = std::string("ws-01");
    std::string Description;
    TdvOSPlatform Platform{TdvOSKind::okWindows, TdvCpuArchitecture::caIntel64};
    TdvOSVersion Version{10, 0, 19045, 0, 0};
    // By lower-cased class name.
    std::map<std::string, TdvFactsClass> Classes;
    // Queries over these classes raise.
    std::set<std::string> FailingClasses;
    bool SessionFunctions = true;
    uint32_t ConsoleSession = 1;
    std::optional<std::string> SessionUser = std::string("ayse");
    std::optional<std::string> ProcessUser = std::string("ayse");
    std::map<std::string, std::string> FullNames;
    uint32_t ProcessSession = 1;
    std::optional<TdvAccountName> ShellOwner;
    std::vector<std::string> CommandLine{"DraveloSetup.exe"};
    std::optional<bool> Battery = false;
    TdvHostAddress Host{true, std::string("192.168.1.5")};

    // Keys the class by its lower-cased name, the same folding Query applies to the class a query
    // names, so any spelling finds it. A second class with the same name replaces the first, and
    // the unsigned char cast keeps tolower defined for bytes above 127.
    void SetClass(TdvFactsClass aClass) {
        std::string key = aClass.Name;
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
        Classes[key] = std::move(aClass);
    }
};

// ---- Canned classes

inline TdvFactsClass FakeOperatingSystem(const std::string& aCaption) {
    // Builds one object with no key properties; only the caption varies between tests.
    TdvFactsClass table{"Win32_OperatingSystem", {"BuildNumber", "Caption", "Version"}, {}, {}};
    TdvFactsObject& object = table.Add();
    table.At(object, "BuildNumber") = std::string("19045");
    table.At(object, "Caption") = aCaption;
    table.At(object, "Version") = std::string("10.0.19045");
    return table;
}

// One adapter feeds both canned classes, and Index links its adapter object to its configuration
// object.
struct TFakeAdapter {
    int64_t Index = 1;
    // A nullopt leaves the property unset, so queries read it as null.
    std::optional<int64_t> AdapterTypeId = 0;
    std::string Manufacturer;
    std::string Name;
    std::string ConnectionId;
    std::optional<int64_t> Status = 2;
    std::string Mac;
    // The configuration's own address (differs from Mac only when a test says so).
    std::optional<std::string> ConfigMac;
    std::vector<std::string> Addresses;
    std::vector<std::string> Subnets;
    std::vector<std::string> Gateways;
    std::vector<std::string> DnsServers;
};

// Null for an empty text or list, as the query service gives them.
inline TdvFactsValue FakeText(const std::string& aText) {
    return aText.empty() ? TdvFactsValue() : TdvFactsValue(aText);
}
inline TdvFactsValue FakeList(const std::vector<std::string>& aItems) {
    return aItems.empty() ? TdvFactsValue() : TdvFactsValue(aItems);
}

inline TdvFactsClass FakeAdapterClass(const std::vector<TFakeAdapter>& aAdapters) {
    TdvFactsClass table{"Win32_NetworkAdapter",
                        {"AdapterTypeId", "DeviceID", "Index", "MACAddress", "Manufacturer", "Name",
                         "NetConnectionID", "NetConnectionStatus"},
                        {"DeviceID"},
                        {}};
    for (const TFakeAdapter& adapter : aAdapters) {
        TdvFactsObject& object = table.Add();
        // An empty type or status is left unset. DeviceID, the class key, is the Index as text.
        if (adapter.AdapterTypeId)
            table.At(object, "AdapterTypeId") = *adapter.AdapterTypeId;
        table.At(object, "DeviceID") = std::to_string(adapter.Index);
        table.At(object, "Index") = adapter.Index;
        table.At(object, "MACAddress") = FakeText(adapter.Mac);
        table.At(object, "Manufacturer") = FakeText(adapter.Manufacturer);
        table.At(object, "Name") = FakeText(adapter.Name);
        table.At(object, "NetConnectionID") = FakeText(adapter.ConnectionId);
        if (adapter.Status)
            table.At(object, "NetConnectionStatus") = *adapter.Status;
    }
    return table;
}

inline TdvFactsClass FakeConfigurationClass(const std::vector<TFakeAdapter>& aAdapters) {
    TdvFactsClass table{"Win32_NetworkAdapterConfiguration",
                        {"DefaultIPGateway", "DNSServerSearchOrder", "Index", "IPAddress", "IPEnabled",
                         "IPSubnet", "MACAddress"},
                        {"Index"},
                        {}};
    for (const TFakeAdapter& adapter : aAdapters) {
        TdvFactsObject& object = table.Add();
        table.At(object, "DefaultIPGateway") = FakeList(adapter.Gateways);
        table.At(object, "DNSServerSearchOrder") = FakeList(adapter.DnsServers);
        table.At(object, "Index") = adapter.Index;
        table.At(object, "IPAddress") = FakeList(adapter.Addresses);
        // IPEnabled follows whether any address is given.
        table.At(object, "IPEnabled") = !adapter.Addresses.empty();
        table.At(object, "IPSubnet") = FakeList(adapter.Subnets);
        // ConfigMac wins when set, so a test can make the two classes disagree on the address.
        table.At(object, "MACAddress") = FakeText(adapter.ConfigMac.value_or(adapter.Mac));
    }
    return table;
}

// Both classes come from the same list, so every adapter has a configuration with the same Index.
inline void SetFakeAdapters(TFakeFactsValues& aValues, const std::vector<TFakeAdapter>& aAdapters) {
    aValues.SetClass(FakeAdapterClass(aAdapters));
    aValues.SetClass(FakeConfigurationClass(aAdapters));
}

// ---- The fake

class TFakeSystemFacts final : public TdvSystemFacts {
public:
    explicit TFakeSystemFacts(TFakeFactsValues aValues = {}) : FValues(std::move(aValues)) {}

    // Changes the values under the fake's lock.
    void Change(const std::function<void(TFakeFactsValues&)>& aChange) {
        // Because std::mutex is not recursive, aChange must not call the fake's own getters or it
        // deadlocks.
        std::lock_guard<std::mutex> guard(FLock);
        aChange(FValues);
    }
    // Runs inside every query, outside the fake's lock (to hold a query up, for example).
    void SetOnQuery(std::function<void(const std::string&)> aOnQuery) {
        std::lock_guard<std::mutex> guard(FLock);
        FOnQuery = std::move(aOnQuery);
    }
    std::vector<std::string> QueriesRun() const {
        std::lock_guard<std::mutex> guard(FLock);
        // Returns a copy, in the order queries arrived, that includes queries which later raised.
        return FQueries;
    }
    void ClearQueries() {
        std::lock_guard<std::mutex> guard(FLock);
        FQueries.clear();
    }
    // The most queries that ran at the same time.
    int MostQueriesAtOnce() const { return FMostAtOnce.load(); }

    // Each getter copies one field under the lock, so a concurrent Change never tears a value
    // being read.
    std::optional<std::string> ComputerName() const override { return Get(&TFakeFactsValues::ComputerName); }
    std::string ComputerDescription() const override { return Get(&TFakeFactsValues::Description); }
    TdvOSPlatform OSPlatform() const override { return Get(&TFakeFactsValues::Platform); }
    TdvOSVersion OSVersion() const override { return Get(&TFakeFactsValues::Version); }

    TdvQueryResult Query(const std::string& aNamespace, const std::string& aQuery) const override {
        std::function<void(const std::string&)> onQuery;
        // The snapshot lets the hook block and the evaluation run without the lock, so Change and
        // other queries can proceed in the meantime. Changes made during a query do not reach it.
        TFakeFactsValues values;
        {
            std::lock_guard<std::mutex> guard(FLock);
            FQueries.push_back(aQuery);
            onQuery = FOnQuery;
            values = FValues;
        }
        // Counts this query as running from here until the function leaves, even when it leaves by
        // an exception.
        struct TInFlight {
            const TFakeSystemFacts& Facts;
            explicit TInFlight(const TFakeSystemFacts& aFacts) : Facts(aFacts) {
                const int now = ++Facts.FAtOnce;
                int most = Facts.FMostAtOnce.load();
                // Raises the recorded peak to now if now is higher. A failed compare_exchange_weak
                // reloads most, so the loop ends once now is no longer above it. For example, with
                // a peak of 1 and two overlapping queries, the second sees now as 2 and stores 2.
                while (now > most && !Facts.FMostAtOnce.compare_exchange_weak(most, now)) {
                }
            }
            ~TInFlight() { --Facts.FAtOnce; }
        } inFlight(*this);
        // The hook runs before the namespace check, so a query in a wrong namespace is still
        // logged, counted and held up.
        if (onQuery)
            onQuery(aQuery);
        if (aNamespace != kdvQueryNamespace)
            throw EdvQueryError("invalid namespace");
        return dvRunFactsQuery(aQuery, [&values](const std::string& aClass) -> std::optional<TdvFactsClass> {
            std::string key = aClass;
            std::transform(key.begin(), key.end(), key.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            // A failing class raises inside the lookup, while an unknown class returns nothing for
            // the evaluator to report.
            if (values.FailingClasses.count(key))
                throw EdvQueryError("the service failed");
            const auto it = values.Classes.find(key);
            if (it == values.Classes.end())
                return std::nullopt;
            return it->second;
        });
    }

    bool HasSessionFunctions() const override { return Get(&TFakeFactsValues::SessionFunctions); }
    uint32_t ActiveConsoleSessionId() const override { return Get(&TFakeFactsValues::ConsoleSession); }
    // The session id is ignored, so every session reports the same user.
    std::optional<std::string> SessionUserName(uint32_t) const override {
        return Get(&TFakeFactsValues::SessionUser);
    }
    std::optional<std::string> ProcessUserName() const override {
        return Get(&TFakeFactsValues::ProcessUser);
    }
    std::optional<std::string> AccountFullName(const std::string& aUserName) const override {
        // Locks directly rather than through Get because it looks up a single map entry. An
        // unknown user gives nullopt.
        std::lock_guard<std::mutex> guard(FLock);
        const auto it = FValues.FullNames.find(aUserName);
        return it == FValues.FullNames.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    uint32_t ProcessSessionId() const override { return Get(&TFakeFactsValues::ProcessSession); }
    std::optional<TdvAccountName> ShellOwner(uint32_t) const override {
        return Get(&TFakeFactsValues::ShellOwner);
    }
    std::vector<std::string> CommandLine() const override { return Get(&TFakeFactsValues::CommandLine); }
    std::optional<bool> HasSystemBattery() const override { return Get(&TFakeFactsValues::Battery); }
    TdvHostAddress HostAddress() const override { return Get(&TFakeFactsValues::Host); }

private:
    // Takes a pointer to a TFakeFactsValues field and returns a copy made under the lock.
    template <class T>
    T Get(T TFakeFactsValues::*aField) const {
        std::lock_guard<std::mutex> guard(FLock);
        return FValues.*aField;
    }

    // These are mutable so the const overrides can lock, log queries and count. The atomics are
    // read and written without the lock.
    mutable std::mutex FLock;
    TFakeFactsValues FValues;
    std::function<void(const std::string&)> FOnQuery;
    mutable std::vector<std::string> FQueries;
    mutable std::atomic<int> FAtOnce{0};
    mutable std::atomic<int> FMostAtOnce{0};
};

// Puts a platform in force for its lifetime: the sandbox under aRoot with the given fake facts.
class TFakeFactsPlatform {
public:
    // FFacts is declared before FScope, so its nullptr initializer runs first and Make's write to
    // it survives. Reversing the two declarations would reset the pointer after Make had set it.
    TFakeFactsPlatform(const std::string& aRoot, TFakeFactsValues aValues = {})
        : FScope(Make(aRoot, std::move(aValues), FFacts)) {}

    // The platform owns the fake, so this reference is valid only while this object lives.
    TFakeSystemFacts& Facts() { return *FFacts; }

private:
    static std::unique_ptr<TdvPlatform> Make(const std::string& aRoot, TFakeFactsValues aValues,
                                             TFakeSystemFacts*& aFacts) {
        TdvPlatformParts parts;
        parts.Name = "fake-facts";
        parts.Folders = std::make_unique<TdvSandboxFolders>(aRoot);
        parts.FileVersions = std::make_unique<TdvNoFileVersions>();
        dvAddSandboxSystemParts(parts, aRoot, true);
        auto facts = std::make_unique<TFakeSystemFacts>(std::move(aValues));
        // The pointer is taken before ownership moves into the parts.
        aFacts = facts.get();
        parts.Facts = std::move(facts);
        return std::make_unique<TdvPlatform>(std::move(parts));
    }

    TFakeSystemFacts* FFacts = nullptr;
    TdvPlatformScope FScope;
};
