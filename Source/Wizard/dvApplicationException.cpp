#include "dvApplicationException.h"

#include <utility>

namespace {

TdvApplicationExceptionEvent& CurrentHandler() {
    static TdvApplicationExceptionEvent handler;
    return handler;
}

} // namespace

void dvSetApplicationExceptionHandler(TdvApplicationExceptionEvent aHandler) {
    CurrentHandler() = std::move(aHandler);
}

void dvApplicationException(std::exception_ptr aError) noexcept {
    try {
        if (const TdvApplicationExceptionEvent& handler = CurrentHandler())
            handler(std::move(aError));
    } catch (...) {
    }
}
