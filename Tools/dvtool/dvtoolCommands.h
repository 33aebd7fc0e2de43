#pragma once
// Command groups of dvtool. Each group adds its subcommands to the application; the subcommand
// the user chose stores what it will do in aAction, which runs once the settings are in force.

#include <functional>

namespace CLI {
class App;
}

// Returns the exit status of the command.
using TdvtoolAction = std::function<int()>;

// services, service NAME (dvtoolServices.cpp).
void dvtoolAddServiceCommands(CLI::App& aApp, TdvtoolAction& aAction);

// file show|read|write, code, scramble, unscramble (dvtoolFile.cpp).
void dvtoolAddFileCommands(CLI::App& aApp, TdvtoolAction& aAction);

// download URL... --to FOLDER: files fetched with the HTTP downloader (dvtoolDownload.cpp).
void dvtoolAddDownloadCommands(CLI::App& aApp, TdvtoolAction& aAction);

// device: this computer's facts, adapters and hardware identifier as JSON (dvtoolDevice.cpp).
void dvtoolAddDeviceCommands(CLI::App& aApp, TdvtoolAction& aAction);

// snapshot FILE: an account snapshot file as tables (dvtoolSnapshot.cpp).
void dvtoolAddSnapshotCommands(CLI::App& aApp, TdvtoolAction& aAction);

// gate HOST[:PORT]: a gateway login with ten pings (dvtoolGate.cpp).
void dvtoolAddGateCommands(CLI::App& aApp, TdvtoolAction& aAction);
