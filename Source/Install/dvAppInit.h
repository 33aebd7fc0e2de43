#pragma once
// The application's start-up step: works out once whether this is an interactive start, and for
// one installs the application-wide exception handler that silently drops exceptions escaping to the
// message loop, so that nothing shows an error box.
//
// A program's main creates one TdvAppInit after putting its settings and platform in force and
// before it creates any window or starts background work, and keeps it until the message loop has
// ended. The GUI's application object hands every exception that escapes an event handler to
// dvRaiseApplicationException.

#include "dvUtils.h"

#include <exception>
#include <functional>
#include <memory>
#include <string>

// ---- The application's exception event

using TdvExceptionEvent = std::function<void(std::exception_ptr aError)>;

// Sets the event; an empty one clears it.
void dvSetApplicationExceptionEvent(TdvExceptionEvent aEvent);
bool dvHasApplicationExceptionEvent();
// Hands aError to the event; false when no event is set, so the caller deals with it itself.
bool dvRaiseApplicationException(std::exception_ptr aError);

// While it lives, the application's exception event drops every exception.
class TAppExceptionHandler {
public:
    TAppExceptionHandler();
    ~TAppExceptionHandler();
    TAppExceptionHandler(const TAppExceptionHandler&) = delete;
    TAppExceptionHandler& operator=(const TAppExceptionHandler&) = delete;
};

// ---- The interactive-start flag

// True with " -K SERVICE" or " -UI"; otherwise true unless INSTALL or UNINSTALL is given.
bool IsInteractiveStartOf(const TdvCommandLine& aCommandLine);
// The flag for the process's own command line, worked out on the first call. Units that start
// background work at start-up call it with their name and start the work only when it is true.
bool AppInitNotify(const std::string& aUnitName, bool aIsInitialization);

// ---- The start-up step itself

class TdvAppInit {
public:
    TdvAppInit();
    ~TdvAppInit();
    TdvAppInit(const TdvAppInit&) = delete;
    TdvAppInit& operator=(const TdvAppInit&) = delete;

    bool Interactive() const { return FInteractive; }

private:
    bool FInteractive = false;
    std::unique_ptr<TAppExceptionHandler> FHandler;
};
