/*
 * Reads whole files with POSIX calls: dvReadWholeFile opens the file, reads until end of file,
 * closes it and raises std::system_error on failure, and dvTryReadWholeFile turns that exception
 * into an empty result.
 */
#include "dvFileRead.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace {

// Reads to the end; false with errno set when a read fails.
bool ReadToEnd(int aHandle, std::string& aBytes) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(aHandle, buffer, sizeof buffer);
        // A read cut short by a signal is retried rather than counted as a failure.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got == 0;
        aBytes.append(buffer, static_cast<size_t>(got));
    }
}

} // namespace

std::string dvReadWholeFile(const std::string& aPath) {
    const int handle = ::open(aPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle < 0)
        throw std::system_error(errno, std::generic_category(), "cannot open " + aPath);
    std::string bytes;
    const bool complete = ReadToEnd(handle, bytes);
    // errno is saved before close, which may overwrite it, so the exception reports the read's own
    // error.
    const int error = errno;
    ::close(handle);
    if (!complete)
        throw std::system_error(error, std::generic_category(), "cannot read " + aPath);
    return bytes;
}

std::optional<std::string> dvTryReadWholeFile(const std::string& aPath) {
    try {
        return dvReadWholeFile(aPath);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}
