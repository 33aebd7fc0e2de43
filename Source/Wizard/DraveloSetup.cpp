// DraveloSetup: the installation wizard. It takes the shared settings and no arguments of its own.

#include "Device/dvDevice.h"
#include "Install/dvAppInit.h"
#include "Platform/dvPlatform.h"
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
    TdvPlatformScope platform(dvCreatePlatform(commandLine.Settings()));
    // From here on, exceptions that escape to the message loop are dropped.
    TdvAppInit appInit;
    // This computer's facts, refreshed every 10 s from here to the end of the program.
    TkzDeviceUnit deviceUnit;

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
