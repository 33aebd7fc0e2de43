#pragma once
// A job: a piece of work handed to another thread (the main thread, a job thread, the pool, a timer).

#include <exception>
#include <functional>

using TdvJob = std::function<void()>;

// Receives an exception that escaped a job.
using TdvJobExceptionHandler = std::function<void(std::exception_ptr)>;

// Runs aJob. An exception escaping it goes to the process-wide handler; without one it is dropped,
// as the message loop drops exceptions that reach it, so the thread running the job carries on.
void dvRunJob(const TdvJob& aJob) noexcept;

// Sets the process-wide handler (an empty one drops). Usually set once at start-up.
void dvSetJobExceptionHandler(TdvJobExceptionHandler aHandler);
