/*
 * Removes one installed application found by its uninstall entry, but only when the entry's
 * InstallLocation passes WhyNotRemovable: an absolute path strictly inside the sandbox root that
 * holds none of the folders SystemFolders lists. dvUninstallApp then removes the matching desktop
 * shortcuts, the folder and the uninstall entry, in that order, and writes one log line per step.
 * The first failing step ends the run with false, so a folder that could not be deleted keeps its
 * entry and can be found again by another call.
 */
#include "dvUninstallApp.h"

#include "Install/dvUtils.h"
#include "Platform/dvPlatform.h"
#include "Platform/dvPlatformFolders.h"
#include "Platform/dvPlatformInstalledPrograms.h"
#include "Platform/dvPlatformSandbox.h"
#include "Platform/dvPlatformShortcuts.h"
#include "Platform/dvPosixProcesses.h"
#include "Settings/dvSettings.h"
#include "dvStandIn.h"

#include <filesystem>

namespace {

// The first value with that name and text kind wins; a same-named value of another kind is
// skipped, and with none the empty result is later refused as "no full path".
std::string TextValue(const TdvEntryValues& aValues, const std::string& aName) {
    for (const TdvEntryValue& value : aValues)
        if (value.Name == aName && value.Kind == TdvEntryValueKind::evkText)
            return value.Text;
    return {};
}

// The system's own folders: the installed folder must not be one of them nor hold one.
std::vector<std::string> SystemFolders(const std::string& aRoot) {
    TdvFolders& folders = dvPlatform().Folders();
    // The sandbox root itself is in the list, so a folder holding the root is refused even when
    // other checks would pass.
    std::vector<std::string> system = {aRoot, folders.WindowsFolder(), folders.SystemFolder(),
                                       folders.TempPath(), GetDataRoot()};
    for (const TdvSpecialFolder folder :
         {TdvSpecialFolder::sfCommonAppData, TdvSpecialFolder::sfCommonDesktop,
          TdvSpecialFolder::sfUserDesktop, TdvSpecialFolder::sfProgramFiles})
        system.push_back(folders.SpecialFolder(folder));
    return system;
}

// Empty when the folder may go; else why not.
std::string WhyNotRemovable(const std::string& aFolder) {
    // Empty and relative paths are refused before any path is resolved.
    if (aFolder.empty() || !std::filesystem::path(aFolder).is_absolute())
        return "it is no full path";
    // The root is resolved the same way as the folder so the equality and containment tests below
    // compare like forms.
    const std::string root = dvResolvedPath(TdvSandboxFolders(dvSettings().SandboxRoot).Root());
    if (dvResolvedPath(aFolder) == root)
        return "it is the sandbox itself";
    if (!dvIsInsideFolder(aFolder, root))
        return "it is outside the sandbox " + root;
    const std::string folder = dvResolvedPath(aFolder);
    for (const std::string& system : SystemFolders(root)) {
        const std::string resolved = dvResolvedPath(system);
        // A system folder that resolves to empty is skipped. Example: folder "<root>/Apps" whose
        // resolved desktop folder is "<root>/Apps/Desktop" is refused, because deleting it would
        // take the desktop with it.
        if (!resolved.empty() && (resolved == folder || dvIsInsideFolder(resolved, folder)))
            return "it holds the system folder " + system;
    }
    return {};
}

// Looks for a shortcut named aName on the user and the all-users desktop; a missing one is skipped
// silently, one aimed outside aFolder stays, and a failed removal is only logged, never an error
// for the caller.
void RemoveShortcuts(const std::string& aName, const std::string& aFolder, const TdvStandInLog& aLog) {
    TdvShortcuts& shortcuts = dvPlatform().Shortcuts();
    for (const TdvDesktop desktop : {TdvDesktop::dtUser, TdvDesktop::dtAllUsers}) {
        const auto shortcut = shortcuts.Read(desktop, aName);
        if (!shortcut)
            continue;
        const std::string path = shortcuts.PathOf(desktop, aName);
        if (!dvIsInsideFolder(shortcut->Target, aFolder))
            aLog.Write("shortcut " + path + " left: it points to " + shortcut->Target);
        else if (shortcuts.Remove(desktop, aName))
            aLog.Write("shortcut " + path + " removed");
        else
            aLog.Write("shortcut " + path + " could not be removed");
    }
}

} // namespace

bool dvUninstallApp(const std::string& aName, const TdvStandInLog& aLog) {
    TdvInstalledPrograms& programs = dvPlatform().InstalledPrograms();
    const auto entry = programs.Read(aName);
    if (!entry) {
        aLog.Write("no uninstall entry \"" + aName + "\"");
        return false;
    }
    const std::string folder = TextValue(*entry, "InstallLocation");
    if (const std::string why = WhyNotRemovable(folder); !why.empty()) {
        aLog.Write("\"" + aName + "\" not removed: its folder \"" + folder + "\" is refused, " + why);
        return false;
    }
    aLog.Write("removing \"" + aName + "\" from " + folder);
    // Shortcuts go before the folder, and their failures do not stop the uninstall.
    RemoveShortcuts(aName, dvResolvedPath(folder), aLog);
    // The folder is deleted before the entry, so a failed delete leaves the entry that points to
    // it.
    if (!DeleteFolder(folder)) {
        aLog.Write("folder " + folder + " could not be removed; the uninstall entry stays");
        return false;
    }
    aLog.Write("folder " + folder + " removed");
    if (!programs.Remove(aName)) {
        aLog.Write("uninstall entry \"" + aName + "\" could not be removed");
        return false;
    }
    aLog.Write("uninstall entry \"" + aName + "\" removed");
    return true;
}
