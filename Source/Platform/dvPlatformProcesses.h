#pragma once
// Processes: starting programs, waiting for them, finding and ending the processes of a program file.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One running process.
struct TdvProcessEntry {
    int ProcessId = 0;
    // When it started, in the system's own unit: with the id it names one process, even after the
    // id has been given to another.
    uint64_t StartTime = 0;
    // The full path of its program file.
    std::string ExePath;
};

// A started program that the starter waits for.
class TdvChildProcess {
public:
    virtual ~TdvChildProcess() = default;
    virtual int ProcessId() const = 0;
    // Checks without waiting.
    virtual bool HasEnded() = 0;
};

class TdvProcesses {
public:
    virtual ~TdvProcesses() = default;

    // Starts aFile with aArgs in aFolder and does not wait. The process lives on after ours ends and
    // never waits to be reaped. False when it could not be started.
    virtual bool Start(const std::string& aFile, const std::vector<std::string>& aArgs,
                       const std::string& aFolder) = 0;
    // The same, for a caller that waits for the process; empty when it could not be started.
    virtual std::unique_ptr<TdvChildProcess> StartAndKeep(const std::string& aFile,
                                                          const std::vector<std::string>& aArgs,
                                                          const std::string& aFolder) = 0;
    // Every process whose program file can be seen.
    virtual std::vector<TdvProcessEntry> List() = 0;
    // Ends the process at once and waits a moment for it to be gone. False when it is not the
    // listed process any more, is our own, or cannot be ended.
    virtual bool Terminate(const TdvProcessEntry& aProcess) = 0;
};
