#pragma once
// Where the system keeps things: the folders the installation reads and writes.

#include <string>

// The shell folders the installation asks for by id.
enum class TdvSpecialFolder {
    sfCommonAppData, // application data shared by every user
    sfCommonDesktop, // the desktop every user sees
    sfUserDesktop,   // the signed-in user's desktop
    sfProgramFiles,  // where installed programs live
};

// Every answer is a full path without a trailing separator, or an empty text when the system has
// no such folder.
class TdvFolders {
public:
    virtual ~TdvFolders() = default;

    virtual std::string SpecialFolder(TdvSpecialFolder aFolder) const = 0;
    // The operating system's own folder and its folder of system programs.
    virtual std::string WindowsFolder() const = 0;
    virtual std::string SystemFolder() const = 0;
    virtual std::string TempPath() const = 0;
    virtual std::string CurrentDirectory() const = 0;
    // The running program's own file.
    virtual std::string ProgramFilePath() const = 0;
};
