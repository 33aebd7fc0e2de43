/*
 * Converts service run states, start types and results to and from the texts used for them. Run
 * states go through one table that is searched in both directions. Start types index a three-text
 * array by their enum value, so the enum's order must match that array. Results map to sentences
 * that describe them.
 */
#include "dvPlatformServices.h"

namespace {

struct TStateName {
    TdvServiceRunState State;
    const char* Name;
};

const TStateName kStateNames[] = {
    {TdvServiceRunState::srsStopped, "stopped"},
    {TdvServiceRunState::srsStartPending, "start-pending"},
    {TdvServiceRunState::srsStopPending, "stop-pending"},
    {TdvServiceRunState::srsRunning, "running"},
    {TdvServiceRunState::srsContinuePending, "continue-pending"},
    {TdvServiceRunState::srsPausePending, "pause-pending"},
    {TdvServiceRunState::srsPaused, "paused"},
};

const char* const kStartTypeNames[] = {"auto", "demand", "disabled"};

} // namespace

std::string dvServiceRunStateText(TdvServiceRunState aState) {
    for (const TStateName& name : kStateNames)
        if (name.State == aState)
            return name.Name;
    // A state missing from the table gives "unknown" rather than failing.
    return "unknown";
}

std::string dvServiceStartTypeText(TdvServiceStartType aType) {
    // The enum's integer value is the index: 0 gives "auto", 1 "demand" and 2 "disabled".
    return kStartTypeNames[static_cast<int>(aType)];
}

std::optional<TdvServiceRunState> dvServiceRunStateOfText(const std::string& aText) {
    // Matching is exact and case-sensitive, so "Running" gives none.
    for (const TStateName& name : kStateNames)
        if (aText == name.Name)
            return name.State;
    return std::nullopt;
}

std::optional<TdvServiceStartType> dvServiceStartTypeOfText(const std::string& aText) {
    // 3 is the number of names in kStartTypeNames, and the index found is cast back to the enum.
    for (int type = 0; type < 3; ++type)
        if (aText == kStartTypeNames[type])
            return static_cast<TdvServiceStartType>(type);
    return std::nullopt;
}

std::string dvServiceResultText(TdvServiceResult aResult) {
    switch (aResult) {
    case TdvServiceResult::svrOk:
        return "done";
    case TdvServiceResult::svrBadName:
        return "the name is not a plain name";
    case TdvServiceResult::svrNoSuchService:
        return "no such service";
    case TdvServiceResult::svrExists:
        return "a service of that name exists";
    case TdvServiceResult::svrNotActive:
        return "the service is not running";
    case TdvServiceResult::svrAlreadyRunning:
        return "the service is already running";
    case TdvServiceResult::svrCannotControl:
        return "the service is starting or stopping";
    case TdvServiceResult::svrDisabled:
        return "the service is disabled";
    case TdvServiceResult::svrCannotStart:
        return "the service's program cannot be started";
    case TdvServiceResult::svrWrongProcess:
        return "the report comes from another process than the service's";
    case TdvServiceResult::svrStoreFailed:
        return "the service list cannot be read or written";
    }
    // Reached only for a value outside the listed results, such as one cast from an integer.
    return "unknown result";
}
