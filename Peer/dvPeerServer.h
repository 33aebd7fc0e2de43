#pragma once
// The gateway peer's HTTP server: the handshake ("/dv/p", "/dv/l"), the session table, and the two
// stream requests of every session ("/dv/ir", "/dv/i" carry what the client sends; "/dv/or", "/dv/o"
// what it receives). Everything runs on the thread that runs the io_context given, one handler at a
// time, so sessions and tables need no locks.

#include "dvPeerRouter.h"
#include "dvPeerSession.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

class TdvPeerConnection;

struct TdvPeerOptions {
    // The key both ends derive from the account client's constant.
    std::string PrimaryKey;
    // Seconds a session may stay without a stream request, and without any contact.
    int PendingLimit = 60;
    int IdleLimit = 180;
};

class TdvPeerServer {
public:
    TdvPeerServer(boost::asio::io_context& aContext, TdvPeerOptions aOptions);
    ~TdvPeerServer();
    TdvPeerServer(const TdvPeerServer&) = delete;
    TdvPeerServer& operator=(const TdvPeerServer&) = delete;

    // Listens on each port (0: one the system picks) and returns the ports taken. Raises
    // boost::system::system_error when a port cannot be taken.
    std::vector<uint16_t> Listen(const std::string& aAddress, const std::vector<uint16_t>& aPorts);
    // Closes the listeners, every connection and every session; the io_context then runs out of work.
    void Stop();

    TdvPeerRouter& Router() { return FRouter; }
    size_t SessionCount() const { return FSessions.size(); }

    // ---- for the connections ----

    // The answer to a login body from aAddress: the scrambled connection record, or a refusal
    // (aStatus 409 or 412 and a text).
    void Login(const std::string& aAddress, const std::string& aBody, int& aStatus, std::string& aAnswer);
    std::shared_ptr<TdvPeerSession> FindSession(uint32_t aUID) const;
    std::shared_ptr<TdvPeerSession> FindChannel(const std::string& aChannelValue) const;
    // The stream connection that serves a session's direction now; the one before is closed. An
    // inbound stream waits for data with nothing pending, so the session keeps it until it detaches.
    void AttachInput(TdvPeerSession& aSession, const std::shared_ptr<TdvPeerConnection>& aConnection);
    void AttachOutput(TdvPeerSession& aSession, const std::shared_ptr<TdvPeerConnection>& aConnection);
    void DetachOutput(uint32_t aUID, const TdvPeerConnection* aConnection);
    void Dispatch(const std::shared_ptr<TdvPeerSession>& aSession, const TdvPeerPackage& aPackage);
    void EndSession(uint32_t aUID, const std::string& aReason);
    void Forget(TdvPeerConnection* aConnection);
    static void Log(const std::string& aLine);

private:
    struct TSessionEntry {
        std::shared_ptr<TdvPeerSession> Session;
        std::weak_ptr<TdvPeerConnection> Input;
        std::shared_ptr<TdvPeerConnection> Output;
    };

    void Accept(boost::asio::ip::tcp::acceptor& aAcceptor);
    void Release(std::shared_ptr<TdvPeerConnection> aConnection);
    void ScheduleSweep();
    void Sweep();
    uint32_t NewUID(const std::string& aAddress, std::string& aChannelValue);
    size_t PendingCount() const;

    boost::asio::io_context& FContext;
    TdvPeerOptions FOptions;
    TdvPeerRouter FRouter;
    std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> FAcceptors;
    boost::asio::steady_timer FSweepTimer;
    std::map<uint32_t, TSessionEntry> FSessions;
    std::map<std::string, uint32_t> FChannels;
    std::set<TdvPeerConnection*> FConnections;
    std::mt19937 FRandom;
    bool FStopped = false;
};
