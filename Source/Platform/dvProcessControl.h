#pragma once
// The operating system's process primitives under the process and service parts of the platform
// layer: starting programs (never through a shell), listing processes, ending one.

#include "dvPlatformProcesses.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Variables set in a started program's environment over those it inherits.
using TdvEnvironmentOverrides = std::vector<std::pair<std::string, std::string>>;

struct TdvSpawnRequest {
    std::string File;              // made absolute before the program is started
    std::vector<std::string> Args; // after the program's own name
    std::string Folder;            // the folder it runs in; empty: ours
    TdvEnvironmentOverrides Environment;
};

// Starts a program that is no child of ours: it outlives our process, belongs to a session of its
// own, reads and writes nothing of ours (standard handles on the null device, none of our other
// handles) and is reaped by the system. aStarted gets its entry.
bool dvSpawnDetached(const TdvSpawnRequest& aRequest, TdvProcessEntry& aStarted, std::string& aError);
// Starts a child of ours, to be waited for with dvChildHasEnded; its standard output and error are
// ours. The process id, or -1.
int dvSpawnChild(const TdvSpawnRequest& aRequest, std::string& aError);
// Reaps the child when it has ended; does not wait.
bool dvChildHasEnded(int aProcessId);

// Every process whose program file we may see.
std::vector<TdvProcessEntry> dvListProcesses();
// The full path of a process's program file; empty when it cannot be seen.
std::string dvProcessExePath(int aProcessId);
// The start time of a process; empty when there is none of that id.
std::optional<uint64_t> dvProcessStartTime(int aProcessId);
// The process of that id and start time still runs (an ended one waiting to be reaped does not).
bool dvIsProcessAlive(int aProcessId, uint64_t aStartTime);
// Sends aSignal to exactly that process (never to another that took its id). False when it is gone.
bool dvSignalProcess(int aProcessId, uint64_t aStartTime, int aSignal);
// Kills exactly that process and waits up to aBoundMs of real time for it to be gone.
bool dvKillProcess(int aProcessId, uint64_t aStartTime, int aBoundMs);
// Our own process id.
int dvOwnProcessId();
