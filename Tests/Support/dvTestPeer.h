#pragma once
// The real gateway peer (dravelo-gatewayd) as a child process for tests: on 127.0.0.1, with its
// database in memory and its sandbox in a temporary folder, using the gateway key constant of the
// settings in force in the test. Started when constructed; killed when destroyed.
//
//   TdvTestPeer peer;                       // two free ports
//   client.Gateways().AddAddress(peer.Host());
//   for (uint16_t port : peer.Ports()) client.Gateways().AddPort(port);
//   peer.Restart();                         // same ports, every session forgotten

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TdvTestProcess;
class TdvTempFolder;

struct TdvTestPeerOptions {
    // 0: a free port.
    std::vector<uint16_t> Ports{0, 0};
    // More options for the peer, such as {"--idle-limit", "5"}.
    std::vector<std::string> Arguments;
};

class TdvTestPeer {
public:
    // Raises std::runtime_error with the peer's output when it does not come up.
    explicit TdvTestPeer(TdvTestPeerOptions aOptions = {});
    ~TdvTestPeer();
    TdvTestPeer(const TdvTestPeer&) = delete;
    TdvTestPeer& operator=(const TdvTestPeer&) = delete;

    std::string Host() const { return "127.0.0.1"; }
    // The ports it listens on, in the order asked for.
    const std::vector<uint16_t>& Ports() const { return FPorts; }
    uint16_t Port(size_t aIndex = 0) const { return FPorts.at(aIndex); }
    // The primary key both ends derive.
    std::string PrimaryKey() const;

    bool Running() const;
    // SIGKILL, and waits until it is gone.
    void Kill();
    // SIGTERM, and waits (bounded); the exit status, -1 when it did not end in time.
    int Stop();
    // Starts it again on the same ports (ending a running one first); it knows no session afterwards.
    void Restart();

    // Everything it wrote (standard output and error), and a bounded wait for a text in it.
    std::string Log() const;
    bool WaitForLog(const std::string& aText, int aOccurrences = 1) const;

private:
    void Start(const std::vector<uint16_t>& aPorts);

    TdvTestPeerOptions FOptions;
    std::unique_ptr<TdvTempFolder> FFolder;
    std::unique_ptr<TdvTestProcess> FProcess;
    std::vector<uint16_t> FPorts;
    std::string FEarlierLog; // of the runs before a restart
    bool FRunning = false;
};
