/*
 * Answers folder queries for a Linux machine and assembles the native platform. TdvPosixFolders
 * reads variables through a replaceable environment function, falls back to the password database
 * for the home folder and to the XDG user-dirs file for the desktop, and gives fixed answers for
 * machine-wide folders. dvCreateNativePlatform pairs these folders with the real facts and
 * unconfined real processes, and keeps services, installed programs and shortcuts in the sandbox.
 */
#include "dvPlatformPosix.h"

#include "dvPlatform.h"
#include "dvPlatformFileVersion.h"
#include "dvPlatformInstalledPrograms.h"
#include "dvPlatformProcesses.h"
#include "dvPlatformSandbox.h"
#include "dvPlatformServices.h"
#include "dvPlatformShortcuts.h"
#include "dvProcessFacts.h"
#include "dvSystemFacts.h"

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <unistd.h>

namespace {

std::optional<std::string> ProcessVariable(const std::string& aName) {
    const char* value = std::getenv(aName.c_str());
    if (!value)
        return std::nullopt;
    return std::string(value);
}

std::string WithoutTrailingSlashes(std::string aPath) {
    // A lone "/" is kept so the root stays a path: "/home/u//" becomes "/home/u", while "/" stays
    // "/".
    while (aPath.size() > 1 && aPath.back() == '/')
        aPath.pop_back();
    return aPath;
}

} // namespace

// An empty function from the caller is replaced by one that reads the process's environment.
TdvPosixFolders::TdvPosixFolders(TdvEnvironment aEnvironment)
    : FEnvironment(aEnvironment ? std::move(aEnvironment) : TdvEnvironment(ProcessVariable)) {}

std::string TdvPosixFolders::Variable(const std::string& aName) const {
    // An unset variable gives an empty text, so a variable set to empty counts as unset everywhere
    // below.
    return FEnvironment(aName).value_or(std::string());
}

std::string TdvPosixFolders::HomeFolder() const {
    const std::string home = Variable("HOME");
    if (!home.empty())
        return WithoutTrailingSlashes(home);
    // With HOME unset or empty, the password entry of the real user id gives the home folder; the
    // answer is empty when there is none.
    const passwd* entry = getpwuid(getuid());
    return entry && entry->pw_dir ? WithoutTrailingSlashes(entry->pw_dir) : std::string();
}

// The line XDG_DESKTOP_DIR="$HOME/Desktop" of the user's user-dirs.dirs; empty when absent.
std::string TdvPosixFolders::DesktopOfUserDirs() const {
    std::string configHome = Variable("XDG_CONFIG_HOME");
    if (configHome.empty())
        configHome = HomeFolder() + "/.config";
    std::ifstream file(configHome + "/user-dirs.dirs");
    const std::string key = "XDG_DESKTOP_DIR=";
    std::string line;
    while (std::getline(file, line)) {
        // Only lines that start exactly with the key count, and the first such line decides even
        // when its value is then rejected.
        if (line.rfind(key, 0) != 0)
            continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // With home /home/u, "$HOME/Desktop" becomes "/home/u/Desktop"; substr(5) drops the five
        // characters of "$HOME".
        if (value.rfind("$HOME", 0) == 0)
            value = HomeFolder() + value.substr(5);
        // Relative paths are not allowed there; such a line is ignored.
        return value.empty() || value.front() != '/' ? std::string() : WithoutTrailingSlashes(value);
    }
    return {};
}

std::string TdvPosixFolders::UserDesktop() const {
    const std::string variable = Variable("XDG_DESKTOP_DIR");
    // A relative XDG_DESKTOP_DIR is ignored, just as relative lines in user-dirs.dirs are.
    if (!variable.empty() && variable.front() == '/')
        return WithoutTrailingSlashes(variable);
    const std::string configured = DesktopOfUserDirs();
    if (!configured.empty())
        return configured;
    const std::string home = HomeFolder();
    // With no home folder the answer is empty rather than "/Desktop".
    return home.empty() ? std::string() : home + "/Desktop";
}

std::string TdvPosixFolders::SpecialFolder(TdvSpecialFolder aFolder) const {
    switch (aFolder) {
    case TdvSpecialFolder::sfCommonAppData:
        return "/var/lib";
    case TdvSpecialFolder::sfCommonDesktop:
        return "/usr/local/share/applications";
    case TdvSpecialFolder::sfUserDesktop:
        return UserDesktop();
    case TdvSpecialFolder::sfProgramFiles:
        return "/opt";
    }
    return {};
}

std::string TdvPosixFolders::WindowsFolder() const {
    return "/";
}

std::string TdvPosixFolders::SystemFolder() const {
    return "/etc";
}

std::string TdvPosixFolders::TempPath() const {
    const std::string variable = Variable("TMPDIR");
    // An unset or relative TMPDIR falls back to "/tmp".
    return !variable.empty() && variable.front() == '/' ? WithoutTrailingSlashes(variable) : "/tmp";
}

std::string TdvPosixFolders::CurrentDirectory() const {
    return dvCurrentDirectory();
}

std::string TdvPosixFolders::ProgramFilePath() const {
    return dvProgramFilePath();
}

std::unique_ptr<TdvPlatform> dvCreateNativePlatform(const std::string& aSandboxRoot) {
    TdvPlatformParts parts;
    parts.Name = "posix";
    parts.Folders = std::make_unique<TdvPosixFolders>();
    parts.FileVersions = std::make_unique<TdvNoFileVersions>();
    // Processes are the machine's own; what the installation registers stays in the sandbox.
    dvAddSandboxSystemParts(parts, aSandboxRoot, false);
    parts.Facts = dvCreateNativeFacts();
    return std::make_unique<TdvPlatform>(std::move(parts));
}
