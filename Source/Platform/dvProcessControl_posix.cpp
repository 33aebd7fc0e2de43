/*
 * Wraps the Linux process calls the platform layer builds on. Both spawn paths first turn a
 * request into one prepared block of argument and environment strings, so nothing is built after a
 * fork: dvSpawnDetached forks twice and learns the program's id and any start error through a
 * pipe, while dvSpawnChild uses posix_spawn and leaves the child for dvChildHasEnded to reap.
 * Process facts come from /proc, and signalling or killing goes through a process handle kept only
 * once the process's start time matches, so an id that passed to another process is not acted on.
 */
#include "dvProcessControl.h"

#include "dvFileRead.h"
#include "dvPlatformPath.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Process handles through the system calls themselves: glibc 2.36 declares its wrappers without C
// linkage.
int OpenProcessHandle(int aProcessId) {
    return static_cast<int>(syscall(SYS_pidfd_open, aProcessId, 0));
}

bool SendSignal(int aHandle, int aSignal) {
    // A signal sent through the handle reaches the process it was opened on, even if that
    // process's id has since been given to another.
    return syscall(SYS_pidfd_send_signal, aHandle, aSignal, nullptr, 0) == 0;
}

// Everything a started program needs, built before the fork: the child may only make system calls.
struct TPreparedSpawn {
    std::string File;
    std::string Folder;
    std::vector<std::string> Strings;
    // Argv and Envp point into the buffers of Strings, so Strings must not change once they are
    // taken; each list ends with a null pointer as execve requires.
    std::vector<char*> Argv;
    std::vector<char*> Envp;
};

TPreparedSpawn Prepare(const TdvSpawnRequest& aRequest) {
    TPreparedSpawn prepared;
    std::error_code error;
    // Made absolute because the program may change folder before execve, where a relative name
    // would then be looked up from the new folder.
    prepared.File = dvPathText(std::filesystem::absolute(dvToPath(aRequest.File), error));
    prepared.Folder = aRequest.Folder;

    std::vector<std::string> environment;
    // Every inherited variable whose name an override sets is dropped, then the overrides are
    // appended in their order: with PATH=/usr/bin and HOME=/h inherited and the override PATH=/x,
    // the program gets HOME=/h and PATH=/x.
    for (char** variable = environ; variable && *variable; ++variable) {
        const std::string entry = *variable;
        const std::string name = entry.substr(0, entry.find('='));
        bool overridden = false;
        for (const auto& [overrideName, value] : aRequest.Environment)
            overridden = overridden || overrideName == name;
        if (!overridden)
            environment.push_back(entry);
    }
    for (const auto& [name, value] : aRequest.Environment)
        environment.push_back(name + "=" + value);

    const size_t argCount = aRequest.Args.size() + 1;
    prepared.Strings.push_back(prepared.File);
    prepared.Strings.insert(prepared.Strings.end(), aRequest.Args.begin(), aRequest.Args.end());
    prepared.Strings.insert(prepared.Strings.end(), environment.begin(), environment.end());
    // The first argCount strings are the program and its arguments, the rest the environment: File
    // /bin/x, Args {"-a"} and two variables give Argv {"/bin/x", "-a", null} and Envp {E1, E2,
    // null}.
    for (size_t i = 0; i < prepared.Strings.size(); ++i)
        (i < argCount ? prepared.Argv : prepared.Envp).push_back(prepared.Strings[i].data());
    prepared.Argv.push_back(nullptr);
    prepared.Envp.push_back(nullptr);
    return prepared;
}

// In the started program: default signal handling and nothing blocked, whatever the starter had.
void ResetSignals() {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    // SIGKILL and SIGSTOP cannot be changed; sigaction refuses them and the loop goes on.
    for (int signal = 1; signal < NSIG; ++signal)
        sigaction(signal, &action, nullptr);
}

bool WriteAll(int aFd, const void* aData, size_t aSize) {
    const char* data = static_cast<const char*>(aData);
    while (aSize > 0) {
        const ssize_t written = write(aFd, data, aSize);
        if (written < 0 && errno == EINTR)
            continue;
        // A write of zero bytes ends the loop as a failure rather than repeating forever.
        if (written <= 0)
            return false;
        data += written;
        aSize -= static_cast<size_t>(written);
    }
    return true;
}

// Reads exactly aSize bytes; false at an earlier end of the pipe.
bool ReadAll(int aFd, void* aData, size_t aSize) {
    char* data = static_cast<char*>(aData);
    while (aSize > 0) {
        const ssize_t got = read(aFd, data, aSize);
        if (got < 0 && errno == EINTR)
            continue;
        // A read of zero bytes is the end of the pipe: the writer closed it before aSize bytes
        // came.
        if (got <= 0)
            return false;
        data += got;
        aSize -= static_cast<size_t>(got);
    }
    return true;
}

// The grandchild: its own session's member, no handle of ours, then the program.
[[noreturn]] void RunDetached(const TPreparedSpawn& aPrepared, int aReportFd) {
    ResetSignals();
    // The null device takes the three standard handles; when open itself returned 0, 1 or 2 that
    // handle is one of them and stays open.
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        if (null > 2)
            close(null);
    }
    // Every other handle closes when the program starts; the report pipe tells of a failed start.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    // error stays 0 only while every step works; execve returns only when it fails, leaving the
    // reason in errno.
    int error = 0;
    if (!aPrepared.Folder.empty() && chdir(aPrepared.Folder.c_str()) != 0)
        error = errno;
    if (error == 0) {
        execve(aPrepared.File.c_str(), aPrepared.Argv.data(), aPrepared.Envp.data());
        error = errno;
    }
    // Reached only on failure: after a successful execve the report handle, opened with O_CLOEXEC,
    // is closed and the starter sees the pipe end.
    WriteAll(aReportFd, &error, sizeof error);
    _exit(127);
}

std::string ReadFileText(const std::string& aPath) {
    return dvTryReadWholeFile(aPath).value_or("");
}

// The fields of /proc/PID/stat after the command name, which may hold blanks and brackets.
std::vector<std::string> StatFields(int aProcessId) {
    const std::string stat = ReadFileText("/proc/" + std::to_string(aProcessId) + "/stat");
    // The last ')' ends the command name, which may itself hold ')' or blanks: "12 (a) b) S 1"
    // gives the fields "S" and "1".
    const size_t close = stat.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos)
        return fields;
    size_t at = close + 1;
    while (at < stat.size()) {
        while (at < stat.size() && stat[at] == ' ')
            ++at;
        const size_t end = stat.find(' ', at);
        const size_t stop = end == std::string::npos ? stat.size() : end;
        if (stop > at)
            fields.push_back(stat.substr(at, stop - at));
        at = stop;
    }
    return fields;
}

// State (field 3) and start time (field 22), counted from 1 as the proc manual does.
constexpr size_t kStateField = 0;
constexpr size_t kStartTimeField = 19;

} // namespace

std::string dvProcessExePath(int aProcessId) {
    std::string buffer(4096, '\0');
    const std::string link = "/proc/" + std::to_string(aProcessId) + "/exe";
    const ssize_t length = readlink(link.c_str(), buffer.data(), buffer.size());
    // readlink adds no terminating zero and stops at the buffer's size, so a length that fills the
    // buffer may be cut short and is refused.
    if (length <= 0 || static_cast<size_t>(length) >= buffer.size())
        return {};
    buffer.resize(static_cast<size_t>(length));
    // The kernel appends this text when the program file was removed after the start; cutting it
    // gives back the path the process was started from.
    const std::string deleted = " (deleted)";
    if (buffer.size() > deleted.size() &&
        buffer.compare(buffer.size() - deleted.size(), deleted.size(), deleted) == 0)
        buffer.resize(buffer.size() - deleted.size());
    return buffer;
}

namespace {

// A handle on exactly that process, or -1.
int OpenProcess(int aProcessId, uint64_t aStartTime) {
    if (aProcessId <= 0)
        return -1;
    const int handle = OpenProcessHandle(aProcessId);
    if (handle < 0)
        return -1;
    // Checked after the handle is open: from then on the id cannot pass to another process.
    if (dvProcessStartTime(aProcessId) != aStartTime) {
        close(handle);
        return -1;
    }
    return handle;
}

} // namespace

bool dvSpawnDetached(const TdvSpawnRequest& aRequest, TdvProcessEntry& aStarted, std::string& aError) {
    const TPreparedSpawn prepared = Prepare(aRequest);
    int report[2];
    // O_CLOEXEC closes both ends in the program at its start, so the pipe reaches its end without
    // a word when execve succeeds.
    if (pipe2(report, O_CLOEXEC) != 0) {
        aError = std::strerror(errno);
        return false;
    }
    const pid_t middle = fork();
    if (middle < 0) {
        aError = std::strerror(errno);
        close(report[0]);
        close(report[1]);
        return false;
    }
    if (middle == 0) {
        // The middle process makes a session, starts the program in it and ends at once, so the
        // program is handed to the system and never waits for us to reap it.
        close(report[0]);
        // The new session is the middle process's; the program forked next belongs to it and is
        // left without a parent of ours once the middle one exits.
        setsid();
        const pid_t program = fork();
        if (program == 0)
            RunDetached(prepared, report[1]);
        const int id = program;
        // The program's id, or -1 when the second fork failed, which the starter turns into an
        // error.
        WriteAll(report[1], &id, sizeof id);
        _exit(program < 0 ? 1 : 0);
    }
    // Our copy of the write end is closed so the reads below see the pipe's end once the middle
    // process and the program have let go of theirs.
    close(report[1]);
    int id = -1;
    int error = 0;
    const bool gotId = ReadAll(report[0], &id, sizeof id);
    // The pipe ends without a word when the program started; else it carries the reason.
    const bool failed = gotId && ReadAll(report[0], &error, sizeof error);
    close(report[0]);
    // Reaps the middle process, which exits at once after writing, so this does not wait long;
    // interrupted waits are retried.
    while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (!gotId || id <= 0) {
        aError = "cannot start a process";
        return false;
    }
    if (failed) {
        aError = std::strerror(error);
        return false;
    }
    aStarted.ProcessId = id;
    // 0 when the program has already ended and its /proc entry is gone.
    aStarted.StartTime = dvProcessStartTime(id).value_or(0);
    aStarted.ExePath = prepared.File;
    return true;
}

int dvSpawnChild(const TdvSpawnRequest& aRequest, std::string& aError) {
    const TPreparedSpawn prepared = Prepare(aRequest);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // A glibc extension: the child changes to the folder before the program starts.
    if (!prepared.Folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, prepared.Folder.c_str());
    // Standard input comes from the null device, standard output and error stay ours, and every
    // handle from 3 up is closed in the child.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t id = -1;
    const int result = posix_spawn(&id, prepared.File.c_str(), &actions, &attributes, prepared.Argv.data(),
                                   prepared.Envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (result != 0) {
        // posix_spawn returns the error number itself rather than setting errno.
        aError = std::strerror(result);
        return -1;
    }
    return id;
}

bool dvChildHasEnded(int aProcessId) {
    while (true) {
        // With WNOHANG, waitpid gives 0 while the child runs, its id once reaped, and -1 when it
        // is not, or no longer, our child.
        const pid_t result = waitpid(aProcessId, nullptr, WNOHANG);
        if (result < 0 && errno == EINTR)
            continue;
        // Gone already (reaped elsewhere) counts as ended.
        return result != 0;
    }
}

std::vector<TdvProcessEntry> dvListProcesses() {
    std::vector<TdvProcessEntry> processes;
    std::error_code error;
    // An error ends the walk; the processes gathered so far are returned.
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const int id = std::stoi(name);
        TdvProcessEntry entry;
        entry.ProcessId = id;
        entry.ExePath = dvProcessExePath(id);
        const auto start = dvProcessStartTime(id);
        // Skips processes whose program file cannot be read, such as kernel threads and other
        // users' processes, and those that ended during the walk.
        if (entry.ExePath.empty() || !start)
            continue;
        entry.StartTime = *start;
        processes.push_back(std::move(entry));
    }
    return processes;
}

std::optional<uint64_t> dvProcessStartTime(int aProcessId) {
    if (aProcessId <= 0)
        return std::nullopt;
    const std::vector<std::string> fields = StatFields(aProcessId);
    if (fields.size() <= kStartTimeField)
        return std::nullopt;
    try {
        // The start time in clock ticks after boot, as the proc manual gives it; a field that is
        // no number gives nullopt instead of an exception.
        return std::stoull(fields[kStartTimeField]);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool dvIsProcessAlive(int aProcessId, uint64_t aStartTime) {
    if (aProcessId <= 0)
        return false;
    const std::vector<std::string> fields = StatFields(aProcessId);
    // Compared as text, so a start time of 4711 matches only the field "4711"; a process whose id
    // was reused has another start time and counts as gone.
    if (fields.size() <= kStartTimeField || fields[kStartTimeField] != std::to_string(aStartTime))
        return false;
    // Z is a zombie waiting to be reaped, X a process already dead.
    return fields[kStateField] != "Z" && fields[kStateField] != "X";
}

bool dvSignalProcess(int aProcessId, uint64_t aStartTime, int aSignal) {
    const int handle = OpenProcess(aProcessId, aStartTime);
    if (handle < 0)
        return false;
    const bool sent = SendSignal(handle, aSignal);
    close(handle);
    return sent;
}

bool dvKillProcess(int aProcessId, uint64_t aStartTime, int aBoundMs) {
    const int handle = OpenProcess(aProcessId, aStartTime);
    if (handle < 0)
        return false;
    bool ended = false;
    if (SendSignal(handle, SIGKILL)) {
        // The handle becomes readable once the process has ended.
        pollfd wait{handle, POLLIN, 0};
        int result;
        // Retried when interrupted; 0 means the bound passed with the process still there, and the
        // kill counts as failed.
        while ((result = poll(&wait, 1, aBoundMs)) < 0 && errno == EINTR) {
        }
        ended = result > 0;
    }
    close(handle);
    return ended;
}

int dvOwnProcessId() {
    return static_cast<int>(getpid());
}
