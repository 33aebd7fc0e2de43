#pragma once
// Shortcuts on the desktop: a named link to a program file.

#include <optional>
#include <string>
#include <vector>

enum class TdvDesktop {
    dtUser,     // the signed-in user's desktop
    dtAllUsers, // the desktop every user sees
};

struct TdvShortcut {
    std::string Target;
    // The folder the program starts in.
    std::string WorkingFolder;
    std::string Description;
    bool operator==(const TdvShortcut&) const = default;
};

class TdvShortcuts {
public:
    virtual ~TdvShortcuts() = default;

    // True only when a new shortcut was written: one of that name is never replaced, and a name
    // that is not plain (a path separator, "..", a control character) is refused.
    virtual bool Create(TdvDesktop aDesktop, const std::string& aName, const TdvShortcut& aShortcut) = 0;
    virtual std::optional<TdvShortcut> Read(TdvDesktop aDesktop, const std::string& aName) = 0;
    virtual bool Remove(TdvDesktop aDesktop, const std::string& aName) = 0;
    // Where the shortcut of that name lives (whether or not it exists); empty for a name not plain.
    virtual std::string PathOf(TdvDesktop aDesktop, const std::string& aName) = 0;
};
