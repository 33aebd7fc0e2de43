// The gateway peer alone, driven by the scripted protocol client over 127.0.0.1:
//   PeerBench [idle sessions = 1000] [simultaneous logins = 200]
// prints the peer's memory per idle session (both streams open) and the time until that many
// clients, starting together, are all logged in with both streams open.

#include "ProcessFigures.h"
#include "Support/dvScriptedGateClient.h"
#include "Support/dvTestPeer.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

int IdleSessions(int aCount) {
    TdvTestPeer peer({{0}, {}});
    std::vector<std::unique_ptr<TdvScriptedGateClient>> clients;
    // One session first, so that what the first one brings (buffers, tables) is not counted per session.
    clients.push_back(std::make_unique<TdvScriptedGateClient>(peer.Host(), peer.Port(), peer.PrimaryKey()));
    if (!clients.back()->Connect())
        return 1;
    const long before = dvResidentKiB(peer.Pid());
    for (int i = 0; i < aCount; ++i) {
        clients.push_back(
            std::make_unique<TdvScriptedGateClient>(peer.Host(), peer.Port(), peer.PrimaryKey()));
        if (!clients.back()->Connect()) {
            std::printf("session %d failed\n", i);
            return 1;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // let the last writes settle
    const long after = dvResidentKiB(peer.Pid());
    std::printf("idle sessions: %d, peer resident %ld KiB -> %ld KiB, %.1f KiB per session\n", aCount, before,
                after, static_cast<double>(after - before) / aCount);
    return 0;
}

int SimultaneousLogins(int aCount) {
    TdvTestPeer peer({{0}, {}});
    std::vector<std::unique_ptr<TdvScriptedGateClient>> clients;
    for (int i = 0; i < aCount; ++i)
        clients.push_back(
            std::make_unique<TdvScriptedGateClient>(peer.Host(), peer.Port(), peer.PrimaryKey()));
    std::vector<std::thread> threads;
    std::vector<char> ok(aCount, 0);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < aCount; ++i)
        threads.emplace_back([&, i] { ok[i] = clients[i]->Connect(); });
    for (auto& thread : threads)
        thread.join();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    int failed = 0;
    for (char o : ok)
        failed += o ? 0 : 1;
    std::printf("simultaneous logins: %d, all logged in with both streams open after %.1f ms, %d failed\n",
                aCount, ms, failed);
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    dvRaiseDescriptorLimit();
    const int sessions = argc > 1 ? std::stoi(argv[1]) : 1000;
    const int logins = argc > 2 ? std::stoi(argv[2]) : 200;
    return IdleSessions(sessions) | SimultaneousLogins(logins);
}
