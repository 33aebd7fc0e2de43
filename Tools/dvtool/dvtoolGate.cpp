// dvtool gate HOST[:PORT]: logs in to a gateway as the program does, prints the UID it gives, the
// address it sees for this computer and the round-trip time of ten pings, and logs out.

#include "Runtime/dvHeadlessMainThread.h"
#include "Settings/dvSettings.h"
#include "dvGateCli.h"
#include "dvGateCliInfo.h"
#include "dvGateKeys.h"
#include "dvtoolCommands.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>

namespace {

// Upper bounds in milliseconds for the login wait and for each ping's answer.
constexpr uint64_t kLoginBoundMs = 60000;
constexpr uint64_t kPingBoundMs = 10000;
constexpr int kPings = 10;
// Connection attempts allowed per port before the login wait gives up.
constexpr int kTriesPerPort = 4;
// Ports added, in this order, when the address names none.
constexpr uint16_t kDefaultPorts[] = {27400, 8080};

// The tool needs no module manager; this one only takes what the client tells it.
class TNoManager : public TdvGateClientManagerHooks {
public:
    void SetClient(TdvHttpGateClient*) override {}
    TGateModuleManagerCliStatus ConnStatus() const override { return FStatus; }
    void SetConnStatus(TGateModuleManagerCliStatus aValue) override { FStatus = aValue; }
    void SetCompressionLevel(TdvCompressionLevel) override {}
    void ServerCodeChanged() override {}
    void LoggedIn() override {}
    void ProcessData(TdvHttpGateClient*, TGateClientDataPackage*, bool& aHandled) override {
        aHandled = true;
    }
    void RequestReceived(const TBytes&) override {}
    void RequestIdGateway(uint32_t, uint32_t) override {}
    void RequestAnswered(uint32_t, uint32_t, uint32_t, const TBytes&) override {}
    void ModuleDataReceived(uint32_t, uint32_t, uint32_t, const TBytes&) override {}
    void ModuleItemRemoved(uint32_t, uint32_t) override {}
    void ModuleItemConnectionReceived(uint32_t, uint32_t, const TBytes&) override {}
    void ModuleItemConnectionRemoved(uint32_t, uint32_t, uint32_t) override {}
    void ModuleItemConnectionStatus(uint32_t, uint32_t, uint32_t, uint8_t, uint8_t, uint8_t) override {}

private:
    std::atomic<TGateModuleManagerCliStatus> FStatus{manager_NotReady};
};

// "host" or "host:port"; false for a port that is not 1..65535.
bool SplitAddress(const std::string& aText, std::string& aHost, uint16_t& aPort) {
    // The last colon splits: "gw:8080" gives host "gw" and port 8080; "gw" gives port 0, meaning
    // the default ports; ":80", "gw:0" and "gw:80x" are refused.
    const auto colon = aText.rfind(':');
    aHost = aText.substr(0, colon);
    aPort = 0;
    if (colon == std::string::npos)
        return !aHost.empty();
    unsigned port = 0;
    const char* first = aText.data() + colon + 1;
    const char* last = aText.data() + aText.size();
    const auto [end, error] = std::from_chars(first, last, port);
    if (error != std::errc() || end != last || port == 0 || port > 65535)
        return false;
    aPort = static_cast<uint16_t>(port);
    return !aHost.empty();
}

int RunGate(const std::string& aAddress) {
    std::string host;
    uint16_t port;
    if (!SplitAddress(aAddress, host, port)) {
        std::cerr << "dvtool gate: not an address: " << aAddress << "\n";
        return 2;
    }
    TdvHeadlessMainThread main;
    // Set before the client exists; the inner block destroys the client before it is reset.
    dvSetMainThread(&main);
    TNoManager manager;
    int status = 0;
    {
        TdvHttpGateClient client(std::make_unique<TdvGateClientConnectionInfo>());
        client.Gateways().AddAddress(host);
        if (port != 0) {
            client.Gateways().AddPort(port);
        } else {
            for (uint16_t each : kDefaultPorts)
                client.Gateways().AddPort(each);
        }
        client.SetGatePrimaryKey(dvGatePrimaryKey());
        client.SetModuleManager(&manager);
        std::string lastError;
        // Keeps the last non-empty connection error so the failure message can quote it.
        client.OnStatus = [&](TdvHttpGateClient* aClient, TGateConnectionStatus aStatus) {
            if (aStatus == gcs_ConnectionError && !aClient->State().LastError.empty())
                lastError = aClient->State().LastError;
        };
        client.SetAutoLogin(true);
        // Every address and port is tried a few times before the tool gives up.
        const int maxTries = kTriesPerPort * static_cast<int>(client.Gateways().PortList().size());
        // Returns on a ready login, on running out of tries, or after 60 s, whichever comes first.
        main.RunUntil(
            [&] {
                return (client.Status() == gcs_Online && client.Ready()) ||
                       client.ConnectionTry() >= maxTries;
            },
            kLoginBoundMs);
        if (client.Status() != gcs_Online || !client.Ready()) {
            std::cerr << "dvtool gate: no login at " << aAddress
                      << (lastError.empty() ? std::string() : " (" + lastError + ")") << "\n";
            status = 1;
        } else {
            std::cout << "UID: " << client.MyUID() << "\n";
            std::cout << "Address seen by the gateway: " << client.MyIP() << "\n";
            std::cout << "Gateway: " << client.GateAddr() << ":" << client.GatePort() << "\n";
            double total = 0;
            int answered = 0;
            for (int i = 1; i <= kPings; ++i) {
                // A ping counts as answered when PingInCnt changes; the time runs from just before
                // the keep-alive is sent.
                const int before = client.State().PingInCnt;
                const auto start = std::chrono::steady_clock::now();
                const bool sent = client.SendKeepAlive();
                if (sent && main.RunUntil([&] { return client.State().PingInCnt != before; }, kPingBoundMs)) {
                    const double ms =
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                            .count();
                    total += ms;
                    ++answered;
                    std::printf("ping %d: %.3f ms\n", i, ms);
                } else {
                    std::printf("ping %d: no answer\n", i);
                    // Any unanswered ping makes the status 1, though the remaining pings are still
                    // sent and printed.
                    status = 1;
                }
            }
            // The average covers answered pings only, and is skipped when none came back.
            if (answered > 0)
                std::printf("average of %d: %.3f ms\n", answered, total / answered);
            std::cout.flush();
        }
        // Logs out by turning auto-login off, then waits up to 10 s for the client to go offline;
        // the outcome does not change the status.
        client.SetAutoLogin(false);
        main.RunUntil([&] { return client.Status() == gcs_Offline; }, kPingBoundMs);
    }
    dvSetMainThread(nullptr);
    return status;
}

} // namespace

void dvtoolAddGateCommands(CLI::App& aApp, TdvtoolAction& aAction) {
    auto address = std::make_shared<std::string>();
    CLI::App* command = aApp.add_subcommand(
        "gate", "log in to a gateway, print the UID, the address it sees and ten ping times, log out");
    command->add_option("address", *address, "HOST or HOST:PORT (without a port: 27400, then 8080)")
        ->required();
    // The address string is shared between CLI11, which fills it during parsing, and the action
    // that reads it later.
    command->callback([address, &aAction] { aAction = [address] { return RunGate(*address); }; });
}
