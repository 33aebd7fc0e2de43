#pragma once
// The service manager: the system's list of background services, each a program that the manager
// starts and asks to stop, and that reports its own state back while it starts, runs and stops.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The states a service passes through, numbered as the Windows service manager numbers them.
enum class TdvServiceRunState {
    srsStopped = 1,
    srsStartPending = 2,
    srsStopPending = 3,
    srsRunning = 4,
    srsContinuePending = 5,
    srsPausePending = 6,
    srsPaused = 7,
};

enum class TdvServiceStartType {
    sstAuto,     // started with the system
    sstDemand,   // started when asked
    sstDisabled, // never started
};

struct TdvServiceStatus {
    TdvServiceRunState State = TdvServiceRunState::srsStopped;
    // Grows while a start or a stop makes progress; WaitHint is how long, in milliseconds, until the
    // next report.
    uint32_t CheckPoint = 0;
    uint32_t WaitHint = 0;
    // The service's process; 0 when none runs.
    int ProcessId = 0;
    // The service's own exit code once it stopped.
    uint32_t ExitCode = 0;
};

struct TdvServiceConfig {
    std::string Name;
    std::string DisplayName;
    // The program (quoted when it holds blanks), then its arguments: a Windows command line.
    std::string ImagePath;
    TdvServiceStartType StartType = TdvServiceStartType::sstAuto;
};

enum class TdvServiceResult {
    svrOk,
    svrBadName, // empty, or holds a path separator, ".." or a control character
    svrNoSuchService,
    svrExists,         // a service of that name exists already
    svrNotActive,      // stop asked of a service that does not run
    svrAlreadyRunning, // start asked of a service that is not stopped
    svrCannotControl,  // the service is starting or stopping and takes no control now
    svrDisabled,       // start asked of a disabled service
    svrCannotStart,    // its program could not be started
    svrWrongProcess,   // a status report from another process than the service's
    svrStoreFailed,    // the manager's own records could not be read or written
};

// A readable English text for logs and the command line.
std::string dvServiceResultText(TdvServiceResult aResult);
std::string dvServiceRunStateText(TdvServiceRunState aState);
std::string dvServiceStartTypeText(TdvServiceStartType aType);
// The reverse of the two texts above; empty for a text that names none.
std::optional<TdvServiceRunState> dvServiceRunStateOfText(const std::string& aText);
std::optional<TdvServiceStartType> dvServiceStartTypeOfText(const std::string& aText);

// Names compare without regard to ASCII case, as the system's do. Every call may come from any
// thread of any process at the same time as others.
class TdvServiceManager {
public:
    virtual ~TdvServiceManager() = default;

    virtual bool Exists(const std::string& aName) = 0;
    virtual std::optional<TdvServiceConfig> Config(const std::string& aName) = 0;
    // A service whose process has ended is stopped, whatever it reported last.
    virtual std::optional<TdvServiceStatus> Status(const std::string& aName) = 0;
    // The names of every service, sorted.
    virtual std::vector<std::string> Names() = 0;

    virtual TdvServiceResult Create(const TdvServiceConfig& aConfig) = 0;
    // Removes the service from the list; a process still running is left alone, as on Windows.
    virtual TdvServiceResult Delete(const std::string& aName) = 0;
    // Starts the service's program without arguments of its own; the program then reports its state.
    virtual TdvServiceResult Start(const std::string& aName) = 0;
    // Asks the service's program to stop; it reports its state while it does.
    virtual TdvServiceResult Stop(const std::string& aName) = 0;
    // What the service's own program (aStatus.ProcessId) reports about itself.
    virtual TdvServiceResult ReportStatus(const std::string& aName, const TdvServiceStatus& aStatus) = 0;
};
