#pragma once
// Where exceptions that escape a GUI event handler end up: the application's exception event of the
// start-up step, whose handler drops them. Nothing shows a message box.

#include <exception>
#include <utility>

// Hands aError to the application's exception event, or drops it when none is set. Never throws:
// a failing handler is ignored as well.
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
