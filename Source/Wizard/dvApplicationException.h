#pragma once
// Where exceptions that escape a GUI event handler end up. Nothing shows a message box: the handler
// in force decides, and the one set at start-up drops them.

#include <exception>
#include <functional>
#include <utility>

using TdvApplicationExceptionEvent = std::function<void(std::exception_ptr aError)>;

// Replaces the process-wide handler; an empty one drops every exception. GUI thread only.
void dvSetApplicationExceptionHandler(TdvApplicationExceptionEvent aHandler);

// Hands aError to the handler in force. Never throws: a failing handler is ignored as well.
void dvApplicationException(std::exception_ptr aError) noexcept;

// Wraps a handler the GUI toolkit calls so that its exceptions go to dvApplicationException right
// there. The toolkit's own frames are built without exception support: an exception unwinding
// through them skips their clean-up, so it must not leave the handler.
template <class THandler>
auto dvGuarded(THandler aHandler) {
    return [handler = std::move(aHandler)]() noexcept {
        try {
            handler();
        } catch (...) {
            dvApplicationException(std::current_exception());
        }
    };
}
