/*
 * Reads figures of a process from the Linux /proc file system and raises this process's limit of
 * open descriptors. Memory and thread counts come from "Key:" lines of /proc/<pid>/status. CPU
 * time comes from two fields of /proc/<pid>/stat, turned from clock ticks into milliseconds. Each
 * reader returns -1 when its file or field cannot be read, and a pid of 0 reads /proc/self.
 */
#include "ProcessFigures.h"

#include <fstream>
#include <sstream>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace {

std::string ProcFile(int aPid, const char* aName) {
    return "/proc/" + (aPid == 0 ? std::string("self") : std::to_string(aPid)) + "/" + aName;
}

// The number after "aKey:" in /proc/<pid>/status.
long StatusValue(int aPid, const std::string& aKey) {
    std::ifstream status(ProcFile(aPid, "status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind(aKey + ":", 0) == 0)
            return std::stol(line.substr(aKey.size() + 1));
    return -1;
}

} // namespace

long dvResidentKiB(int aPid) {
    return StatusValue(aPid, "VmRSS");
}

long dvThreadCount(int aPid) {
    return StatusValue(aPid, "Threads");
}

int64_t dvCpuMs(int aPid) {
    std::ifstream stat(ProcFile(aPid, "stat"));
    std::string text;
    if (!std::getline(stat, text))
        return -1;
    // The command name may hold spaces and brackets: the fields count from the last ')'.
    const size_t end = text.rfind(')');
    if (end == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(end + 1));
    std::string field;
    // After the name: state (3) ... utime (14), stime (15).
    for (int i = 3; i < 14 && fields >> field; ++i) {
    }
    long long utime = 0, stime = 0;
    if (!(fields >> utime >> stime))
        return -1;
    const long ticks = sysconf(_SC_CLK_TCK);
    // Example: at 100 ticks a second, utime 250 plus stime 50 gives 300 * 1000 / 100 = 3000 ms.
    return ticks > 0 ? (utime + stime) * 1000 / ticks : -1;
}

uint64_t dvRaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        // Read again so the value returned is the limit in force whether or not setrlimit
        // succeeded.
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur;
}
