/*
 * Shared by the small service programs: it parses their switches, writes their log, and registers
 * and removes services through the platform's service interface. It also runs a service's life:
 * report start pending, run the prepare step, report running, wait for a close signal, then report
 * the stop. Close signals must first be blocked with dvBlockCloseSignals, as each main does. That
 * way sigwait receives them instead of their default action ending the process.
 */
#include "dvStandIn.h"

#include "Install/dvUtils.h"
#include "Platform/dvPlatform.h"
#include "Platform/dvPlatformServices.h"
#include "Platform/dvProcessFacts.h"
#include "Platform/dvSandboxServices.h"
#include "Settings/dvSettings.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <unistd.h>

namespace {

// Accepts "-" or "/" followed by the name in any case, such as "/Install" or "-INSTALL"; aName
// must be lower case, since only the argument is folded.
bool IsSwitch(const std::string& aArgument, const char* aName) {
    if (aArgument.size() < 2 || (aArgument[0] != '-' && aArgument[0] != '/'))
        return false;
    const std::string name = aArgument.substr(1);
    const std::string wanted = aName;
    if (name.size() != wanted.size())
        return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(name[i])) != wanted[i])
            return false;
    return true;
}

// The program file's name without folder or extension, used as the log file name and as the
// program name for the parser.
std::string ProgramStem() {
    return std::filesystem::path(dvProgramFilePath()).stem().string();
}

std::string Timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// The signals that end the programs: SIGTERM, SIGINT and SIGHUP.
sigset_t CloseSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    return signals;
}

// Reports one status to the service interface; a failure is only logged, so the service goes on
// even when its status cannot be reported.
void Report(const std::string& aName, const TdvStandInLog& aLog, TdvServiceRunState aState,
            uint32_t aCheckPoint, uint32_t aWaitHint, uint32_t aExitCode) {
    TdvServiceStatus status;
    status.State = aState;
    status.CheckPoint = aCheckPoint;
    status.WaitHint = aWaitHint;
    status.ProcessId = static_cast<int>(getpid());
    status.ExitCode = aExitCode;
    const TdvServiceResult result = dvPlatform().Services().ReportStatus(aName, status);
    if (result != TdvServiceResult::svrOk)
        aLog.Write("status " + dvServiceRunStateText(aState) +
                   " not reported: " + dvServiceResultText(result));
}

} // namespace

TdvStandInSwitches dvParseStandIn(int aArgc, char** aArgv, const std::string& aDescription) {
    TdvStandInSwitches switches;
    // This program's own switches are taken out here, and everything else, starting with the
    // program name, goes to the settings parser; a "-console" with no following argument is passed
    // on to it unchanged.
    std::vector<const char*> rest{aArgc > 0 ? aArgv[0] : "program"};
    for (int i = 1; i < aArgc; ++i) {
        const std::string argument = aArgv[i];
        if (IsSwitch(argument, "install"))
            switches.Install = true;
        else if (IsSwitch(argument, "uninstall"))
            switches.Uninstall = true;
        else if (IsSwitch(argument, "silent"))
            switches.Silent = true;
        else if (IsSwitch(argument, "console") && i + 1 < aArgc)
            switches.Console = aArgv[++i];
        else
            rest.push_back(aArgv[i]);
    }
    CLI::App app(aDescription, ProgramStem());
    TdvSettingsCommandLine commandLine(app);
    // The service manager passes the service name through this option, which fills AsService; an
    // empty AsService means a console run.
    app.add_option(kdvRunAsServiceOption, switches.AsService,
                   "Run as this service (the service manager gives it)");
    commandLine.Parse(static_cast<int>(rest.size()), rest.data());
    return switches;
}

// With no data root the path stays empty, and Write then sends each line to standard error
// instead.
TdvStandInLog::TdvStandInLog(bool aEcho) : FEcho(aEcho) {
    const std::string root = GetDataRoot();
    if (root.empty())
        return;
    const std::string folder = root + "Logs" + PathDelimiter();
    ForceDirectories(folder);
    FPath = folder + ProgramStem() + ".log";
}

void TdvStandInLog::Write(const std::string& aText) const {
    const std::string line = Timestamp() + " [" + std::to_string(getpid()) + "] " + aText + "\n";
    if (FEcho)
        std::cout << aText << std::endl;
    // The file is opened in append mode for each line and closed after it, so nothing stays open
    // between writes, and the process id in each line tells processes apart.
    const int file =
        FPath.empty() ? -1 : open(FPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (file < 0) {
        std::cerr << line;
        return;
    }
    // A short or failed write sends the line to standard error as well.
    if (write(file, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        std::cerr << line;
    close(file);
}

int dvInstallService(const std::string& aName, const std::string& aDisplayName, const TdvStandInLog& aLog) {
    TdvServiceConfig config;
    config.Name = aName;
    config.DisplayName = aDisplayName;
    // The program path is quoted so that a path with spaces stays one command.
    config.ImagePath = "\"" + dvProgramFilePath() + "\"";
    config.StartType = TdvServiceStartType::sstAuto;
    const TdvServiceResult result = dvPlatform().Services().Create(config);
    if (result != TdvServiceResult::svrOk) {
        aLog.Write("service " + aName + " not registered: " + dvServiceResultText(result));
        return 1;
    }
    aLog.Write("service " + aName + " registered, image path " + config.ImagePath);
    return 0;
}

int dvUninstallService(const std::string& aName, const TdvStandInLog& aLog) {
    const TdvServiceResult result = dvPlatform().Services().Delete(aName);
    if (result != TdvServiceResult::svrOk) {
        aLog.Write("service " + aName + " not removed: " + dvServiceResultText(result));
        return 1;
    }
    aLog.Write("service " + aName + " removed");
    return 0;
}

void dvBlockCloseSignals() {
    const sigset_t signals = CloseSignals();
    sigprocmask(SIG_BLOCK, &signals, nullptr);
}

// sigwait is retried until it returns 0; the caller must have blocked these signals first.
int dvWaitForCloseSignal() {
    const sigset_t signals = CloseSignals();
    int signal = 0;
    while (sigwait(&signals, &signal) != 0) {
    }
    return signal;
}

int dvRunAsService(const std::string& aName, const TdvStandInLog& aLog,
                   const std::function<bool(std::string& aWhy)>& aPrepare) {
    // The start pending and stop pending reports carry checkpoint 1 and a 3000 ms wait hint; the
    // stopped report after a failed prepare carries exit code 1.
    constexpr uint32_t kWaitHintMs = 3000;
    Report(aName, aLog, TdvServiceRunState::srsStartPending, 1, kWaitHintMs, 0);
    aLog.Write("service " + aName + " starting");
    std::string why;
    if (!aPrepare(why)) {
        aLog.Write("service " + aName + " not started: " + why);
        Report(aName, aLog, TdvServiceRunState::srsStopped, 0, 0, 1);
        return 1;
    }
    Report(aName, aLog, TdvServiceRunState::srsRunning, 0, 0, 0);
    aLog.Write("service " + aName + " running");

    // With the environment variable read here set to exactly "1", every close signal is logged and
    // ignored, so the service never stops; any other value stops at the first signal.
    const char* ignore = std::getenv("DRAVELO_TEST_IGNORE_STOP");
    const bool ignoreStop = ignore && std::string(ignore) == "1";
    int signal = dvWaitForCloseSignal();
    while (ignoreStop) {
        aLog.Write("stop request (signal " + std::to_string(signal) + ") ignored");
        signal = dvWaitForCloseSignal();
    }
    aLog.Write("service " + aName + " stopping (signal " + std::to_string(signal) + ")");
    // Stop pending and stopped are reported back to back, since nothing is left to shut down
    // between them.
    Report(aName, aLog, TdvServiceRunState::srsStopPending, 1, kWaitHintMs, 0);
    Report(aName, aLog, TdvServiceRunState::srsStopped, 0, 0, 0);
    aLog.Write("service " + aName + " stopped");
    return 0;
}
