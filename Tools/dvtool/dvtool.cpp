/*
 * Builds dvtool's command line from the shared settings options and every command group; at most
 * one subcommand is allowed. Parsing puts the settings in force and lets the chosen subcommand's
 * callback fill action; with none, help is printed with status 0.
 */
#include "Settings/dvSettings.h"
#include "dvtoolCommands.h"

#include <CLI/CLI.hpp>

#include <iostream>

int main(int argc, char** argv) {
    CLI::App app("dvtool: look into what Dravelo Setup writes and talks to", "dvtool");
    TdvSettingsCommandLine commandLine(app);
    TdvtoolAction action;
    (void)action;
    dvtoolAddServiceCommands(app, action);
    dvtoolAddFileCommands(app, action);
    dvtoolAddDownloadCommands(app, action);
    dvtoolAddDeviceCommands(app, action);
    dvtoolAddSnapshotCommands(app, action);
    dvtoolAddGateCommands(app, action);
    app.require_subcommand(0, 1);
    commandLine.Parse(argc, argv);
    if (!action) {
        std::cout << app.help();
        return 0;
    }
    return action();
}
