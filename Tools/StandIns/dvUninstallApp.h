#pragma once
// Removing an installed application: its desktop shortcuts (those pointing into its folder), its
// installed files (the folder of its entry's InstallLocation), then its uninstall entry.

#include <string>

class TdvStandInLog;

// Only a folder inside the sandbox root that holds none of the system's own folders is removed;
// anything else is refused with a log line and nothing changes. True when everything went.
bool dvUninstallApp(const std::string& aName, const TdvStandInLog& aLog);
