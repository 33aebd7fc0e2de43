#pragma once
// What the benchmark programs read about a process from /proc, and the descriptor limit they raise
// before opening many connections.

#include <cstdint>

// Resident memory in KiB (VmRSS); -1 when it cannot be read. aPid 0: this process.
long dvResidentKiB(int aPid = 0);

// User plus system CPU time in milliseconds; -1 when it cannot be read. aPid 0: this process.
int64_t dvCpuMs(int aPid = 0);

// Threads of the process; -1 when it cannot be read. aPid 0: this process.
long dvThreadCount(int aPid = 0);

// The soft limit of open descriptors raised to the hard limit; returns the limit now in force.
uint64_t dvRaiseDescriptorLimit();
