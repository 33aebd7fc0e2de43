// The stand-in uninstaller: "/Console" and an application name remove that application's
// uninstall entry, its desktop shortcut and its installed files.
#include "dvStandIn.h"
#include "dvUninstallApp.h"

#include <iostream>

int main(int argc, char** argv) {
    dvBlockCloseSignals();
    const TdvStandInSwitches switches = dvParseStandIn(argc, argv, "Dravelo uninstaller (stand-in)");
    if (!switches.Console) {
        std::cerr << "usage: Uninstall.exe /Console \"application name\"\n";
        return 2;
    }
    const TdvStandInLog log(!switches.Silent);
    return dvUninstallApp(*switches.Console, log) ? 0 : 1;
}
