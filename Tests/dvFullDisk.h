#pragma once
// A disk that fills up halfway through a write: the write runs in a child process whose files may
// not grow past 1000 bytes.

#include <csignal>
#include <functional>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// True when aWrite, run on the full disk, reported failure with an error text.
inline bool WriteFailsOnAFullDisk(const std::function<bool(std::string& aError)>& aWrite) {
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string error;
        const bool written = aWrite(error);
        _exit(!written && !error.empty() ? 0 : 1);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
