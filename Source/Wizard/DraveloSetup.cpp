// DraveloSetup: the installation wizard. It takes the shared settings and no arguments of its own.

#include "Install/dvAppInit.h"
#include "Runtime/dvQtMainThread.h"
#include "Settings/dvSettings.h"
#include "dvSetupApplication.h"
#include "ufrmDVSetup_Main.h"

#include <CLI/CLI.hpp>

int main(int argc, char** argv) {
    // A bad option ends the program with one line before any window opens.
    CLI::App options("DraveloSetup: the Dravelo installation wizard", "DraveloSetup");
    TdvSettingsCommandLine commandLine(options);
    commandLine.Parse(argc, argv);
    // From here on, exceptions that escape to the message loop are dropped.
    TdvAppInit appInit;

    TdvSetupApplication application(argc, argv);
    // Background threads reach the GUI thread through the application's event loop. Declared before
    // the main form, so that it outlives the form's tear-down.
    TdvQtMainThread mainThread;
    dvSetMainThread(&mainThread);
    // A parentless window has its own task-bar button, so the wizard shows there while it runs.
    TfrmDVSetup_Main mainForm;
    mainForm.show();
    return application.exec();
}
