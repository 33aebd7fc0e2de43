// dvtool services, dvtool service NAME: the services of the platform's service manager.
#include "Platform/dvPlatform.h"
#include "Platform/dvPlatformServices.h"
#include "dvtoolCommands.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>

namespace {

// Prints one line per service as name, state text and image path, two blanks apart; an empty
// manager prints "no services" and still exits 0.
int ListServices() {
    TdvServiceManager& services = dvPlatform().Services();
    const std::vector<std::string> names = services.Names();
    if (names.empty()) {
        std::cout << "no services\n";
        return 0;
    }
    for (const std::string& name : names) {
        // Config and Status are asked for separately after Names() was taken, so either may come
        // back empty for a name that has gone in between.
        const auto config = services.Config(name);
        const auto status = services.Status(name);
        // A service removed while we list is left out.
        if (!config || !status)
            continue;
        std::cout << name << "  " << dvServiceRunStateText(status->State) << "  " << config->ImagePath
                  << '\n';
    }
    return 0;
}

// Exits 1 with a message on stderr when the manager has no config or no status for the name;
// otherwise prints every field and exits 0.
int ShowService(const std::string& aName) {
    TdvServiceManager& services = dvPlatform().Services();
    const auto config = services.Config(aName);
    const auto status = services.Status(aName);
    if (!config || !status) {
        std::cerr << "dvtool: no service named " << aName << '\n';
        return 1;
    }
    std::cout << "Name: " << config->Name << '\n'
              << "Display name: " << config->DisplayName << '\n'
              << "Image path: " << config->ImagePath << '\n'
              << "Start type: " << dvServiceStartTypeText(config->StartType) << '\n'
              << "State: " << dvServiceRunStateText(status->State) << '\n'
              << "Process: " << status->ProcessId << '\n'
              << "Check point: " << status->CheckPoint << '\n'
              << "Wait hint: " << status->WaitHint << " ms\n"
              << "Exit code: " << status->ExitCode << '\n';
    return 0;
}

} // namespace

// The callbacks only store what to run in aAction, which is captured by reference and so must
// outlive parsing; the chosen command runs later.
void dvtoolAddServiceCommands(CLI::App& aApp, TdvtoolAction& aAction) {
    aApp.add_subcommand("services",
                        "List the services of the platform's service manager: name, state, image path")
        ->callback([&aAction] { aAction = ListServices; });
    auto* show =
        aApp.add_subcommand("service", "Show one service; exit status 1 when there is none of that name");
    // CLI11 writes NAME into *name while parsing; the shared_ptr is copied into both lambdas, so
    // the string outlives this function.
    auto name = std::make_shared<std::string>();
    show->add_option("NAME", *name, "The service's name")->required();
    // The outer callback runs at parse time and stores the inner one, which reads *name only when
    // the action is run.
    show->callback([&aAction, name] { aAction = [name] { return ShowService(*name); }; });
}
