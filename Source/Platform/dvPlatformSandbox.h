#pragma once
// The sandbox platform: a whole machine's folders inside one root folder, so that nothing outside it
// changes. The running program's own facts (its file, its current folder) stay the real ones.

#include "dvPlatformFolders.h"

#include <string>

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
