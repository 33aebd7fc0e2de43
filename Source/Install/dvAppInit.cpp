#include "dvAppInit.h"

#include <mutex>

namespace {

struct TExceptionEventSlot {
    std::mutex Lock;
    TdvExceptionEvent Event;
};

TExceptionEventSlot& ExceptionEventSlot() {
    static TExceptionEventSlot slot;
    return slot;
}

} // namespace

void dvSetApplicationExceptionEvent(TdvExceptionEvent aEvent) {
    auto& slot = ExceptionEventSlot();
    std::lock_guard<std::mutex> guard(slot.Lock);
    slot.Event = std::move(aEvent);
}

bool dvHasApplicationExceptionEvent() {
    auto& slot = ExceptionEventSlot();
    std::lock_guard<std::mutex> guard(slot.Lock);
    return static_cast<bool>(slot.Event);
}

bool dvRaiseApplicationException(std::exception_ptr aError) {
    TdvExceptionEvent event;
    {
        auto& slot = ExceptionEventSlot();
        std::lock_guard<std::mutex> guard(slot.Lock);
        event = slot.Event;
    }
    // Raised outside the lock, so that the handler may set or clear the event.
    if (!event)
        return false;
    event(std::move(aError));
    return true;
}

TAppExceptionHandler::TAppExceptionHandler() {
    dvSetApplicationExceptionEvent([](std::exception_ptr) {});
}

TAppExceptionHandler::~TAppExceptionHandler() {
    dvSetApplicationExceptionEvent(nullptr);
}

bool IsInteractiveStartOf(const TdvCommandLine& aCommandLine) {
    // Neither INSTALL nor UNINSTALL nor a start-pending service: what the service-mode check denies.
    return HasServiceOrUISwitch(aCommandLine) || !IsServiceModeOf(aCommandLine);
}

// The trace lines of the start-up step belong to a diagnostic log that this program never switches
// on, so the unit name is not written anywhere.
bool AppInitNotify(const std::string& aUnitName, bool aIsInitialization) {
    (void)aUnitName;
    (void)aIsInitialization;
    static const bool interactive = IsInteractiveStartOf(dvProcessCommandLine());
    return interactive;
}

TdvAppInit::TdvAppInit() : FInteractive(AppInitNotify("dvAppInit", true)) {
    if (FInteractive)
        FHandler = std::make_unique<TAppExceptionHandler>();
}

TdvAppInit::~TdvAppInit() {
    AppInitNotify("dvAppInit", false);
    FHandler.reset();
}
