#pragma once
// Service control for the installation threads: whether a service exists or runs, starting and
// stopping it with bounded waits, the program file of a service, ending the processes of a program
// file, and running a program with parameters.
//
// Everything goes through dvPlatform(): its service manager (an empty machine name means this
// computer; another machine is not reached and counts as no service manager) and its processes.
// Every wait goes through a clock, dvClock() unless one is given. No function raises to its caller.
// Called from worker threads; the waits block only the calling thread.

#include "Runtime/dvClock.h"

#include <string>

// What GetServiceState reports (2 is never given).
enum class TdvServiceState : int {
    svcQueryError = 0, // the query raised an error
    svcUnknown = 1,    // no service manager, no such service, a failed query, or another state
    svcRunning = 3,
    svcPaused = 4,
    svcStopped = 5,
    svcStartPending = 6, // start pending or continue pending
    svcPausePending = 7,
    svcStopPending = 8,
};

bool ServiceExists(const std::string& aMachine, const std::string& aName);
bool IsServiceRunning(const std::string& aMachine, const std::string& aName);
TdvServiceState GetServiceState(const std::string& aMachine, const std::string& aName);

// Starts the service and waits while it reports start-pending with a growing checkpoint, sleeping
// its wait hint between queries, for at most 10 000 ms. True when it runs at the end.
bool StartServiceAndWait(const std::string& aMachine, const std::string& aName, TdvClock& aClock = dvClock());
// Asks the service to stop and checks every 2000 ms while its checkpoint does not fall, for at
// most 60 000 ms; then, unless it stopped, ends the processes of its program file and asks again.
// True when it is stopped at the end.
bool StopServiceAndWait(const std::string& aMachine, const std::string& aName, TdvClock& aClock = dvClock());

// The service's program file from its image path: the quoted part when the path starts with a
// quote (arguments dropped), else the whole trimmed path; "%SystemRoot%" and then "\SystemRoot"
// (the first of each, in any case) become WindowsFolder(). Empty when there is no such service.
std::string GetServiceImagePath(const std::string& aName);

// Ends every process whose program file has aPath's file name, or is aPath itself (both compared
// without regard to case). Never our own process. True when at least one was ended; false for an
// empty path.
bool KillProcessesOfFile(const std::string& aPath);

// Starts aFileName in its own folder with aParameters, split as Windows splits a command line
// (double quotes group words), without waiting. False when the file does not exist or could not
// be started.
bool RunFile(const std::string& aFileName, const std::string& aParameters);
// The same, then waits for the program to end, checking every 100 ms without a time limit.
// Returns whether it was started.
bool RunFileAndWait(const std::string& aFileName, const std::string& aParameters,
                    TdvClock& aClock = dvClock());

// The platform's Windows folder, without a trailing separator.
std::string WindowsFolder();
