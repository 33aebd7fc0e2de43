#pragma once
// The sandbox platform: a whole machine's folders inside one root folder, so that nothing outside it
// changes. The running program's own facts (its file, its current folder) stay the real ones.

#include "dvPlatformFolders.h"

#include <string>

struct TdvPlatformParts;

class TdvSandboxFolders final : public TdvFolders {
public:
    // A relative root is taken from the current folder at construction.
    explicit TdvSandboxFolders(const std::string& aRoot);

    const std::string& Root() const { return FRoot; }

    // Each folder is created when first asked for, as a real machine has them all.
    std::string SpecialFolder(TdvSpecialFolder aFolder) const override;
    std::string WindowsFolder() const override;
    std::string SystemFolder() const override;
    std::string TempPath() const override;
    std::string CurrentDirectory() const override;
    std::string ProgramFilePath() const override;

private:
    std::string Existing(const std::string& aRelative) const;

    std::string FRoot;
};

// The system lists of the sandbox at aRoot, which every platform keeps in the sandbox on Linux:
//   services                 aRoot/Services/NAME.service
//   installed programs       aRoot/Uninstall/KEY.entry
//   shortcuts                aRoot/Desktop/NAME.lnk, aRoot/Users/Public/Desktop/NAME.lnk
// Programs the platform starts (services and processes) get aParts.Name and the root in their
// environment (DRAVELO_PLATFORM, DRAVELO_SANDBOX_ROOT), so that they live in the same sandbox.
// aConfined: only programs inside the root are started, seen and ended. Adds Services,
// InstalledPrograms and Shortcuts, and Processes (real processes) when aParts has none.
void dvAddSandboxSystemParts(TdvPlatformParts& aParts, const std::string& aRoot, bool aConfined);
