// The stand-in Dravelo update service: the service DraveloUpdateSvc.
#include "dvStandIn.h"

#include <iostream>

// Handles the same switches as the server program, with a fixed service name and a prepare step
// that always succeeds, so the service runs until a close signal arrives.
int main(int argc, char** argv) {
    dvBlockCloseSignals();
    const TdvStandInSwitches switches = dvParseStandIn(argc, argv, "Dravelo update service (stand-in)");
    // Echo only for a console run that is not silent.
    const TdvStandInLog log(!switches.Silent && switches.AsService.empty());
    const std::string name = "DraveloUpdateSvc";
    if (switches.Install)
        return dvInstallService(name, "Dravelo Update Service", log);
    if (switches.Uninstall)
        return dvUninstallService(name, log);
    if (switches.AsService.empty()) {
        std::cerr << "run with -install, -uninstall, or by the service manager\n";
        return 2;
    }
    return dvRunAsService(switches.AsService, log, [](std::string&) { return true; });
}
