/*
 * Holds the one platform in force behind a mutex-guarded static pointer. dvPlatform builds it from
 * dvSettings() on first use. dvSetPlatform swaps in another platform and hands back the old one.
 * TdvPlatformScope uses that swap to install a platform for its lifetime and then put the previous
 * one back.
 */
#include "dvPlatform.h"

#include "dvPlatformFileVersion.h"
#include "dvPlatformFolders.h"
#include "dvPlatformInstalledPrograms.h"
#include "dvPlatformProcesses.h"
#include "dvPlatformServices.h"
#include "dvPlatformShortcuts.h"
#include "dvSystemFacts.h"

#include <mutex>
#include <stdexcept>

namespace {

std::mutex& PlatformLock() {
    static std::mutex lock;
    return lock;
}

std::unique_ptr<TdvPlatform>& CurrentPlatform() {
    static std::unique_ptr<TdvPlatform> platform;
    return platform;
}

} // namespace

TdvPlatform::TdvPlatform(TdvPlatformParts aParts) : FParts(std::move(aParts)) {
    if (!FParts.Folders || !FParts.FileVersions || !FParts.Services || !FParts.Processes ||
        !FParts.InstalledPrograms || !FParts.Shortcuts || !FParts.Facts)
        throw std::invalid_argument("platform " + FParts.Name + " lacks a part");
}

TdvPlatform::~TdvPlatform() = default;

std::unique_ptr<TdvPlatform> dvCreatePlatform(const TdvSettings& aSettings) {
    // Only pkPosix selects the native platform; every other kind gets the sandbox.
    if (aSettings.Platform == TdvPlatformKind::pkPosix)
        return dvCreateNativePlatform(aSettings.SandboxRoot);
    return dvCreateSandboxPlatform(aSettings.SandboxRoot);
}

std::unique_ptr<TdvPlatform> dvCreateNativePlatform() {
    return dvCreateNativePlatform(dvSettings().SandboxRoot);
}

TdvPlatform& dvPlatform() {
    std::lock_guard<std::mutex> guard(PlatformLock());
    auto& platform = CurrentPlatform();
    if (!platform)
        platform = dvCreatePlatform(dvSettings());
    return *platform;
}

std::unique_ptr<TdvPlatform> dvSetPlatform(std::unique_ptr<TdvPlatform> aPlatform) {
    std::lock_guard<std::mutex> guard(PlatformLock());
    // After the swap aPlatform owns the old platform, so a reference taken earlier from
    // dvPlatform() stays valid only while the caller keeps what is returned.
    std::swap(CurrentPlatform(), aPlatform);
    return aPlatform;
}

TdvPlatformScope::TdvPlatformScope(std::unique_ptr<TdvPlatform> aPlatform)
    : FPrevious(dvSetPlatform(std::move(aPlatform))) {}

TdvPlatformScope::~TdvPlatformScope() {
    dvSetPlatform(std::move(FPrevious));
}
