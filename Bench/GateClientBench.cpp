// The real gateway client (with a module manager) against the real gateway peer over 127.0.0.1:
//
//   GateClientBench [--round-trips 2000] [--warm-up 200] [--mib 100] [--package-kib 64]
//                   [--idle-clients 1000] [--idle-seconds 30] [--logins 200]
//
// prints, one figure per line: the round-trip time of a 1 KiB module package through the peer's echo
// module (p50, p99); the throughput of module packages sent to the echo module and received back,
// next to one plain TCP connection over loopback carrying the same bytes and to the bound the stream
// scramble sets (every echoed byte is scrambled and unscrambled twice); the time a storm of
// simultaneous logins takes until every client reports itself online; the peer's memory per logged-in
// client and its CPU while the clients idle with their keep-alive running (with the same for the
// client process). A size of 0 skips that figure. Run it from a Release build.

#include "LoopbackTransfer.h"
#include "ProcessFigures.h"
#include "Runtime/dvHeadlessMainThread.h"
#include "Support/dvTestPeer.h"
#include "dvCrypt.h"
#include "dvGateCliInfo.h"
#include "dvGateModuleFixture.h"
#include "dvPeerProtocol.h"

#include <CLI/CLI.hpp>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

constexpr uint64_t kLoginBoundMs = 120000;
// A package that does not come back within this is lost: the figure is not worth printing.
constexpr uint64_t kEchoBoundMs = 30000;
// The echo module's command; the peer sends it back unchanged.
constexpr uint16_t kEchoCommand = 77;
// Clients activated at once while the idle clients are set up (the storm is measured on its own).
constexpr size_t kIdleLoginBatch = 50;
// Bytes scrambled to time the stream scramble.
constexpr size_t kScrambleSample = 32 * 1024 * 1024;

double MsSince(TClock::time_point aStart) {
    return std::chrono::duration<double, std::milli>(TClock::now() - aStart).count();
}

std::string LoadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// The client side of the peer's echo module: counts what comes back and checks it is what was sent.
class TEchoModule : public TGateCli_BaseModule {
public:
    explicit TEchoModule(TGateModuleManagerBaseCli* aManager) : TGateCli_BaseModule(aManager) {}

    std::string GetDisplayName() const override { return "Echo"; }
    uint32_t GetModuleID() const override { return DV_PEER_ECHO_MODULE_ID; }
    std::string GetModuleName() const override { return "echo"; }
    void ModuleDataReceived(uint32_t, uint32_t, const TBytes&) override {}

    // The receiving thread.
    bool ProcessData(TdvHttpGateClient*, TGatewayObjectConnection*, TGateClientDataPackage* aPackage,
                     bool&) override {
        {
            std::lock_guard lock(FLock);
            ++FPackages;
            if (aPackage->Command() != kEchoCommand || aPackage->Bytes() != FExpected)
                ++FDamaged;
        }
        FArrived.notify_all();
        return true;
    }

    // What every package carries from now on.
    void Expect(const TBytes& aData) {
        std::lock_guard lock(FLock);
        FExpected = aData;
    }
    // Waits until aCount packages in all have come back; false when none arrived for aBoundMs.
    bool WaitForPackages(uint64_t aCount, uint64_t aBoundMs = kEchoBoundMs) {
        std::unique_lock lock(FLock);
        uint64_t seen = FPackages;
        while (FPackages < aCount) {
            if (!FArrived.wait_for(lock, std::chrono::milliseconds(aBoundMs),
                                   [&] { return FPackages >= aCount || FPackages != seen; }))
                return false;
            seen = FPackages;
        }
        return true;
    }
    uint64_t Packages() const {
        std::lock_guard lock(FLock);
        return FPackages;
    }
    uint64_t Damaged() const {
        std::lock_guard lock(FLock);
        return FDamaged;
    }

private:
    mutable std::mutex FLock;
    std::condition_variable FArrived;
    TBytes FExpected;
    uint64_t FPackages = 0;
    uint64_t FDamaged = 0;
};

// One client as the program has it: the gateway client, its module manager, and a module.
class TBenchClient {
public:
    explicit TBenchClient(const TdvTestPeer& aPeer)
        : FEcho(std::make_unique<TEchoModule>(&FManager)),
          FClient(std::make_unique<TdvHttpGateClient>(std::make_unique<TdvGateClientConnectionInfo>())) {
        FClient->Gateways().AddAddress(aPeer.Host());
        for (uint16_t port : aPeer.Ports())
            FClient->Gateways().AddPort(port);
        FClient->SetGatePrimaryKey(aPeer.PrimaryKey());
        FManager.FakeAttached = false;
        FManager.SetClient(FClient.get());
    }
    ~TBenchClient() {
        FManager.SetClient(nullptr);
        FClient.reset();
    }
    TBenchClient(const TBenchClient&) = delete;
    TBenchClient& operator=(const TBenchClient&) = delete;

    TdvHttpGateClient& Client() { return *FClient; }
    TEchoModule& Echo() { return *FEcho; }
    void Activate() { FClient->SetAutoLogin(true); }
    // Logged in, both streams up, and the manager may send.
    bool Online() const {
        return FClient->Status() == gcs_Online && FClient->Ready() && FManager.ConnStatus() == manager_Login;
    }
    // Module data to the echo module, which sends it back to this client.
    bool SendEcho(const TBytes& aData) {
        return FManager.SendModuleData(DV_PEER_ECHO_MODULE_ID, FClient->MyUID(), kEchoCommand, aData);
    }

private:
    TTestModuleManager FManager;
    std::unique_ptr<TEchoModule> FEcho;
    std::unique_ptr<TdvHttpGateClient> FClient;
};

bool AllOnline(const std::vector<std::unique_ptr<TBenchClient>>& aClients) {
    return std::all_of(aClients.begin(), aClients.end(), [](const auto& c) { return c->Online(); });
}

size_t CountOnline(const std::vector<std::unique_ptr<TBenchClient>>& aClients) {
    return static_cast<size_t>(
        std::count_if(aClients.begin(), aClients.end(), [](const auto& c) { return c->Online(); }));
}

// Logs every client out at once and then frees them: freed one after the other while the others still
// tick, they would take minutes. What they held goes back to the system, so that the memory figures
// that follow start from a clean process.
void LogOutAndFree(TdvHeadlessMainThread& aMain, std::vector<std::unique_ptr<TBenchClient>>& aClients) {
    for (const auto& c : aClients)
        c->Client().SetAutoLogin(false);
    aMain.RunUntil(
        [&] {
            return std::none_of(aClients.begin(), aClients.end(),
                                [](const auto& c) { return c->Client().Active(); });
        },
        kLoginBoundMs);
    aClients.clear();
    malloc_trim(0);
}

// Runs aWork on a thread of its own while the main thread serves the clients' main-thread calls.
bool RunBesideMainThread(TdvHeadlessMainThread& aMain, const std::function<bool()>& aWork) {
    std::atomic<bool> done{false};
    bool ok = false;
    std::thread worker([&] {
        ok = aWork();
        done = true;
    });
    // The work bounds its own waits; this only keeps a hang from lasting forever.
    aMain.RunUntil([&] { return done.load(); }, 24ull * 3600 * 1000);
    worker.join();
    return ok;
}

// A client logged in to aPeer, or nullptr (reported).
std::unique_ptr<TBenchClient> LoggedInClient(TdvHeadlessMainThread& aMain, const TdvTestPeer& aPeer) {
    auto client = std::make_unique<TBenchClient>(aPeer);
    client->Activate();
    if (!aMain.RunUntil([&] { return client->Online(); }, kLoginBoundMs)) {
        std::printf("no login: %s\n", client->Client().State().LastError.c_str());
        return nullptr;
    }
    return client;
}

double Percentile(const std::vector<double>& aSorted, double aFraction) {
    // Nearest rank: the smallest value with at least that fraction of all at or below it.
    const auto rank = static_cast<size_t>(std::ceil(aFraction * static_cast<double>(aSorted.size())));
    return aSorted[std::clamp<size_t>(rank, 1, aSorted.size()) - 1];
}

int RoundTrips(TdvHeadlessMainThread& aMain, int aCount, int aWarmUp) {
    TdvTestPeer peer({{0}, {}});
    const std::unique_ptr<TBenchClient> client = LoggedInClient(aMain, peer);
    if (!client)
        return 1;
    const TBytes data(1024, 0xA5);
    client->Echo().Expect(data);
    std::vector<double> times;
    times.reserve(static_cast<size_t>(aCount));
    const bool ok = RunBesideMainThread(aMain, [&] {
        for (int i = 0; i < aWarmUp + aCount; ++i) {
            const auto start = TClock::now();
            if (!client->SendEcho(data) || !client->Echo().WaitForPackages(static_cast<uint64_t>(i) + 1))
                return false;
            if (i >= aWarmUp)
                times.push_back(MsSince(start));
        }
        return true;
    });
    if (!ok || client->Echo().Damaged() != 0) {
        std::printf("round trip: failed after %zu, %llu damaged\n", times.size(),
                    static_cast<unsigned long long>(client->Echo().Damaged()));
        return 1;
    }
    std::sort(times.begin(), times.end());
    std::printf("round trip, 1 KiB module package through the echo module: %d after %d warm-up, "
                "p50 %.3f ms, p99 %.3f ms, min %.3f ms, max %.3f ms\n",
                aCount, aWarmUp, Percentile(times, 0.50), Percentile(times, 0.99), times.front(),
                times.back());
    return 0;
}

// MB/s of one pass of the stream scramble over aBytes.
double ScrambleMBps(bool aUnscramble, size_t aBytes) {
    TRtcCrypt crypt;
    crypt.SetKeyEx(TBytes{'5', 'F', '0', 'C', '9', 'A', '1', 'E'}); // session keys are 8 bytes too
    TBytes data(aBytes);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 131 + 7);
    const auto start = TClock::now();
    if (aUnscramble)
        crypt.DeCryptEx(data);
    else
        crypt.CryptEx(data);
    return static_cast<double>(aBytes) / (MsSince(start) / 1000.0) / 1e6;
}

int Throughput(TdvHeadlessMainThread& aMain, uint64_t aMiB, uint64_t aPackageKiB) {
    const uint64_t total = aMiB * 1024 * 1024;
    const size_t packageSize = static_cast<size_t>(aPackageKiB * 1024);
    const uint64_t packages = (total + packageSize - 1) / packageSize;
    // Enough in flight to keep both streams busy, far below what the peer holds for a slow reader.
    const uint64_t window = std::max<uint64_t>(1, DV_PEER_MAX_QUEUED / 4 / packageSize);

    TdvTestPeer peer({{0}, {}});
    const std::unique_ptr<TBenchClient> client = LoggedInClient(aMain, peer);
    if (!client)
        return 1;
    TBytes data(packageSize);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 131 + 7);
    client->Echo().Expect(data);
    const int64_t peerCpuBefore = dvCpuMs(peer.Pid());
    const int64_t ownCpuBefore = dvCpuMs();
    const auto start = TClock::now();
    const bool ok = RunBesideMainThread(aMain, [&] {
        for (uint64_t sent = 0; sent < packages; ++sent) {
            if (sent >= window && !client->Echo().WaitForPackages(sent - window + 1))
                return false;
            if (!client->SendEcho(data))
                return false;
        }
        return client->Echo().WaitForPackages(packages);
    });
    const double seconds = MsSince(start) / 1000.0;
    const int64_t peerCpu = dvCpuMs(peer.Pid()) - peerCpuBefore;
    const int64_t ownCpu = dvCpuMs() - ownCpuBefore;
    if (!ok || client->Echo().Damaged() != 0) {
        std::printf("throughput: failed after %llu of %llu packages, %llu damaged\n",
                    static_cast<unsigned long long>(client->Echo().Packages()),
                    static_cast<unsigned long long>(packages),
                    static_cast<unsigned long long>(client->Echo().Damaged()));
        return 1;
    }
    const double bytes = static_cast<double>(packages * packageSize);
    const double gateway = bytes / seconds / 1e6;
    const double tcp = bytes / dvLoopbackTransferSeconds(packages * packageSize, packageSize) / 1e6;
    std::printf("throughput, %llu MiB in %llu KiB module packages, client -> peer echo -> client: "
                "%.1f MB/s of payload back at the client (%.2f s)\n",
                static_cast<unsigned long long>(aMiB), static_cast<unsigned long long>(aPackageKiB), gateway,
                seconds);
    std::printf("throughput, the same bytes through one plain TCP connection over 127.0.0.1: %.1f MB/s\n",
                tcp);
    std::printf("throughput ratio, gateway echo to plain TCP: %.1f%%\n", 100.0 * gateway / tcp);
    // Every echoed byte is scrambled and unscrambled twice, once by each end of each stream, one byte
    // after the other; the peer does both of its passes on its one thread.
    const double scramble = ScrambleMBps(false, kScrambleSample);
    const double unscramble = ScrambleMBps(true, kScrambleSample);
    const double bound = 1.0 / (1.0 / scramble + 1.0 / unscramble);
    std::printf("throughput bound of the stream scramble: scramble %.1f MB/s, unscramble %.1f MB/s, the peer "
                "doing both per echoed byte: at most %.1f MB/s (%.1f%% of plain TCP)\n",
                scramble, unscramble, bound, 100.0 * bound / tcp);
    std::printf("throughput CPU: peer %.2f s, client process %.2f s\n", static_cast<double>(peerCpu) / 1000.0,
                static_cast<double>(ownCpu) / 1000.0);
    return 0;
}

int IdleClients(TdvHeadlessMainThread& aMain, size_t aCount, int aSeconds) {
    TdvTestPeer peer({{0}, {}});
    std::vector<std::unique_ptr<TBenchClient>> clients;
    // One client first, so that what the first one brings (pool threads, tables, buffers) is not
    // counted per client.
    clients.push_back(LoggedInClient(aMain, peer));
    if (!clients.back())
        return 1;
    const long peerBefore = dvResidentKiB(peer.Pid());
    const long ownBefore = dvResidentKiB();
    const long threadsBefore = dvThreadCount();
    const auto start = TClock::now();
    for (size_t i = 0; i < aCount; ++i) {
        clients.push_back(std::make_unique<TBenchClient>(peer));
        clients.back()->Activate();
        if (clients.size() % kIdleLoginBatch == 0 || i + 1 == aCount) {
            if (!aMain.RunUntil([&] { return AllOnline(clients); }, kLoginBoundMs)) {
                std::printf("idle clients: only %zu of %zu online\n", CountOnline(clients), clients.size());
                return 1;
            }
        }
    }
    const double loginMs = MsSince(start);
    aMain.RunUntil([] { return false; }, 1000); // the last writes settle
    const long peerAfter = dvResidentKiB(peer.Pid());
    const long ownAfter = dvResidentKiB();
    std::printf("idle clients: %zu logged in (in batches of %zu, %.1f s), peer resident %ld KiB -> %ld KiB, "
                "%.1f KiB per client\n",
                aCount, kIdleLoginBatch, loginMs / 1000.0, peerBefore, peerAfter,
                static_cast<double>(peerAfter - peerBefore) / static_cast<double>(aCount));
    std::printf("idle clients: client process resident %ld KiB -> %ld KiB, %.1f KiB per client; "
                "threads %ld -> %ld\n",
                ownBefore, ownAfter, static_cast<double>(ownAfter - ownBefore) / static_cast<double>(aCount),
                threadsBefore, dvThreadCount());

    const int64_t peerCpuBefore = dvCpuMs(peer.Pid());
    const int64_t ownCpuBefore = dvCpuMs();
    int32_t triesBefore = 0;
    std::vector<int64_t> lastPings;
    for (const auto& c : clients) {
        triesBefore += c->Client().ConnectionTry();
        lastPings.push_back(c->Client().State().LastPing);
    }
    const auto idleStart = TClock::now();
    aMain.RunUntil([] { return false; }, static_cast<uint64_t>(aSeconds) * 1000);
    const double idleMs = MsSince(idleStart);
    const double peerCpu = static_cast<double>(dvCpuMs(peer.Pid()) - peerCpuBefore);
    const double ownCpu = static_cast<double>(dvCpuMs() - ownCpuBefore);
    int32_t triesAfter = 0;
    size_t pinged = 0;
    for (size_t i = 0; i < clients.size(); ++i) {
        triesAfter += clients[i]->Client().ConnectionTry();
        pinged += clients[i]->Client().State().LastPing != lastPings[i] ? 1 : 0;
    }
    std::printf("idle clients: over %.1f s the peer used %.2f%% of one core, the client process %.2f%%; "
                "%zu of %zu still online, %zu sent keep-alive pings, %d reconnects\n",
                idleMs / 1000.0, 100.0 * peerCpu / idleMs, 100.0 * ownCpu / idleMs, CountOnline(clients),
                clients.size(), pinged, triesAfter - triesBefore);
    LogOutAndFree(aMain, clients);
    return 0;
}

int LoginStorm(TdvHeadlessMainThread& aMain, size_t aCount) {
    TdvTestPeer peer({{0}, {}});
    std::vector<std::unique_ptr<TBenchClient>> clients;
    size_t online = 0;
    for (size_t i = 0; i < aCount; ++i) {
        clients.push_back(std::make_unique<TBenchClient>(peer));
        auto reported = std::make_shared<bool>(false);
        // Main thread.
        clients.back()->Client().OnStatus = [&online, reported](TdvHttpGateClient*, TGateConnectionStatus s) {
            if (s == gcs_Online && !*reported) {
                *reported = true;
                ++online;
            }
        };
    }
    const auto start = TClock::now();
    for (const auto& c : clients)
        c->Activate();
    const bool all = aMain.RunUntil([&] { return online == aCount; }, kLoginBoundMs);
    const double ms = MsSince(start);
    if (!all) {
        std::printf("login storm: only %zu of %zu online after %.1f ms\n", online, aCount, ms);
        return 1;
    }
    std::printf("login storm: %zu clients activated at once, all reported gcs_Online after %.1f ms\n", aCount,
                ms);
    LogOutAndFree(aMain, clients);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app("The gateway client against the gateway peer over 127.0.0.1");
    int roundTrips = 2000, warmUp = 200, idleSeconds = 30;
    uint64_t mib = 100, packageKiB = 64;
    size_t idleClients = 1000, logins = 200;
    app.add_option("--round-trips", roundTrips, "1 KiB echo round trips measured")->capture_default_str();
    app.add_option("--warm-up", warmUp, "Round trips before those measured")->capture_default_str();
    app.add_option("--mib", mib, "MiB pushed through the echo module")->capture_default_str();
    app.add_option("--package-kib", packageKiB, "Size of one module package in the throughput run")
        ->check(CLI::Range(1, 512))
        ->capture_default_str();
    app.add_option("--idle-clients", idleClients, "Logged-in clients held by the peer")
        ->capture_default_str();
    app.add_option("--idle-seconds", idleSeconds, "Seconds the CPU is watched while they idle")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("--logins", logins, "Clients activated at once")->capture_default_str();
    CLI11_PARSE(app, argc, argv);

    const uint64_t descriptors = dvRaiseDescriptorLimit();
    std::printf("load average at start: %s; descriptor limit %llu\n", LoadAverage().c_str(),
                static_cast<unsigned long long>(descriptors));
    std::fflush(stdout);
    TdvHeadlessMainThread main;
    dvSetMainThread(&main);
    int status = 0;
    const auto step = [&](bool aWanted, const std::function<int()>& aFigure) {
        if (aWanted)
            status |= aFigure();
        std::fflush(stdout);
    };
    step(roundTrips > 0, [&] { return RoundTrips(main, roundTrips, std::max(warmUp, 0)); });
    step(mib > 0, [&] { return Throughput(main, mib, packageKiB); });
    // The storm before the idle clients, whose going leaves the machine busy for a while.
    step(logins > 0, [&] { return LoginStorm(main, logins); });
    step(idleClients > 0, [&] { return IdleClients(main, idleClients, idleSeconds); });
    std::printf("load average at end: %s\n", LoadAverage().c_str());
    dvSetMainThread(nullptr);
    return status;
}
