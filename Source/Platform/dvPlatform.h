#pragma once
// The platform layer: everything the installation needs of the operating system, one interface per
// concern, chosen once at start-up and reached through dvPlatform().

#include "Settings/dvSettings.h"

#include <memory>
#include <string>

class TdvFolders;
class TdvFileVersions;
class TdvServiceManager;
class TdvProcesses;
class TdvInstalledPrograms;
class TdvShortcuts;
class TdvSystemFacts;

// The interface objects of one platform. Further concerns join as a field each, with its accessor
// on TdvPlatform.
struct TdvPlatformParts {
    std::string Name;
    std::unique_ptr<TdvFolders> Folders;
    std::unique_ptr<TdvFileVersions> FileVersions;
    std::unique_ptr<TdvServiceManager> Services;
    // Run, run and wait, end the processes of a file.
    std::unique_ptr<TdvProcesses> Processes;
    // Uninstall entries.
    std::unique_ptr<TdvInstalledPrograms> InstalledPrograms;
    std::unique_ptr<TdvShortcuts> Shortcuts;
    // Computer, system, session and hardware facts, and the management queries (read-only).
    std::unique_ptr<TdvSystemFacts> Facts;
};

class TdvPlatform {
public:
    // Every part must be given; a missing one raises std::invalid_argument.
    explicit TdvPlatform(TdvPlatformParts aParts);
    ~TdvPlatform();
    TdvPlatform(const TdvPlatform&) = delete;
    TdvPlatform& operator=(const TdvPlatform&) = delete;

    // "sandbox", "posix", or a test's own name.
    const std::string& Name() const { return FParts.Name; }
    TdvFolders& Folders() const { return *FParts.Folders; }
    TdvFileVersions& FileVersions() const { return *FParts.FileVersions; }
    TdvServiceManager& Services() const { return *FParts.Services; }
    TdvProcesses& Processes() const { return *FParts.Processes; }
    TdvInstalledPrograms& InstalledPrograms() const { return *FParts.InstalledPrograms; }
    TdvShortcuts& Shortcuts() const { return *FParts.Shortcuts; }
    TdvSystemFacts& Facts() const { return *FParts.Facts; }

private:
    TdvPlatformParts FParts;
};

// The platform the settings ask for: the sandbox under SandboxRoot, or this machine's own.
std::unique_ptr<TdvPlatform> dvCreatePlatform(const TdvSettings& aSettings);
std::unique_ptr<TdvPlatform> dvCreateSandboxPlatform(const std::string& aRoot);
// The real system the program runs on (POSIX here): its facts and processes are the real ones; the
// system lists it changes (services, installed programs, shortcuts) stay in the sandbox at
// aSandboxRoot. The first form takes the root from dvSettings().
std::unique_ptr<TdvPlatform> dvCreateNativePlatform();
std::unique_ptr<TdvPlatform> dvCreateNativePlatform(const std::string& aSandboxRoot);

// The platform in force. Made from dvSettings() on first use when none was set.
TdvPlatform& dvPlatform();
// Puts a platform in force and returns the one before (may be empty). Called at start-up before
// any thread starts, and by tests; the platform must not change while others use it.
std::unique_ptr<TdvPlatform> dvSetPlatform(std::unique_ptr<TdvPlatform> aPlatform);

// Puts a platform in force for its lifetime, then restores the one before.
class TdvPlatformScope {
public:
    explicit TdvPlatformScope(std::unique_ptr<TdvPlatform> aPlatform);
    ~TdvPlatformScope();
    TdvPlatformScope(const TdvPlatformScope&) = delete;
    TdvPlatformScope& operator=(const TdvPlatformScope&) = delete;

private:
    std::unique_ptr<TdvPlatform> FPrevious;
};
