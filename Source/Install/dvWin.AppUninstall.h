#pragma once
// The uninstall entry of an installed application in the system's list of installed programs, and
// a desktop shortcut to an installed program. Both go through dvPlatform() and never raise.

#include <string>

// Creates or updates the entry aKeyName with, in this order: DisplayIcon (aExePath), DisplayName
// (aDisplayName, or aKeyName when empty), DisplayVersion (FileVersionShort of the program),
// InstallLocation (the program's folder, ending with the separator), NoModify 1, NoRepair 1,
// UninstallString (aUninstallCommand as given) and Publisher "Dravelo". Other values of the entry
// stay. Failures are dropped.
void RegisterUninstall(const std::string& aKeyName, const std::string& aExePath,
                       const std::string& aDisplayName, const std::string& aUninstallCommand);

// Puts the shortcut aName on the user's desktop (or every user's, with aAllUsers) to aTargetFile,
// starting in the target's folder (ending with the separator), described by aDescription. True only
// when a new shortcut was written: an existing one of that name is left as it is and gives false.
bool CreateDesktopShortcut(const std::string& aName, const std::string& aTargetFile,
                           const std::string& aDescription, bool aAllUsers);
