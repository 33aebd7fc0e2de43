/*
 * Catches any exception that escapes event delivery and passes it to dvApplicationException. The
 * event then counts as unhandled (false), and the program runs on.
 */
#include "dvSetupApplication.h"

#include "dvApplicationException.h"

TdvSetupApplication::TdvSetupApplication(int& aArgc, char** aArgv) : QApplication(aArgc, aArgv) {}

bool TdvSetupApplication::notify(QObject* aReceiver, QEvent* aEvent) {
    try {
        return QApplication::notify(aReceiver, aEvent);
    } catch (...) {
        dvApplicationException(std::current_exception());
        return false;
    }
}
