// The stand-in Dravelo console: starts, notes it in its log, and stays up until it is closed.
#include "dvStandIn.h"

int main(int argc, char** argv) {
    dvBlockCloseSignals();
    dvParseStandIn(argc, argv, "Dravelo console (stand-in)");
    const TdvStandInLog log(false);
    log.Write("console started");
    const int signal = dvWaitForCloseSignal();
    log.Write("console closed (signal " + std::to_string(signal) + ")");
    return 0;
}
