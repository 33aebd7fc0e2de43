#pragma once
// What the stand-in downloaded programs share: their command line (Windows-style switches beside
// the shared settings), their log, and the life of a service program under the service manager.
//
// Each program takes the shared settings like every tool (options or DRAVELO_* variables), so
// that the programs the wizard starts live in its sandbox. Its log is the file
// data root + "Logs/" + the program's file name without extension + ".log".

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The switches the wizard passes, compared without regard to case ("-install", "/install", ...);
// everything else is for the shared settings.
struct TdvStandInSwitches {
    bool Install = false;
    bool Uninstall = false;
    bool Silent = false;
    // The application named after "/Console".
    std::optional<std::string> Console;
    // The service name after the service manager's option; empty when not run as a service.
    std::string AsService;
};

// Parses the command line and puts the settings in force; a malformed one ends the program with
// exit status 2 and one line on standard error.
TdvStandInSwitches dvParseStandIn(int aArgc, char** aArgv, const std::string& aDescription);

// The program's log. Every line is one write, so processes writing at once do not mix lines.
class TdvStandInLog {
public:
    // aEcho: the lines also go to standard output.
    explicit TdvStandInLog(bool aEcho);
    const std::string& Path() const { return FPath; }
    void Write(const std::string& aText) const;

private:
    std::string FPath;
    bool FEcho;
};

// The service's own program: registers it (image path: the program's own path, quoted) and removes
// it. 0 on success, 1 on failure.
int dvInstallService(const std::string& aName, const std::string& aDisplayName, const TdvStandInLog& aLog);
int dvUninstallService(const std::string& aName, const TdvStandInLog& aLog);

// Runs as the service aName: reports start-pending, prepares (aPrepare gives false and the reason to
// refuse the start, which reports stopped with exit code 1), reports running, then waits for the
// stop request (SIGTERM, also SIGINT and SIGHUP) and reports stop-pending and stopped.
// With DRAVELO_TEST_IGNORE_STOP=1 in its environment it ignores every stop request, as a hung
// service does, so that only ending its process stops it.
int dvRunAsService(const std::string& aName, const TdvStandInLog& aLog,
                   const std::function<bool(std::string& aWhy)>& aPrepare);

// Waits until SIGTERM, SIGINT or SIGHUP arrives; the signal's number.
int dvWaitForCloseSignal();
// Blocks those signals so that dvWaitForCloseSignal takes them; call first thing in main.
void dvBlockCloseSignals();
