/*
 * Forks and execs a program whose standard output and error share one pipe, while a reader thread
 * appends whatever arrives to a mutex-guarded string until the pipe closes. Every wait polls its
 * condition every 2 ms for at most 60 seconds, so a hung child fails a test instead of stalling
 * it. Reaping uses waitpid with WNOHANG and records the status once; Wait then also waits for the
 * reader to reach the end of the output. Destruction kills a child not yet seen to end and joins
 * the reader.
 */
#pragma once
// A child process for tests: started with its output (standard output and error together) collected
// as it comes, signalled, and waited for within a bound.

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

class TdvTestProcess {
public:
    // aArguments[0] must be a path to the program, as execv does not search PATH; argv points into
    // aArguments and is built before the fork, so the child gets its own copy.
    explicit TdvTestProcess(const std::vector<std::string>& aArguments) {
        int pipeEnds[2];
        if (::pipe(pipeEnds) != 0)
            throw std::runtime_error("pipe failed");
        std::vector<char*> argv;
        for (const std::string& argument : aArguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        FPid = ::fork();
        if (FPid < 0)
            throw std::runtime_error("fork failed");
        // In the child both streams go to the write end and both original descriptors are closed,
        // leaving only the duplicates; 127 reports that execv itself failed.
        if (FPid == 0) {
            ::dup2(pipeEnds[1], STDOUT_FILENO);
            ::dup2(pipeEnds[1], STDERR_FILENO);
            ::close(pipeEnds[0]);
            ::close(pipeEnds[1]);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(pipeEnds[1]);
        // The write end is closed in the parent first, so the reader's read returns 0 once every
        // process holding the pipe has closed it.
        FReader = std::thread([this, fd = pipeEnds[0]] {
            char buffer[4096];
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
                std::lock_guard lock(FLock);
                FOutput.append(buffer, static_cast<size_t>(n));
            }
            ::close(fd);
            // Set only after the descriptor is closed, so a Wait that saw it finds the output
            // complete.
            FOutputEnded = true;
        });
    }
    // A child not yet reaped is killed and reaped before the join, since the reader ends only when
    // the pipe closes.
    ~TdvTestProcess() {
        if (!FExited) {
            ::kill(FPid, SIGKILL);
            Wait();
        }
        if (FReader.joinable())
            FReader.join();
    }
    TdvTestProcess(const TdvTestProcess&) = delete;
    TdvTestProcess& operator=(const TdvTestProcess&) = delete;

    std::string Output() const {
        std::lock_guard lock(FLock);
        return FOutput;
    }
    // Waits, bounded, until the output holds aText.
    bool WaitForOutput(const std::string& aText, int aOccurrences = 1) const {
        return Until([&] { return Count(Output(), aText) >= aOccurrences; });
    }
    void Signal(int aSignal) { ::kill(FPid, aSignal); }
    // Whether it has ended, without waiting.
    bool Exited() { return FExited || Reap(); }
    // The exit status (128 + signal when killed), or -1 when the bound passed first.
    int Wait() {
        // Reaping and the end of output each get their own 60-second bound; the status is returned
        // whatever the second wait yields.
        if (!FExited && !Until([&] { return Reap(); }))
            return -1;
        Until([&] { return FOutputEnded.load(); });
        return FStatus;
    }

    // Counts non-overlapping matches, as the search resumes after each one: "aa" occurs once in
    // "aaa".
    static int Count(const std::string& aText, const std::string& aPart) {
        int count = 0;
        for (size_t at = aText.find(aPart); at != std::string::npos;
             at = aText.find(aPart, at + aPart.size()))
            ++count;
        return count;
    }

private:
    bool Reap() {
        int status = 0;
        // waitpid answers 0 while the child runs and -1 on error; only a return equal to FPid
        // means it was reaped.
        if (::waitpid(FPid, &status, WNOHANG) != FPid)
            return false;
        FExited = true;
        // A normal exit gives its exit code; a death by signal gives 128 plus the signal, so
        // SIGKILL (9) gives 137.
        FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }
    template <class F>
    static bool Until(F aDone) {
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!aDone()) {
            if (std::chrono::steady_clock::now() >= bound)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    pid_t FPid = -1;
    std::thread FReader;
    mutable std::mutex FLock;
    std::string FOutput;
    std::atomic<bool> FOutputEnded{false};
    bool FExited = false;
    int FStatus = -1;
};
