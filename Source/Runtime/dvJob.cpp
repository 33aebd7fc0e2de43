/*
 * Runs jobs so that no exception leaves them: one that escapes goes to a process-wide handler,
 * which a mutex guards.
 */
#include "Runtime/dvJob.h"

#include <mutex>

namespace {

std::mutex GHandlerLock;
TdvJobExceptionHandler GHandler;

void ReportJobException(std::exception_ptr aError) noexcept {
    TdvJobExceptionHandler handler;
    {
        std::lock_guard lock(GHandlerLock);
        // Copied under the lock and called outside it, so the handler may itself call
        // dvSetJobExceptionHandler without deadlock.
        handler = GHandler;
    }
    if (!handler)
        return;
    try {
        handler(aError);
    } catch (...) {
        // The handler is the last stop; nothing is left to tell.
    }
}

} // namespace

void dvRunJob(const TdvJob& aJob) noexcept {
    if (!aJob)
        return;
    try {
        aJob();
    } catch (...) {
        ReportJobException(std::current_exception());
    }
}

void dvSetJobExceptionHandler(TdvJobExceptionHandler aHandler) {
    std::lock_guard lock(GHandlerLock);
    GHandler = std::move(aHandler);
}
