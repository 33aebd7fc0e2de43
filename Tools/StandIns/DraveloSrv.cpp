// The stand-in Dravelo server: a service named after its own file (DraveloSrv-ABC.exe runs as
// DraveloServer_ABC) that reads its parameter file when it starts.
#include "Install/dvUtils.h"
#include "dvServerParams.h"
#include "dvStandIn.h"

#include <iostream>

// Installs or removes the service named after the program file. When the service manager starts it
// with a service name, it first reads and checks the parameter file and only then reports the
// service running. With no switch it prints usage and returns 2.
int main(int argc, char** argv) {
    dvBlockCloseSignals();
    const TdvStandInSwitches switches = dvParseStandIn(argc, argv, "Dravelo server (stand-in)");
    // Echoes to the console only for a console run without -silent; under the service manager the
    // log goes to the file alone.
    const TdvStandInLog log(!switches.Silent && switches.AsService.empty());
    const std::string code = ServiceSuffixOfFile("");
    const std::string name = ServiceNameOfFile("");
    if (switches.Install)
        return dvInstallService(name, code.empty() ? "Dravelo Server" : "Dravelo Server (" + code + ")", log);
    if (switches.Uninstall)
        return dvUninstallService(name, log);
    if (switches.AsService.empty()) {
        std::cerr << "run with -install, -uninstall, or by the service manager\n";
        return 2;
    }
    return dvRunAsService(switches.AsService, log, [&](std::string& aWhy) {
        // The file is found from the service name and checked against the code taken from the
        // program file; a false return leaves the reason in aWhy and the service reported stopped.
        const std::string file = dvServerParamsFile(name);
        TdvServerParams params;
        if (!dvReadServerParams(file, code, params, aWhy))
            return false;
        log.Write("parameters read from " + file + ": code " + params.Code + ", port " +
                  std::to_string(params.Port) + ", alternative port " + std::to_string(params.Port2));
        return true;
    });
}
