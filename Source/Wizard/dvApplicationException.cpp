#include "dvApplicationException.h"

#include "Install/dvAppInit.h"

void dvApplicationException(std::exception_ptr aError) noexcept {
    try {
        // Without the event there is nobody to tell, and nothing may be shown: the exception is dropped.
        dvRaiseApplicationException(std::move(aError));
    } catch (...) {
    }
}
