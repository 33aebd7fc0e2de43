#pragma once
// The platform layer: everything the installation needs of the operating system, one interface per
// concern, chosen once at start-up and reached through dvPlatform().

#include "Settings/dvSettings.h"

#include <memory>
#include <string>

class TdvFolders;
class TdvFileVersions;

// The interface objects of one platform. Further concerns join as a field each, with its accessor
// on TdvPlatform: the service manager, processes (run, run and wait, end the processes of a
// file), the installed-programs list, shortcuts, system facts and hardware queries.
struct TdvPlatformParts {
    std::string Name;
    std::unique_ptr<TdvFolders> Folders;
    std::unique_ptr<TdvFileVersions> FileVersions;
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

private:
    TdvPlatformParts FParts;
};

// The platform the settings ask for: the sandbox under SandboxRoot, or this machine's own.
std::unique_ptr<TdvPlatform> dvCreatePlatform(const TdvSettings& aSettings);
std::unique_ptr<TdvPlatform> dvCreateSandboxPlatform(const std::string& aRoot);
// The real system the program runs on (POSIX here).
std::unique_ptr<TdvPlatform> dvCreateNativePlatform();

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
