/*
 * Keeps each sandbox service as a record of Key=Value lines in a TdvSandboxStore folder with the
 * extension ".service", and moves it between states under that folder's lock. TRecord converts
 * between the stored lines and the service's config and status, plus the start time of its
 * process. ReadLive loads a record and, when its recorded process has ended, rewrites it as
 * stopped, so every caller sees ended services as stopped. Start, Stop and ReportStatus each go
 * through LockService, which leaves the exclusive lock in the caller's optional until the call
 * returns, so each read, check and write is one step against other processes. Start spawns the
 * program detached and records start-pending; the program's reports then set the state, and Stop
 * sends SIGTERM and records stop-pending.
 */
#include "dvSandboxServices.h"

#include "dvCommandLine.h"
#include "dvPlatformPath.h"
#include "dvPosixProcesses.h"

#include <csignal>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The wait hint the manager gives a starting service until the service reports one itself.
constexpr uint32_t kStartWaitHintMs = 2000;
// The wait hint Stop records for a stopping service until the service reports one itself.
constexpr uint32_t kStopWaitHintMs = 2000;

// Accepts plain decimal digits only, at most 19 of them, so std::stoull can neither throw nor
// overflow: 19 nines are below 2^64. Anything else, such as "", "-1" or "12a", gives aDefault.
uint64_t NumberOr(const std::string& aText, uint64_t aDefault) {
    if (aText.empty() || aText.find_first_not_of("0123456789") != std::string::npos || aText.size() > 19)
        return aDefault;
    return std::stoull(aText);
}

} // namespace

// ProcessStart holds the start time dvSpawnDetached gave, and is passed with the process id to
// dvIsProcessAlive and dvSignalProcess.
struct TdvSandboxServiceManager::TRecord {
    TdvServiceConfig Config;
    TdvServiceStatus Status;
    uint64_t ProcessStart = 0;

    // Missing or unreadable lines fall back: the start type to auto, the state to stopped and each
    // number to 0. The casts keep only the low bits, so a stored CheckPoint of "4294967296" reads
    // as 0.
    static TRecord From(const TdvStoreRecord& aStored) {
        TRecord record;
        record.Config.Name = dvStoreValue(aStored, "Name");
        record.Config.DisplayName = dvStoreValue(aStored, "DisplayName");
        record.Config.ImagePath = dvStoreValue(aStored, "ImagePath");
        record.Config.StartType = dvServiceStartTypeOfText(dvStoreValue(aStored, "StartType"))
                                      .value_or(TdvServiceStartType::sstAuto);
        record.Status.State =
            dvServiceRunStateOfText(dvStoreValue(aStored, "State")).value_or(TdvServiceRunState::srsStopped);
        record.Status.CheckPoint = static_cast<uint32_t>(NumberOr(dvStoreValue(aStored, "CheckPoint"), 0));
        record.Status.WaitHint = static_cast<uint32_t>(NumberOr(dvStoreValue(aStored, "WaitHint"), 0));
        record.Status.ProcessId = static_cast<int>(NumberOr(dvStoreValue(aStored, "ProcessId"), 0));
        record.Status.ExitCode = static_cast<uint32_t>(NumberOr(dvStoreValue(aStored, "ExitCode"), 0));
        record.ProcessStart = NumberOr(dvStoreValue(aStored, "ProcessStart"), 0);
        return record;
    }

    // Writes every field, so From turns the result back into the same record.
    TdvStoreRecord Stored() const {
        return {
            {"Name", Config.Name},
            {"DisplayName", Config.DisplayName},
            {"ImagePath", Config.ImagePath},
            {"StartType", dvServiceStartTypeText(Config.StartType)},
            {"State", dvServiceRunStateText(Status.State)},
            {"CheckPoint", std::to_string(Status.CheckPoint)},
            {"WaitHint", std::to_string(Status.WaitHint)},
            {"ProcessId", std::to_string(Status.ProcessId)},
            {"ProcessStart", std::to_string(ProcessStart)},
            {"ExitCode", std::to_string(Status.ExitCode)},
        };
    }

    // Clears the process and the progress but keeps ExitCode, so a code the service reported while
    // stopping can still be read.
    void SetStopped() {
        Status.State = TdvServiceRunState::srsStopped;
        Status.CheckPoint = 0;
        Status.WaitHint = 0;
        Status.ProcessId = 0;
        ProcessStart = 0;
    }
};

TdvSandboxServiceManager::TdvSandboxServiceManager(const std::string& aFolder,
                                                   const std::string& aProgramRoot,
                                                   TdvEnvironmentOverrides aChildEnvironment)
    : FStore(aFolder, ".service"), FProgramRoot(dvResolvedPath(aProgramRoot)),
      FChildEnvironment(std::move(aChildEnvironment)) {}

// May write, so the caller needs an exclusive lock; Status and LockService take one for this. A
// failed write-back is ignored: the caller still gets the record as stopped.
bool TdvSandboxServiceManager::ReadLive(const TdvSandboxStore::TLock& aLock, const std::string& aName,
                                        TRecord& aRecord) {
    TdvStoreRecord stored;
    if (!FStore.Read(aLock, aName, stored))
        return false;
    aRecord = TRecord::From(stored);
    // A file without a Name line takes the name it was asked for, so the later Write finds the
    // same file.
    if (aRecord.Config.Name.empty())
        aRecord.Config.Name = aName;
    // A stopped record is never checked, so its zero process id is never looked up.
    if (aRecord.Status.State != TdvServiceRunState::srsStopped &&
        !dvIsProcessAlive(aRecord.Status.ProcessId, aRecord.ProcessStart)) {
        aRecord.SetStopped();
        Write(aLock, aRecord);
    }
    return true;
}

bool TdvSandboxServiceManager::Write(const TdvSandboxStore::TLock& aLock, const TRecord& aRecord) {
    return FStore.Write(aLock, aRecord.Config.Name, aRecord.Stored());
}

// The program must be an existing regular file and, when a program root was given, lie inside that
// root, which the constructor resolved.
bool TdvSandboxServiceManager::IsStartable(const std::string& aProgram) const {
    if (aProgram.empty())
        return false;
    std::error_code error;
    if (!fs::is_regular_file(dvToPath(aProgram), error))
        return false;
    return FProgramRoot.empty() || dvIsInsideFolder(aProgram, FProgramRoot);
}

bool TdvSandboxServiceManager::Exists(const std::string& aName) {
    const auto lock = FStore.Lock(false);
    return FStore.Exists(lock, aName);
}

// Reads without ReadLive: the config does not depend on whether the process still runs, so a
// shared lock is enough.
std::optional<TdvServiceConfig> TdvSandboxServiceManager::Config(const std::string& aName) {
    const auto lock = FStore.Lock(false);
    TdvStoreRecord stored;
    if (!FStore.Read(lock, aName, stored))
        return std::nullopt;
    return TRecord::From(stored).Config;
}

std::optional<TdvServiceStatus> TdvSandboxServiceManager::Status(const std::string& aName) {
    const auto lock = FStore.Lock(true);
    TRecord record;
    if (!ReadLive(lock, aName, record))
        return std::nullopt;
    return record.Status;
}

std::vector<std::string> TdvSandboxServiceManager::Names() {
    const auto lock = FStore.Lock(false);
    return FStore.Names(lock);
}

// Exists ignores ASCII case, so "Svc" is refused while "svc" exists.
TdvServiceResult TdvSandboxServiceManager::Create(const TdvServiceConfig& aConfig) {
    if (!dvIsPlainName(aConfig.Name))
        return TdvServiceResult::svrBadName;
    const auto lock = FStore.Lock(true);
    if (!lock.Held())
        return TdvServiceResult::svrStoreFailed;
    if (FStore.Exists(lock, aConfig.Name))
        return TdvServiceResult::svrExists;
    TRecord record;
    record.Config = aConfig;
    return Write(lock, record) ? TdvServiceResult::svrOk : TdvServiceResult::svrStoreFailed;
}

// Only removes the record; a running service's process is not signalled.
TdvServiceResult TdvSandboxServiceManager::Delete(const std::string& aName) {
    if (!dvIsPlainName(aName))
        return TdvServiceResult::svrBadName;
    const auto lock = FStore.Lock(true);
    if (!FStore.Exists(lock, aName))
        return TdvServiceResult::svrNoSuchService;
    return FStore.Remove(lock, aName) ? TdvServiceResult::svrOk : TdvServiceResult::svrStoreFailed;
}

TdvServiceResult TdvSandboxServiceManager::LockService(const std::string& aName,
                                                       std::optional<TdvSandboxStore::TLock>& aLock,
                                                       TRecord& aRecord) {
    if (!dvIsPlainName(aName))
        return TdvServiceResult::svrBadName;
    // The lock goes into the caller's optional so it stays held after this returns, through the
    // caller's checks and its write.
    aLock.emplace(FStore.Lock(true));
    if (!aLock->Held())
        return TdvServiceResult::svrStoreFailed;
    return ReadLive(*aLock, aName, aRecord) ? TdvServiceResult::svrOk : TdvServiceResult::svrNoSuchService;
}

TdvServiceResult TdvSandboxServiceManager::Start(const std::string& aName) {
    // The lock stays held while the program starts, so its first report waits for its record.
    std::optional<TdvSandboxStore::TLock> lock;
    TRecord record;
    if (const TdvServiceResult result = LockService(aName, lock, record); result != TdvServiceResult::svrOk)
        return result;
    // A disabled service is refused even when its record says it runs.
    if (record.Config.StartType == TdvServiceStartType::sstDisabled)
        return TdvServiceResult::svrDisabled;
    if (record.Status.State != TdvServiceRunState::srsStopped)
        return TdvServiceResult::svrAlreadyRunning;

    std::string rest;
    const std::string program = dvSplitProgram(record.Config.ImagePath, rest);
    if (!IsStartable(program))
        return TdvServiceResult::svrCannotStart;
    TdvSpawnRequest request;
    request.File = program;
    request.Args = dvSplitCommandLine(rest);
    // The service's own arguments come first; for example a rest of "-v" and the name "Svc" give
    // the arguments -v --as-service Svc.
    request.Args.insert(request.Args.end(), {kdvRunAsServiceOption, record.Config.Name});
    // The program runs in its own folder.
    request.Folder = dvPathText(dvToPath(program).parent_path());
    request.Environment = FChildEnvironment;
    TdvProcessEntry started;
    std::string error;
    if (!dvSpawnDetached(request, started, error))
        return TdvServiceResult::svrCannotStart;

    // The service stays start-pending, with the manager's wait hint, until the program reports.
    record.Status =
        TdvServiceStatus{TdvServiceRunState::srsStartPending, 0, kStartWaitHintMs, started.ProcessId, 0};
    record.ProcessStart = started.StartTime;
    return Write(*lock, record) ? TdvServiceResult::svrOk : TdvServiceResult::svrStoreFailed;
}

TdvServiceResult TdvSandboxServiceManager::Stop(const std::string& aName) {
    std::optional<TdvSandboxStore::TLock> lock;
    TRecord record;
    if (const TdvServiceResult result = LockService(aName, lock, record); result != TdvServiceResult::svrOk)
        return result;
    // Only a settled, non-stopped state can be stopped; the pending states refuse, so Stop twice
    // in a row answers svrCannotControl the second time.
    switch (record.Status.State) {
    case TdvServiceRunState::srsStopped:
        return TdvServiceResult::svrNotActive;
    case TdvServiceRunState::srsStartPending:
    case TdvServiceRunState::srsStopPending:
        return TdvServiceResult::svrCannotControl;
    default:
        break;
    }
    // When the recorded process cannot be signalled, it is taken as gone: the record becomes
    // stopped and the caller hears that the service is not active.
    if (!dvSignalProcess(record.Status.ProcessId, record.ProcessStart, SIGTERM)) {
        record.SetStopped();
        Write(*lock, record);
        return TdvServiceResult::svrNotActive;
    }
    record.Status.State = TdvServiceRunState::srsStopPending;
    record.Status.CheckPoint = 0;
    record.Status.WaitHint = kStopWaitHintMs;
    return Write(*lock, record) ? TdvServiceResult::svrOk : TdvServiceResult::svrStoreFailed;
}

TdvServiceResult TdvSandboxServiceManager::ReportStatus(const std::string& aName,
                                                        const TdvServiceStatus& aStatus) {
    std::optional<TdvSandboxStore::TLock> lock;
    TRecord record;
    if (const TdvServiceResult result = LockService(aName, lock, record); result != TdvServiceResult::svrOk)
        return result;
    // Only the process the manager started speaks for the service.
    if (record.Status.ProcessId == 0 || aStatus.ProcessId != record.Status.ProcessId)
        return TdvServiceResult::svrWrongProcess;
    // The process id is kept from the record, not taken from the report.
    record.Status.State = aStatus.State;
    record.Status.CheckPoint = aStatus.CheckPoint;
    record.Status.WaitHint = aStatus.WaitHint;
    record.Status.ExitCode = aStatus.ExitCode;
    // A stopped report clears the process id, so any later report from the same process gets
    // svrWrongProcess.
    if (aStatus.State == TdvServiceRunState::srsStopped)
        record.SetStopped();
    return Write(*lock, record) ? TdvServiceResult::svrOk : TdvServiceResult::svrStoreFailed;
}
