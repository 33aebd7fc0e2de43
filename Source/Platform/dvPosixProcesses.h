#pragma once
// The real processes of a Linux machine, started with posix_spawn or fork and exec (never through
// a shell) and found through /proc. A confined instance (the sandbox's) sees and starts only
// programs inside its root folder, so that what it ends or runs belongs to that sandbox alone.

#include "dvPlatformProcesses.h"
#include "dvProcessControl.h"

#include <string>

class TdvPosixProcesses final : public TdvProcesses {
public:
    // An empty aRoot: the whole machine. Started programs get aChildEnvironment over ours.
    TdvPosixProcesses(const std::string& aRoot, TdvEnvironmentOverrides aChildEnvironment);

    bool Start(const std::string& aFile, const std::vector<std::string>& aArgs,
               const std::string& aFolder) override;
    std::unique_ptr<TdvChildProcess> StartAndKeep(const std::string& aFile,
                                                  const std::vector<std::string>& aArgs,
                                                  const std::string& aFolder) override;
    std::vector<TdvProcessEntry> List() override;
    bool Terminate(const TdvProcessEntry& aProcess) override;

private:
    bool IsInScope(const std::string& aPath) const;
    TdvSpawnRequest Request(const std::string& aFile, const std::vector<std::string>& aArgs,
                            const std::string& aFolder) const;

    std::string FRoot;
    TdvEnvironmentOverrides FChildEnvironment;
};

// Whether aPath, with its links resolved, lies inside aRoot (already resolved).
bool dvIsInsideFolder(const std::string& aPath, const std::string& aRoot);
// aPath absolute, with its links resolved as far as it exists; empty when that fails.
std::string dvResolvedPath(const std::string& aPath);
