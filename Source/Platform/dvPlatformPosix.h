#pragma once
// The real folders of a Linux machine, after the Filesystem Hierarchy Standard and the XDG
// base-directory and user-directory conventions:
//   common application data  /var/lib                      (machine-wide program state)
//   common desktop           /usr/local/share/applications (launchers every user sees)
//   user desktop             $XDG_DESKTOP_DIR, else XDG_DESKTOP_DIR of user-dirs.dirs, else ~/Desktop
//   program files            /opt                          (add-on program packages)
//   Windows folder           /                             (the system's own root)
//   system folder            /etc                          (machine-wide configuration)
//   temp path                $TMPDIR, else /tmp

#include "dvPlatformFolders.h"

#include <functional>
#include <optional>
#include <string>

// Reads one environment variable; empty when unset.
using TdvEnvironment = std::function<std::optional<std::string>(const std::string& aName)>;

class TdvPosixFolders final : public TdvFolders {
public:
    // Tests give their own environment; the default reads the process's.
    explicit TdvPosixFolders(TdvEnvironment aEnvironment = {});

    std::string SpecialFolder(TdvSpecialFolder aFolder) const override;
    std::string WindowsFolder() const override;
    std::string SystemFolder() const override;
    std::string TempPath() const override;
    std::string CurrentDirectory() const override;
    std::string ProgramFilePath() const override;

private:
    std::string Variable(const std::string& aName) const;
    std::string HomeFolder() const;
    std::string UserDesktop() const;
    std::string DesktopOfUserDirs() const;

    TdvEnvironment FEnvironment;
};
