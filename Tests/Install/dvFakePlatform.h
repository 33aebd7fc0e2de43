/*
 * Builds a test platform from plain value structs and fakes that read and write those structs by
 * reference. A test can therefore change a value after construction, and the next call sees the
 * change; counters in the structs record what the code under test asked for. TFakePlatform owns
 * all the values, assembles a TdvPlatform from the fakes, the sandbox parts and the native facts,
 * and keeps it in force through a TdvPlatformScope. Its members are declared so that the sandbox
 * and every value struct are built before the scope and destroyed after it. This keeps the
 * references held by the fakes valid for as long as the platform is in force.
 */
#pragma once
// A platform whose folders, file versions, services and processes a test sets by hand; its
// installed-programs list and shortcuts are the sandbox's, in a temporary folder of its own.

#include "Platform/dvPlatform.h"
#include "Platform/dvPlatformFileVersion.h"
#include "Platform/dvPlatformFolders.h"
#include "Platform/dvPlatformInstalledPrograms.h"
#include "Platform/dvPlatformProcesses.h"
#include "Platform/dvPlatformSandbox.h"
#include "Platform/dvPlatformServices.h"
#include "Platform/dvPlatformShortcuts.h"
#include "Platform/dvSystemFacts.h"

#include "dvTempFolder.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Any special folder missing from the map reads as an empty string. A test erases an entry to act
// out a system that lacks that folder.
struct TFakeFolderValues {
    std::map<TdvSpecialFolder, std::string> Special;
    std::string Windows;
    std::string System;
    std::string Temp;
    std::string Current;
    std::string ProgramFile;
};

class TFakeFolders final : public TdvFolders {
public:
    // Holds a reference, not a copy, so the values must outlive the fake. TFakePlatform guarantees
    // this through its member order.
    explicit TFakeFolders(const TFakeFolderValues& aValues) : FValues(aValues) {}

    std::string SpecialFolder(TdvSpecialFolder aFolder) const override {
        const auto it = FValues.Special.find(aFolder);
        return it == FValues.Special.end() ? std::string() : it->second;
    }
    std::string WindowsFolder() const override { return FValues.Windows; }
    std::string SystemFolder() const override { return FValues.System; }
    std::string TempPath() const override { return FValues.Temp; }
    std::string CurrentDirectory() const override { return FValues.Current; }
    std::string ProgramFilePath() const override { return FValues.ProgramFile; }

private:
    const TFakeFolderValues& FValues;
};

// Looks versions up by the exact file name given, with no path or case folding; a name that is not
// in the map gives nullopt.
class TFakeFileVersions final : public TdvFileVersions {
public:
    explicit TFakeFileVersions(const std::map<std::string, TdvFileVersion>& aVersions)
        : FVersions(aVersions) {}

    std::optional<TdvFileVersion> VersionOf(const std::string& aFileName) const override {
        const auto it = FVersions.find(aFileName);
        return it == FVersions.end() ? std::nullopt : std::optional<TdvFileVersion>(it->second);
    }

private:
    const std::map<std::string, TdvFileVersion>& FVersions;
};

// Services as a test scripts them: the configs of those that exist, and the status each query
// gives in turn (an empty one is a failed query; the last one stays).
struct TFakeServiceValues {
    // Exists, Config, Names, Create and Delete all read or write this one map, so a created
    // service is visible to the next query.
    std::map<std::string, TdvServiceConfig> Configs;
    std::vector<std::optional<TdvServiceStatus>> Statuses;
    TdvServiceResult StartResult = TdvServiceResult::svrOk;
    TdvServiceResult StopResult = TdvServiceResult::svrOk;
    // When set, every Status call throws before any other check, even for an unknown service.
    bool StatusThrows = false;
    // Counts only the queries answered from Statuses. A query for an unknown service, or one made
    // while the list is empty, leaves it unchanged.
    size_t StatusQueries = 0;
    // Starts and Stops count every call, whatever the name or the scripted result.
    int Starts = 0;
    int Stops = 0;
};

class TFakeServiceManager final : public TdvServiceManager {
public:
    explicit TFakeServiceManager(TFakeServiceValues& aValues) : FValues(aValues) {}

    bool Exists(const std::string& aName) override { return FValues.Configs.count(aName) > 0; }
    std::optional<TdvServiceConfig> Config(const std::string& aName) override {
        const auto it = FValues.Configs.find(aName);
        return it == FValues.Configs.end() ? std::nullopt : std::optional<TdvServiceConfig>(it->second);
    }
    std::optional<TdvServiceStatus> Status(const std::string& aName) override {
        if (FValues.StatusThrows)
            throw std::runtime_error("status query failed");
        // An unknown name or an empty script gives nullopt without using up a scripted status.
        if (!Exists(aName) || FValues.Statuses.empty())
            return std::nullopt;
        // The post-increment moves through the list, and std::min pins the index at the last
        // entry. With three statuses, queries 0, 1 and 2 give each in turn, and query 3 and every
        // later one give the third.
        const size_t at = std::min(FValues.StatusQueries++, FValues.Statuses.size() - 1);
        return FValues.Statuses[at];
    }
    std::vector<std::string> Names() override {
        std::vector<std::string> names;
        // The map is ordered, so names come back sorted.
        for (const auto& [name, config] : FValues.Configs)
            names.push_back(name);
        return names;
    }
    // Creating a name that already exists replaces its config and still reports success.
    TdvServiceResult Create(const TdvServiceConfig& aConfig) override {
        FValues.Configs[aConfig.Name] = aConfig;
        return TdvServiceResult::svrOk;
    }
    TdvServiceResult Delete(const std::string& aName) override {
        // erase returns 1 or 0, which picks success or svrNoSuchService.
        return FValues.Configs.erase(aName) ? TdvServiceResult::svrOk : TdvServiceResult::svrNoSuchService;
    }
    // Start and Stop ignore the name, so calls for services that do not exist are counted and
    // answered too.
    TdvServiceResult Start(const std::string&) override {
        ++FValues.Starts;
        return FValues.StartResult;
    }
    TdvServiceResult Stop(const std::string&) override {
        ++FValues.Stops;
        return FValues.StopResult;
    }
    // Accepts every report and keeps nothing, so tests cannot inspect reported statuses.
    TdvServiceResult ReportStatus(const std::string&, const TdvServiceStatus&) override {
        return TdvServiceResult::svrOk;
    }

private:
    TFakeServiceValues& FValues;
};

// Processes as a test lists them; what is started and ended is recorded.
struct TFakeProcessValues {
    // One record per start request; Kept tells StartAndKeep calls apart from plain Start calls.
    struct TStarted {
        std::string File;
        std::vector<std::string> Args;
        std::string Folder;
        bool Kept;
    };
    // List returns a copy of Running; Terminate both records the process and removes it from
    // Running.
    std::vector<TdvProcessEntry> Running;
    std::vector<TdvProcessEntry> Terminated;
    std::vector<TStarted> Started;
    // A false value makes Start return false and StartAndKeep return nullptr. Both still record
    // the attempt in Started.
    bool StartSucceeds = true;
    // How many checks a kept process needs before it tells it has ended.
    int ChecksUntilEnded = 0;
    // Counts HasEnded calls from every kept child together, because the counter lives in the
    // shared values.
    int Checks = 0;
};

class TFakeProcesses final : public TdvProcesses {
public:
    explicit TFakeProcesses(TFakeProcessValues& aValues) : FValues(aValues) {}

    bool Start(const std::string& aFile, const std::vector<std::string>& aArgs,
               const std::string& aFolder) override {
        FValues.Started.push_back({aFile, aArgs, aFolder, false});
        return FValues.StartSucceeds;
    }
    std::unique_ptr<TdvChildProcess> StartAndKeep(const std::string& aFile,
                                                  const std::vector<std::string>& aArgs,
                                                  const std::string& aFolder) override {
        FValues.Started.push_back({aFile, aArgs, aFolder, true});
        if (!FValues.StartSucceeds)
            return nullptr;
        // Each child refers to the same values, so Checks and ChecksUntilEnded are shared by all
        // children.
        return std::make_unique<TChild>(FValues);
    }
    std::vector<TdvProcessEntry> List() override { return FValues.Running; }
    // Removes every running entry with the same process id and always returns true, even when no
    // such process was listed.
    bool Terminate(const TdvProcessEntry& aProcess) override {
        FValues.Terminated.push_back(aProcess);
        std::erase_if(FValues.Running,
                      [&](const TdvProcessEntry& p) { return p.ProcessId == aProcess.ProcessId; });
        return true;
    }

private:
    class TChild final : public TdvChildProcess {
    public:
        explicit TChild(TFakeProcessValues& aValues) : FValues(aValues) {}
        // Every kept child reports the same fixed id.
        int ProcessId() const override { return 4242; }
        // With ChecksUntilEnded 2, the first two checks give false (1 > 2 and 2 > 2 fail) and the
        // third gives true. With 0, the first check already reports the end.
        bool HasEnded() override { return ++FValues.Checks > FValues.ChecksUntilEnded; }

    private:
        TFakeProcessValues& FValues;
    };

    TFakeProcessValues& FValues;
};

// Puts a fake platform in force for its lifetime; the values may be changed while it lives.
class TFakePlatform {
public:
    // The platform is built in the initializer of FScope. Since FScope is declared last, the
    // sandbox and all value members already exist when Make takes references to them.
    TFakePlatform() : FScope(Make(FFolders, FVersions, FServices, FProcesses, FSandbox.Text())) {}

    TFakeFolderValues& Folders() { return FFolders; }
    std::map<std::string, TdvFileVersion>& Versions() { return FVersions; }
    TFakeServiceValues& Services() { return FServices; }
    TFakeProcessValues& Processes() { return FProcesses; }
    // The root of the sandbox that holds the installed-programs list and the shortcuts.
    const TdvTempFolder& Sandbox() const { return FSandbox; }

private:
    // Services is assigned after dvAddSandboxSystemParts, so the fake service manager is the one
    // in force whatever that call fills in. System facts come from the real machine.
    static std::unique_ptr<TdvPlatform> Make(const TFakeFolderValues& aFolders,
                                             const std::map<std::string, TdvFileVersion>& aVersions,
                                             TFakeServiceValues& aServices, TFakeProcessValues& aProcesses,
                                             const std::string& aSandbox) {
        TdvPlatformParts parts;
        parts.Name = "fake";
        parts.Folders = std::make_unique<TFakeFolders>(aFolders);
        parts.FileVersions = std::make_unique<TFakeFileVersions>(aVersions);
        parts.Processes = std::make_unique<TFakeProcesses>(aProcesses);
        dvAddSandboxSystemParts(parts, aSandbox, true);
        parts.Services = std::make_unique<TFakeServiceManager>(aServices);
        parts.Facts = dvCreateNativeFacts();
        return std::make_unique<TdvPlatform>(std::move(parts));
    }

    // Declared first, so the sandbox folder exists before FSandbox.Text() is read for Make and is
    // removed only after the scope has gone.
    TdvTempFolder FSandbox;
    TFakeFolderValues FFolders;
    std::map<std::string, TdvFileVersion> FVersions;
    TFakeServiceValues FServices;
    TFakeProcessValues FProcesses;
    // Declared last, so it is destroyed first, and the platform leaves force while the values it
    // refers to still exist.
    TdvPlatformScope FScope;
};
