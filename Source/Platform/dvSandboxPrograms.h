#pragma once
// The sandbox's installed-programs list and desktop shortcuts.
//
// Installed programs: one file per key in a folder of the sandbox, each value a line
// "Name=text:VALUE" or "Name=dword:NUMBER" (as the registry's two kinds of value).
//
// Shortcuts: a file NAME.lnk on the sandbox's user or all-users desktop. The name is the system's
// (desktop + name + ".lnk"), so an older link of the same name is found as the system would find
// it; the content is a freedesktop.org desktop entry naming the target (Exec), the working folder
// (Path) and the description (Comment), which Linux desktops read once the file is renamed.

#include "dvPlatformInstalledPrograms.h"
#include "dvPlatformShortcuts.h"
#include "dvSandboxStore.h"

#include <string>

class TdvSandboxInstalledPrograms final : public TdvInstalledPrograms {
public:
    explicit TdvSandboxInstalledPrograms(const std::string& aFolder);

    bool WriteValues(const std::string& aKey, const TdvEntryValues& aValues) override;
    std::optional<TdvEntryValues> Read(const std::string& aKey) override;
    bool Remove(const std::string& aKey) override;
    std::vector<std::string> Keys() override;

private:
    TdvSandboxStore FStore;
};

class TdvSandboxShortcuts final : public TdvShortcuts {
public:
    // The desktops of the sandbox at aRoot.
    explicit TdvSandboxShortcuts(const std::string& aRoot);

    bool Create(TdvDesktop aDesktop, const std::string& aName, const TdvShortcut& aShortcut) override;
    std::optional<TdvShortcut> Read(TdvDesktop aDesktop, const std::string& aName) override;
    bool Remove(TdvDesktop aDesktop, const std::string& aName) override;
    std::string PathOf(TdvDesktop aDesktop, const std::string& aName) override;

private:
    std::string FRoot;
};

// The desktop entry of a shortcut, and back; empty when the text is not one.
std::string dvDesktopEntryText(const std::string& aName, const TdvShortcut& aShortcut);
std::optional<TdvShortcut> dvShortcutOfDesktopEntry(const std::string& aText);
