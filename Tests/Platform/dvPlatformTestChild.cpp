// A program the platform tests start: it does what its first argument says, so that the tests
// see real processes and services behave.
//   record FILE ARGS...   writes its folder, ARGS and the sandbox variables to FILE, then ends
//   wait                  waits until it is ended
//   service               a service: reports start-pending, running, and on SIGTERM stopping
//   mute-service          never reports anything
//   start-service NAME    asks the service manager to start NAME, then ends at once
#include "Platform/dvPlatform.h"
#include "Platform/dvPlatformServices.h"
#include "Platform/dvSandboxServices.h"
#include "Settings/dvSettings.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string Variable(const char* aName) {
    const char* value = std::getenv(aName);
    return value ? value : "";
}

std::unique_ptr<TdvPlatform> PlatformOfEnvironment() {
    TdvSettings settings;
    settings.SandboxRoot = Variable("DRAVELO_SANDBOX_ROOT");
    settings.Platform =
        Variable("DRAVELO_PLATFORM") == "posix" ? TdvPlatformKind::pkPosix : TdvPlatformKind::pkSandbox;
    return dvCreatePlatform(settings);
}

int Record(const std::vector<std::string>& aArgs) {
    const std::string file = aArgs.at(0);
    std::ofstream out(file + ".part");
    out << std::filesystem::current_path().string() << '\n';
    for (size_t i = 1; i < aArgs.size(); ++i)
        out << "arg:" << aArgs[i] << '\n';
    out << "root:" << Variable("DRAVELO_SANDBOX_ROOT") << '\n'
        << "platform:" << Variable("DRAVELO_PLATFORM") << '\n';
    out.close();
    std::filesystem::rename(file + ".part", file);
    return 0;
}

void Report(TdvServiceManager& aManager, const std::string& aName, TdvServiceRunState aState,
            uint32_t aCheckPoint) {
    TdvServiceStatus status;
    status.State = aState;
    status.CheckPoint = aCheckPoint;
    status.WaitHint = 1000;
    status.ProcessId = getpid();
    aManager.ReportStatus(aName, status);
}

int RunService(const std::string& aName) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    const auto platform = PlatformOfEnvironment();
    TdvServiceManager& manager = platform->Services();
    Report(manager, aName, TdvServiceRunState::srsStartPending, 1);
    Report(manager, aName, TdvServiceRunState::srsRunning, 0);
    int signal = 0;
    sigwait(&signals, &signal);
    Report(manager, aName, TdvServiceRunState::srsStopPending, 1);
    Report(manager, aName, TdvServiceRunState::srsStopped, 0);
    return 0;
}

// The service name the manager gives after its option.
std::string ServiceName(const std::vector<std::string>& aArgs) {
    for (size_t i = 0; i + 1 < aArgs.size(); ++i)
        if (aArgs[i] == kdvRunAsServiceOption)
            return aArgs[i + 1];
    return {};
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string mode = args.empty() ? "" : args[0];
    const std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
    if (mode == "record")
        return Record(rest);
    if (mode == "wait" || mode == "mute-service") {
        while (true)
            pause();
    }
    if (mode == "service")
        return RunService(ServiceName(rest));
    if (mode == "start-service")
        return PlatformOfEnvironment()->Services().Start(rest.at(0)) == TdvServiceResult::svrOk ? 0 : 1;
    return 2;
}
