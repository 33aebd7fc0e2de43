/*
 * Writes a program's entry into the platform's list of installed programs and puts a desktop
 * shortcut to a program, both through dvPlatform(). Both exported functions catch every exception:
 * registering then gives nothing back, and the shortcut gives false.
 */
#include "dvWin.AppUninstall.h"

#include "Platform/dvPlatform.h"
#include "Platform/dvPlatformInstalledPrograms.h"
#include "Platform/dvPlatformShortcuts.h"
#include "dvUtils.h"

namespace {

// The text up to and including the last separator.
std::string FolderWithSeparator(const std::string& aPath) {
    // Both separators count, so "C:\App\app.exe" and "C:/App/app.exe" give "C:\App\" and
    // "C:/App/"; a bare file name gives empty.
    const size_t separator = aPath.find_last_of("/\\");
    return separator == std::string::npos ? std::string() : aPath.substr(0, separator + 1);
}

} // namespace

void RegisterUninstall(const std::string& aKeyName, const std::string& aExePath,
                       const std::string& aDisplayName, const std::string& aUninstallCommand) {
    // The version and the folder are derived from aExePath on each call rather than passed in by
    // the caller.
    try {
        const TdvEntryValues values = {
            TdvEntryValue::OfText("DisplayIcon", aExePath),
            TdvEntryValue::OfText("DisplayName", aDisplayName.empty() ? aKeyName : aDisplayName),
            TdvEntryValue::OfText("DisplayVersion", FileVersionShort(aExePath)),
            TdvEntryValue::OfText("InstallLocation", FolderWithSeparator(aExePath)),
            TdvEntryValue::OfInteger("NoModify", 1),
            TdvEntryValue::OfInteger("NoRepair", 1),
            TdvEntryValue::OfText("UninstallString", aUninstallCommand),
            TdvEntryValue::OfText("Publisher", "Dravelo"),
        };
        dvPlatform().InstalledPrograms().WriteValues(aKeyName, values);
    } catch (...) {
        // Nothing to report: the caller goes on without the entry.
    }
}

bool CreateDesktopShortcut(const std::string& aName, const std::string& aTargetFile,
                           const std::string& aDescription, bool aAllUsers) {
    try {
        // The shortcut starts in the target's own folder, with its trailing separator.
        const TdvShortcut shortcut{aTargetFile, FolderWithSeparator(aTargetFile), aDescription};
        return dvPlatform().Shortcuts().Create(aAllUsers ? TdvDesktop::dtAllUsers : TdvDesktop::dtUser, aName,
                                               shortcut);
    } catch (...) {
        return false;
    }
}
