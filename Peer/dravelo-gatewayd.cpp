// dravelo-gatewayd: the gateway and account service that the setup wizard signs in to.
//
//   dravelo-gatewayd [--listen ADDR] [--ports P1[,P2]] [--db FILE] [settings options]
//
// The first line on standard output names the address and the ports it listens on; logins,
// logouts and refusals go to standard error, one line each. SIGINT and SIGTERM end it cleanly.

#include "Settings/dvSettings.h"
#include "dvGateKeys.h"
#include "dvPeerDatabase.h"
#include "dvPeerServer.h"

#include <CLI/CLI.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/signal_set.hpp>

#include <cstdio>
#include <iostream>
#include <sstream>

#include <malloc.h>
#include <sys/resource.h>

namespace {

// "P1[,P2...]" with each port 0 to 65535 (0: the system picks one).
bool ParsePorts(const std::string& aText, std::vector<uint16_t>& aPorts) {
    aPorts.clear();
    std::stringstream parts(aText);
    for (std::string part; std::getline(parts, part, ',');) {
        if (part.empty() || part.size() > 5 || part.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const unsigned long port = std::stoul(part);
        if (port > 65535)
            return false;
        aPorts.push_back(static_cast<uint16_t>(port));
    }
    return !aPorts.empty();
}

std::string DefaultListenAddress(const TdvSettings& aSettings) {
    boost::system::error_code ec;
    boost::asio::ip::make_address(aSettings.AccountHost, ec);
    return ec ? "127.0.0.1" : aSettings.AccountHost;
}

std::string JoinPorts(const std::vector<uint16_t>& aPorts) {
    std::string text;
    for (uint16_t port : aPorts)
        text += (text.empty() ? "" : ",") + std::to_string(port);
    return text;
}

// Every session holds two connections: take as many descriptors as the system allows.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Streams move megabytes through the heap at a time. Memory they free is kept for the next packages:
// handed back to the system at once, it would be taken again a page fault per 4 KiB, which can cost
// as much as the streams' own work. Packages up to a few megabytes come from the heap for the same
// reason.
void KeepFreedMemory() {
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app("Dravelo gateway and account service");
    TdvSettingsCommandLine commandLine(app);
    std::string listen;
    std::string portsText;
    std::string database;
    TdvPeerOptions options;
    app.add_option("--listen", listen,
                   "Address to listen on (default: the account host when it is an address)");
    app.add_option("--ports", portsText, "Ports to listen on, comma-separated; 0 picks a free one");
    app.add_option("--db", database, "SQLite database file; :memory: keeps it in memory");
    app.add_option("--pending-limit", options.PendingLimit, "Seconds a login may wait for its streams")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("--idle-limit", options.IdleLimit, "Seconds a session may stay without contact")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    commandLine.Parse(argc, argv);
    const TdvSettings& settings = commandLine.Settings();

    if (listen.empty())
        listen = DefaultListenAddress(settings);
    std::vector<uint16_t> ports;
    if (!ParsePorts(portsText.empty() ? JoinPorts(settings.AccountPorts) : portsText, ports)) {
        std::cerr << "--ports: expected ports 0 to 65535 separated by commas" << std::endl;
        return 2;
    }
    TdvPeerDatabase db;
    if (const std::string error = db.Open(database.empty() ? dvPeerDefaultDatabase() : database);
        !error.empty()) {
        std::cerr << "database " << error << std::endl;
        return 1;
    }
    RaiseDescriptorLimit();
    KeepFreedMemory();
    options.PrimaryKey = dvGatePrimaryKey(settings.GateKeyConstant);

    boost::asio::io_context context(1);
    TdvPeerServer server(context, options);
    std::vector<uint16_t> taken;
    try {
        taken = server.Listen(listen, ports);
    } catch (const std::exception& e) {
        std::cerr << "cannot listen on " << listen << " " << JoinPorts(ports) << ": " << e.what()
                  << std::endl;
        return 1;
    }
    std::string line = "listening " + listen;
    for (uint16_t port : taken)
        line += " " + std::to_string(port);
    std::cout << line << std::endl;

    boost::asio::signal_set signals(context, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code& aError, int) {
        if (!aError)
            server.Stop();
    });
    context.run();
    TdvPeerServer::Log("stopped");
    return 0;
}
