#pragma once
// The wizard's application object: an exception that escapes an event handler is handed to
// dvApplicationException instead of ending the program, and the wizard stays where it was.

#include <QApplication>

class TdvSetupApplication : public QApplication {
public:
    TdvSetupApplication(int& aArgc, char** aArgv);

    bool notify(QObject* aReceiver, QEvent* aEvent) override;
};
