/*
 * Queries, starts and stops services of this computer, and ends or runs program files, all through
 * dvPlatform(). A machine name selects the service manager: only the empty name gets one, and the
 * functions taking a machine treat its absence like a missing service. The start and stop waits
 * sleep and measure time through the given TdvClock, so limits follow that clock.
 * StopServiceAndWait falls back on GetServiceImagePath and KillProcessesOfFile when the stop does
 * not finish. Each public function catches every exception and answers false, empty or an error
 * state.
 */
#include "dvWin.Services.h"

#include "Platform/dvCommandLine.h"
#include "Platform/dvPlatform.h"
#include "Platform/dvPlatformFolders.h"
#include "Platform/dvPlatformPath.h"
#include "Platform/dvPlatformProcesses.h"
#include "Platform/dvPlatformServices.h"

#include <algorithm>
#include <filesystem>
#include <optional>

namespace {

// Limits in milliseconds: a start is followed for at most 10 000, a stop for at most 60 000
// checked every 2000, and a running program is polled every 100.
constexpr uint64_t kStartLimitMs = 10000;
constexpr uint64_t kStopLimitMs = 60000;
constexpr uint64_t kStopStepMs = 2000;
constexpr uint64_t kRunPollMs = 100;
// A wait hint is slept for at least this long, so that a service reporting none is not asked
// without pause, and never for longer than the whole start may take.
constexpr uint64_t kShortestHintSleepMs = 100;

// The service manager of the machine; none for another machine than this one.
TdvServiceManager* ManagerOf(const std::string& aMachine) {
    return aMachine.empty() ? &dvPlatform().Services() : nullptr;
}

// The service's status; empty for another machine, no such service or a failed query.
std::optional<TdvServiceStatus> StatusOf(const std::string& aMachine, const std::string& aName) {
    TdvServiceManager* manager = ManagerOf(aMachine);
    return manager ? manager->Status(aName) : std::nullopt;
}

char UpperAscii(char aChar) {
    return aChar >= 'a' && aChar <= 'z' ? static_cast<char>(aChar - 'a' + 'A') : aChar;
}

std::string UpperAscii(std::string aText) {
    std::transform(aText.begin(), aText.end(), aText.begin(), [](char c) { return UpperAscii(c); });
    return aText;
}

std::string Trimmed(const std::string& aText) {
    size_t first = 0;
    size_t last = aText.size();
    // Every byte up to the blank, tabs and line ends included, counts as space; the unsigned cast
    // keeps bytes from 0x80 up from being trimmed.
    while (first < last && static_cast<unsigned char>(aText[first]) <= ' ')
        ++first;
    while (last > first && static_cast<unsigned char>(aText[last - 1]) <= ' ')
        --last;
    return aText.substr(first, last - first);
}

// Replaces the first occurrence of aOld, in any ASCII case.
std::string ReplaceFirstNoCase(const std::string& aText, const std::string& aOld, const std::string& aNew) {
    // Only ASCII letters change case, so both copies keep their lengths and the position found in
    // the copy is also the position in aText. Example: "%systemroot%\x" with "%SystemRoot%"
    // matches at 0 and keeps "\x".
    const size_t at = UpperAscii(aText).find(UpperAscii(aOld));
    if (at == std::string::npos)
        return aText;
    return aText.substr(0, at) + aNew + aText.substr(at + aOld.size());
}

// The text after the last "/" or "\".
std::string FileNamePart(const std::string& aPath) {
    const size_t separator = aPath.find_last_of("/\\");
    return separator == std::string::npos ? aPath : aPath.substr(separator + 1);
}

bool IsExistingFile(const std::string& aPath) {
    std::error_code error;
    // The error_code overload keeps a missing or unreadable path from throwing; it gives false, as
    // an empty path does.
    return !aPath.empty() && std::filesystem::is_regular_file(dvToPath(aPath), error);
}

std::string FolderOf(const std::string& aFile) {
    return dvPathText(dvToPath(aFile).parent_path());
}

} // namespace

bool ServiceExists(const std::string& aMachine, const std::string& aName) {
    try {
        TdvServiceManager* manager = ManagerOf(aMachine);
        // Another machine has no manager, so its services never exist here.
        return manager && manager->Exists(aName);
    } catch (...) {
        return false;
    }
}

bool IsServiceRunning(const std::string& aMachine, const std::string& aName) {
    try {
        const auto status = StatusOf(aMachine, aName);
        return status && status->State == TdvServiceRunState::srsRunning;
    } catch (...) {
        return false;
    }
}

TdvServiceState GetServiceState(const std::string& aMachine, const std::string& aName) {
    try {
        const auto status = StatusOf(aMachine, aName);
        if (!status)
            return TdvServiceState::svcUnknown;
        switch (status->State) {
        case TdvServiceRunState::srsRunning:
            return TdvServiceState::svcRunning;
        case TdvServiceRunState::srsPaused:
            return TdvServiceState::svcPaused;
        case TdvServiceRunState::srsStopped:
            return TdvServiceState::svcStopped;
        case TdvServiceRunState::srsStartPending:
        case TdvServiceRunState::srsContinuePending:
            return TdvServiceState::svcStartPending;
        case TdvServiceRunState::srsPausePending:
            return TdvServiceState::svcPausePending;
        case TdvServiceRunState::srsStopPending:
            return TdvServiceState::svcStopPending;
        }
        // Reached only for a run state outside the listed cases.
        return TdvServiceState::svcUnknown;
    } catch (...) {
        // A raised error is kept apart from a failed query: an empty status gives svcUnknown, an
        // exception gives svcQueryError.
        return TdvServiceState::svcQueryError;
    }
}

bool StartServiceAndWait(const std::string& aMachine, const std::string& aName, TdvClock& aClock) {
    try {
        TdvServiceRunState state = TdvServiceRunState::srsStopped;
        TdvServiceManager* manager = ManagerOf(aMachine);
        if (!manager || !manager->Exists(aName))
            return false;
        // A refused start returns at once; no status is polled.
        if (manager->Start(aName) != TdvServiceResult::svrOk)
            return false;
        std::optional<TdvServiceStatus> status = manager->Status(aName);
        if (!status)
            return false;
        state = status->State;
        const uint64_t started = aClock.NowMs();
        while (state != TdvServiceRunState::srsRunning) {
            const uint32_t checkPoint = status->CheckPoint;
            // The wait hint is clamped to 100..10 000 ms: a hint of 0 sleeps 100 ms and one of 30
            // 000 sleeps 10 000, so one sleep never outlasts the whole start limit.
            aClock.Sleep(std::clamp<uint64_t>(status->WaitHint, kShortestHintSleepMs, kStartLimitMs));
            status = manager->Status(aName);
            if (!status)
                break;
            state = status->State;
            // The wait ends when the checkpoint falls below the last one, the state leaves
            // start-pending, or more than 10 000 ms passed since the first status was read; an
            // equal checkpoint keeps waiting.
            if (status->CheckPoint < checkPoint || state != TdvServiceRunState::srsStartPending ||
                aClock.NowMs() - started > kStartLimitMs)
                break;
        }
        return state == TdvServiceRunState::srsRunning;
    } catch (...) {
        return false;
    }
}

bool StopServiceAndWait(const std::string& aMachine, const std::string& aName, TdvClock& aClock) {
    try {
        // Starts as running so that any failure before a status is read (no manager, no service,
        // refused stop, empty status) leads to the process fallback below.
        TdvServiceRunState state = TdvServiceRunState::srsRunning;
        TdvServiceManager* manager = ManagerOf(aMachine);
        if (manager && manager->Exists(aName) && manager->Stop(aName) == TdvServiceResult::svrOk) {
            std::optional<TdvServiceStatus> status = manager->Status(aName);
            if (status) {
                state = status->State;
                const uint64_t asked = aClock.NowMs();
                while (state != TdvServiceRunState::srsStopped) {
                    const uint32_t checkPoint = status->CheckPoint;
                    aClock.Sleep(kStopStepMs);
                    status = manager->Status(aName);
                    if (!status)
                        break;
                    state = status->State;
                    // Unlike the start wait, any state but stopped keeps the loop going; only a
                    // falling checkpoint, a lost status or more than 60 000 ms since the first
                    // status end it early.
                    if (status->CheckPoint < checkPoint || aClock.NowMs() - asked > kStopLimitMs)
                        break;
                }
            }
        }
        if (state == TdvServiceRunState::srsStopped)
            return true;
        // Fallback: ends every process running the service's program file, then reads the state
        // anew; true only if the service now reports stopped.
        KillProcessesOfFile(GetServiceImagePath(aName));
        return GetServiceState(aMachine, aName) == TdvServiceState::svcStopped;
    } catch (...) {
        return false;
    }
}

std::string GetServiceImagePath(const std::string& aName) {
    std::string path;
    try {
        const auto config = dvPlatform().Services().Config(aName);
        if (!config)
            return {};
        // Example: ' "C:\Svc\run.exe" -k x' trims to a leading quote, which is dropped, and the
        // path is cut at the next quote to "C:\Svc\run.exe". Without a closing quote everything
        // after the opening one is kept; unquoted paths keep their arguments.
        path = Trimmed(config->ImagePath);
        if (!path.empty() && path[0] == '"') {
            path.erase(0, 1);
            const size_t quote = path.find('"');
            if (quote != std::string::npos)
                path.resize(quote);
        }
        // WindowsFolder() has no trailing separator, so "\SystemRoot\System32\x.sys" becomes that
        // folder followed by "\System32\x.sys" with a single separator.
        path = ReplaceFirstNoCase(path, "%SystemRoot%", WindowsFolder());
        path = ReplaceFirstNoCase(path, "\\SystemRoot", WindowsFolder());
        return path;
    } catch (...) {
        // A failure after the config was read returns what was built so far.
        return path;
    }
}

bool KillProcessesOfFile(const std::string& aPath) {
    try {
        // Matching by file name alone also ends processes of the same name in other folders; an
        // empty name, from an empty path or one ending in a separator, ends nothing.
        const std::string name = UpperAscii(FileNamePart(aPath));
        if (name.empty())
            return false;
        const std::string whole = UpperAscii(aPath);
        TdvProcesses& processes = dvPlatform().Processes();
        int ended = 0;
        for (const TdvProcessEntry& process : processes.List()) {
            const std::string exe = UpperAscii(process.ExePath);
            if ((UpperAscii(FileNamePart(process.ExePath)) == name || exe == whole) &&
                processes.Terminate(process))
                ++ended;
        }
        return ended > 0;
    } catch (...) {
        return false;
    }
}

bool RunFile(const std::string& aFileName, const std::string& aParameters) {
    try {
        if (!IsExistingFile(aFileName))
            return false;
        // The parameters are split into separate arguments rather than handed over as one text,
        // and the program starts in its own folder.
        return dvPlatform().Processes().Start(aFileName, dvSplitCommandLine(aParameters),
                                              FolderOf(aFileName));
    } catch (...) {
        return false;
    }
}

bool RunFileAndWait(const std::string& aFileName, const std::string& aParameters, TdvClock& aClock) {
    try {
        if (!IsExistingFile(aFileName))
            return false;
        const auto process = dvPlatform().Processes().StartAndKeep(aFileName, dvSplitCommandLine(aParameters),
                                                                   FolderOf(aFileName));
        if (!process)
            return false;
        // No time limit: a program that never ends keeps this thread here for good. The exit code
        // is not read.
        while (!process->HasEnded())
            aClock.Sleep(kRunPollMs);
        return true;
    } catch (...) {
        return false;
    }
}

std::string WindowsFolder() {
    try {
        std::string folder = dvPlatform().Folders().WindowsFolder();
        // Trailing separators are removed but a lone one is kept: "C:\Windows\" becomes
        // "C:\Windows", while "\" stays "\".
        while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\'))
            folder.pop_back();
        return folder;
    } catch (...) {
        return {};
    }
}
