#pragma once
// The sandbox's service manager: one file per service in a folder of the sandbox, and each running
// service a real process of its own that lives on after the process that started it.
//
// Starting a service runs its program with the image path's arguments followed by
// kdvRunAsServiceOption and the service's name; the program then reports its state through
// ReportStatus, as a Windows service does through its service manager. Stopping marks the service
// stop-pending and sends its process SIGTERM; the program reports while it shuts down. A service
// whose process has ended counts as stopped.

#include "dvPlatformServices.h"
#include "dvProcessControl.h"
#include "dvSandboxStore.h"

#include <optional>
#include <string>

// The option that tells a program it runs as a service, followed by the service's name. It must not
// look like a role switch of the installation helpers (INSTALL, UNINSTALL, " -UI", "-RDP",
// " -K SERVICE").
inline constexpr const char* kdvRunAsServiceOption = "--as-service";

class TdvSandboxServiceManager final : public TdvServiceManager {
public:
    // aFolder holds the services. With aProgramRoot given, only programs inside it are started.
    // Started programs get aChildEnvironment over the starter's environment.
    TdvSandboxServiceManager(const std::string& aFolder, const std::string& aProgramRoot,
                             TdvEnvironmentOverrides aChildEnvironment);

    bool Exists(const std::string& aName) override;
    std::optional<TdvServiceConfig> Config(const std::string& aName) override;
    std::optional<TdvServiceStatus> Status(const std::string& aName) override;
    std::vector<std::string> Names() override;
    TdvServiceResult Create(const TdvServiceConfig& aConfig) override;
    TdvServiceResult Delete(const std::string& aName) override;
    TdvServiceResult Start(const std::string& aName) override;
    TdvServiceResult Stop(const std::string& aName) override;
    TdvServiceResult ReportStatus(const std::string& aName, const TdvServiceStatus& aStatus) override;

private:
    struct TRecord;

    // Checks the name, takes the list's lock for changing it, and reads the service.
    TdvServiceResult LockService(const std::string& aName, std::optional<TdvSandboxStore::TLock>& aLock,
                                 TRecord& aRecord);
    // Reads the service and, when its process has ended, records it as stopped.
    bool ReadLive(const TdvSandboxStore::TLock& aLock, const std::string& aName, TRecord& aRecord);
    bool Write(const TdvSandboxStore::TLock& aLock, const TRecord& aRecord);
    bool IsStartable(const std::string& aProgram) const;

    TdvSandboxStore FStore;
    std::string FProgramRoot;
    TdvEnvironmentOverrides FChildEnvironment;
};
