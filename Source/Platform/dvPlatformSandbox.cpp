/*
 * Maps a machine's folders onto subfolders of one root and fits the sandbox's system lists to a
 * platform. TdvSandboxFolders fixes an absolute, normalised root at construction and creates each
 * subfolder on request. dvAddSandboxSystemParts uses that same root for services, installed
 * programs, shortcuts and, when none is set, processes. dvCreateSandboxPlatform combines the two
 * with confinement on.
 */
#include "dvPlatformSandbox.h"

#include "dvPlatform.h"
#include "dvPlatformFileVersion.h"
#include "dvPlatformInstalledPrograms.h"
#include "dvPlatformPath.h"
#include "dvPlatformProcesses.h"
#include "dvPlatformServices.h"
#include "dvPlatformShortcuts.h"
#include "dvPosixProcesses.h"
#include "dvProcessFacts.h"
#include "dvSandboxPrograms.h"
#include "dvSandboxServices.h"
#include "dvSystemFacts.h"

#include <system_error>

namespace fs = std::filesystem;

TdvSandboxFolders::TdvSandboxFolders(const std::string& aRoot) {
    std::error_code error;
    fs::path root = fs::absolute(dvToPath(aRoot), error).lexically_normal();
    // lexically_normal keeps a trailing separator, as in "/tmp/box/x/.." giving "/tmp/box/"; its
    // file name is then empty, so the parent "/tmp/box" is taken, while the file system root "/"
    // is kept as it is.
    if (!root.has_filename() && root.has_parent_path() && root != root.root_path())
        root = root.parent_path();
    FRoot = dvPathText(root);
}

std::string TdvSandboxFolders::Existing(const std::string& aRelative) const {
    const fs::path folder = dvToPath(FRoot) / dvToPath(aRelative);
    std::error_code error;
    // A creation error is not reported and the path is given either way; a folder that already
    // exists is no error.
    fs::create_directories(folder, error);
    return dvPathText(folder);
}

std::string TdvSandboxFolders::SpecialFolder(TdvSpecialFolder aFolder) const {
    switch (aFolder) {
    case TdvSpecialFolder::sfCommonAppData:
        return Existing("ProgramData");
    case TdvSpecialFolder::sfCommonDesktop:
        return Existing("Users/Public/Desktop");
    case TdvSpecialFolder::sfUserDesktop:
        return Existing("Desktop");
    case TdvSpecialFolder::sfProgramFiles:
        return Existing("Program Files");
    }
    return {};
}

std::string TdvSandboxFolders::WindowsFolder() const {
    return Existing("Windows");
}

std::string TdvSandboxFolders::SystemFolder() const {
    return Existing("Windows/System32");
}

std::string TdvSandboxFolders::TempPath() const {
    return Existing("Temp");
}

std::string TdvSandboxFolders::CurrentDirectory() const {
    return dvCurrentDirectory();
}

std::string TdvSandboxFolders::ProgramFilePath() const {
    return dvProgramFilePath();
}

void dvAddSandboxSystemParts(TdvPlatformParts& aParts, const std::string& aRoot, bool aConfined) {
    // The root goes through the same normalisation as the folders use, so every part and the
    // started programs' environment name the same spelling of it.
    const std::string root = TdvSandboxFolders(aRoot).Root();
    const TdvEnvironmentOverrides environment = {{"DRAVELO_PLATFORM", aParts.Name},
                                                 {"DRAVELO_SANDBOX_ROOT", root}};
    // An empty scope leaves services and processes unconfined; the root confines them to programs
    // inside the sandbox.
    const std::string scope = aConfined ? root : std::string();
    aParts.Services = std::make_unique<TdvSandboxServiceManager>(root + "/Services", scope, environment);
    aParts.InstalledPrograms = std::make_unique<TdvSandboxInstalledPrograms>(root + "/Uninstall");
    aParts.Shortcuts = std::make_unique<TdvSandboxShortcuts>(root);
    // A platform that brought its own Processes keeps it.
    if (!aParts.Processes)
        aParts.Processes = std::make_unique<TdvPosixProcesses>(scope, environment);
}

std::unique_ptr<TdvPlatform> dvCreateSandboxPlatform(const std::string& aRoot) {
    TdvPlatformParts parts;
    parts.Name = "sandbox";
    parts.Folders = std::make_unique<TdvSandboxFolders>(aRoot);
    parts.FileVersions = std::make_unique<TdvNoFileVersions>();
    dvAddSandboxSystemParts(parts, aRoot, true);
    parts.Facts = dvCreateNativeFacts();
    return std::make_unique<TdvPlatform>(std::move(parts));
}
