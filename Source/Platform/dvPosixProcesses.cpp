/*
 * Carries out process listing, starting and ending through the primitives of dvProcessControl,
 * with each path first resolved and checked against the resolved root when one is set. Start hands
 * the program to the system and keeps nothing of it; StartAndKeep returns a child to poll;
 * Terminate acts only on an entry that still matches the process now running under its id.
 */
#include "dvPosixProcesses.h"

#include "dvPlatformPath.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// How long ending a process may take before we give up on seeing it gone.
constexpr int kTerminateBoundMs = 10000;

class TPosixChild final : public TdvChildProcess {
public:
    explicit TPosixChild(int aProcessId) : FProcessId(aProcessId) {}
    int ProcessId() const override { return FProcessId; }
    // Once the child has been found ended the answer stays true, so no further wait is made for
    // that id.
    bool HasEnded() override {
        if (!FEnded)
            FEnded = dvChildHasEnded(FProcessId);
        return FEnded;
    }

private:
    int FProcessId;
    bool FEnded = false;
};

} // namespace

std::string dvResolvedPath(const std::string& aPath) {
    if (aPath.empty())
        return {};
    std::error_code error;
    const fs::path absolute = fs::absolute(dvToPath(aPath), error);
    if (error)
        return {};
    // Resolves links as far as the path exists and normalizes the rest by its text: with /home/u
    // as the current folder, "bin/../app" gives /home/u/app even when no such file exists.
    const fs::path resolved = fs::weakly_canonical(absolute, error);
    return error ? std::string() : dvPathText(resolved);
}

bool dvIsInsideFolder(const std::string& aPath, const std::string& aRoot) {
    const std::string path = dvResolvedPath(aPath);
    if (path.empty() || aRoot.empty())
        return false;
    const fs::path root = dvToPath(aRoot);
    const fs::path inner = dvToPath(path);
    // Compares whole path elements, so with root /sb the path /sb/bin/app is inside, /sbx/app is
    // not, and /sb itself is not, since at least one element must follow the root.
    const auto [rootEnd, innerAt] = std::mismatch(root.begin(), root.end(), inner.begin(), inner.end());
    return rootEnd == root.end() && innerAt != inner.end();
}

TdvPosixProcesses::TdvPosixProcesses(const std::string& aRoot, TdvEnvironmentOverrides aChildEnvironment)
    : FRoot(dvResolvedPath(aRoot)), FChildEnvironment(std::move(aChildEnvironment)) {}

bool TdvPosixProcesses::IsInScope(const std::string& aPath) const {
    return FRoot.empty() || dvIsInsideFolder(aPath, FRoot);
}

TdvSpawnRequest TdvPosixProcesses::Request(const std::string& aFile, const std::vector<std::string>& aArgs,
                                           const std::string& aFolder) const {
    return TdvSpawnRequest{aFile, aArgs, aFolder, FChildEnvironment};
}

bool TdvPosixProcesses::Start(const std::string& aFile, const std::vector<std::string>& aArgs,
                              const std::string& aFolder) {
    if (!IsInScope(aFile))
        return false;
    TdvProcessEntry started;
    std::string error;
    return dvSpawnDetached(Request(aFile, aArgs, aFolder), started, error);
}

std::unique_ptr<TdvChildProcess> TdvPosixProcesses::StartAndKeep(const std::string& aFile,
                                                                 const std::vector<std::string>& aArgs,
                                                                 const std::string& aFolder) {
    if (!IsInScope(aFile))
        return nullptr;
    std::string error;
    const int id = dvSpawnChild(Request(aFile, aArgs, aFolder), error);
    return id > 0 ? std::make_unique<TPosixChild>(id) : nullptr;
}

std::vector<TdvProcessEntry> TdvPosixProcesses::List() {
    std::vector<TdvProcessEntry> processes = dvListProcesses();
    // IsInScope holds for every path when there is no root, so the filter only runs for a confined
    // instance.
    if (!FRoot.empty())
        std::erase_if(processes,
                      [this](const TdvProcessEntry& aProcess) { return !IsInScope(aProcess.ExePath); });
    return processes;
}

bool TdvPosixProcesses::Terminate(const TdvProcessEntry& aProcess) {
    // The process must still run the program it was listed with.
    if (aProcess.ProcessId == dvOwnProcessId() || dvProcessExePath(aProcess.ProcessId) != aProcess.ExePath ||
        !IsInScope(aProcess.ExePath))
        return false;
    // dvKillProcess also holds the process to its listed start time, so an id taken over by a
    // later process is left alone.
    return dvKillProcess(aProcess.ProcessId, aProcess.StartTime, kTerminateBoundMs);
}
