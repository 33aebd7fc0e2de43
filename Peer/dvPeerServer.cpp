/*
 * Accepts TCP connections, logs clients in and keeps the table of their sessions for the
 * connections to use. Listen opens the listeners and starts a one-second sweep that ends sessions
 * past their time limits. Login checks the client's body and registers a new session under a fresh
 * UID and channel value, and the connections then attach their stream requests to it. FSessions
 * (by UID), FChannels (channel value to UID) and FConnections (raw pointers) are shared by all
 * handlers, and EndSession takes a session out of the first two together. Stop closes listeners,
 * sessions and connections.
 */
#include "dvPeerServer.h"

#include "dvClasses.h"
#include "dvCrypt.h"
#include "dvGateKeys.h"
#include "dvPeerConnection.h"
#include "dvPeerProtocol.h"

#include <boost/asio/post.hpp>

#include <cstdio>
#include <iostream>

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// NewUID draws each UID from 1 up to this value.
constexpr uint32_t kLargestUID = 999999;
constexpr auto kSweepInterval = std::chrono::seconds(1);

} // namespace

TdvPeerServer::TdvPeerServer(asio::io_context& aContext, TdvPeerOptions aOptions)
    : FContext(aContext), FOptions(std::move(aOptions)),
      FRouter([this](uint32_t aUID) { return FindSession(aUID); }, &TdvPeerServer::Log),
      FSweepTimer(aContext), FRandom(std::random_device()()) {
    FRouter.RegisterBuiltIns();
}

TdvPeerServer::~TdvPeerServer() {
    // Stop returns at once when it already ran, so an explicit Stop followed by destruction does
    // the work only once.
    Stop();
}

void TdvPeerServer::Log(const std::string& aLine) {
    std::cerr << aLine << std::endl;
}

std::vector<uint16_t> TdvPeerServer::Listen(const std::string& aAddress,
                                            const std::vector<uint16_t>& aPorts) {
    std::vector<uint16_t> ports;
    const auto address = asio::ip::make_address(aAddress);
    for (uint16_t port : aPorts) {
        // For port 0 the system picks the port, and local_endpoint reports it. A port that cannot
        // be taken throws here; acceptors created earlier in the loop stay listening.
        auto acceptor = std::make_unique<tcp::acceptor>(FContext, tcp::endpoint(address, port));
        ports.push_back(acceptor->local_endpoint().port());
        // The async handler keeps a reference to the acceptor, which stays valid because the
        // unique_ptr keeps the acceptor's address fixed while FAcceptors grows.
        Accept(*acceptor);
        FAcceptors.push_back(std::move(acceptor));
    }
    // Each call re-arms the sweep. expires_after cancels an earlier wait, and that wait's handler
    // then sees an error and returns, so only one sweep chain runs.
    ScheduleSweep();
    return ports;
}

void TdvPeerServer::Accept(tcp::acceptor& aAcceptor) {
    aAcceptor.async_accept([this, &aAcceptor](boost::system::error_code aError, tcp::socket aSocket) {
        // After Stop the listeners are closed and their handlers run with an error, and returning
        // here keeps the accept loop from being re-armed.
        if (FStopped)
            return;
        if (!aError) {
            // Past the connection limit the socket is closed without any HTTP answer.
            if (FConnections.size() >= DV_PEER_MAX_CONNECTIONS) {
                boost::system::error_code ignored;
                aSocket.close(ignored);
            } else {
                auto connection = std::make_shared<TdvPeerConnection>(*this, std::move(aSocket));
                // The set holds only raw pointers; Forget removes a connection from it.
                FConnections.insert(connection.get());
                connection->Start();
            }
        }
        Accept(aAcceptor); // also after an error such as running out of descriptors
    });
}

void TdvPeerServer::Stop() {
    if (FStopped)
        return;
    FStopped = true;
    FSweepTimer.cancel();
    for (auto& acceptor : FAcceptors) {
        boost::system::error_code ignored;
        acceptor->close(ignored);
    }
    // EndSession erases the entry it ends, so taking begin() each time steps through the table
    // until it is empty.
    while (!FSessions.empty())
        EndSession(FSessions.begin()->first, "gateway stopped");
    // Closing lets every pending operation end; the connections then go by themselves.
    const std::set<TdvPeerConnection*> connections = FConnections;
    // Iterates a copy, so the set can change during Close without breaking the loop.
    for (TdvPeerConnection* connection : connections)
        connection->Close();
}

void TdvPeerServer::Forget(TdvPeerConnection* aConnection) {
    FConnections.erase(aConnection);
}

void TdvPeerServer::ScheduleSweep() {
    FSweepTimer.expires_after(kSweepInterval);
    FSweepTimer.async_wait([this](boost::system::error_code aError) {
        // Stop cancels the timer; the handler then gets operation_aborted or sees FStopped, and
        // stops the chain.
        if (aError || FStopped)
            return;
        Sweep();
        ScheduleSweep();
    });
}

void TdvPeerServer::Sweep() {
    const auto now = TdvPeerSession::TClock::now();
    // Ends are collected first and applied afterwards, because EndSession erases from FSessions.
    // For example, with PendingLimit 60, a session that was never opened and is 61 s old ends with
    // "no stream opened". With IdleLimit 180, a session ends after more than 180 s without
    // contact.
    std::vector<std::pair<uint32_t, std::string>> ended;
    for (const auto& [uid, entry] : FSessions) {
        const TdvPeerSession& session = *entry.Session;
        if (!session.Opened() && now - session.Created() > std::chrono::seconds(FOptions.PendingLimit))
            ended.emplace_back(uid, "no stream opened");
        else if (now - session.LastContact() > std::chrono::seconds(FOptions.IdleLimit))
            ended.emplace_back(uid, "no contact");
    }
    for (const auto& [uid, reason] : ended)
        EndSession(uid, reason);
}

size_t TdvPeerServer::PendingCount() const {
    size_t count = 0;
    for (const auto& entry : FSessions)
        count += entry.second.Session->Opened() ? 0 : 1;
    return count;
}

// Draws again until the UID is free and the channel value derived from it and the address is free
// too. On success, aChannelValue holds the value for the UID returned.
uint32_t TdvPeerServer::NewUID(const std::string& aAddress, std::string& aChannelValue) {
    std::uniform_int_distribution<uint32_t> draw(1, kLargestUID);
    for (;;) {
        const uint32_t uid = draw(FRandom);
        if (FSessions.count(uid))
            continue;
        aChannelValue = dvGateChannelValue(uid, aAddress);
        if (!FChannels.count(aChannelValue))
            return uid;
    }
}

void TdvPeerServer::Login(const std::string& aAddress, const std::string& aBody, int& aStatus,
                          std::string& aAnswer) {
    const auto refuse = [&](int aRefusal, const char* aText, const std::string& aReason) {
        Log("refused login " + aAddress + ": " + aReason);
        aStatus = aRefusal;
        aAnswer = aText;
    };
    // The limits are checked before any key work. Both the total count and the count of sessions
    // without a stream can refuse with 409.
    if (FSessions.size() >= DV_PEER_MAX_SESSIONS || PendingCount() >= DV_PEER_MAX_PENDING)
        return refuse(409, DV_PEER_TEXT_BUSY, "too many sessions");
    // The login key mixes the primary key with the client's address, so a body made for another
    // address does not read.
    const std::string loginKey = dvGateLoginKey(FOptions.PrimaryKey, aAddress);
    std::string code;
    if (!dvGateReadLoginBody(aBody, loginKey, code))
        return refuse(412, DV_PEER_TEXT_BAD_LOGIN, "wrong key or damaged body");
    TRtcRecord connection;
    try {
        // Code that cannot be read raises ERtcCodeError, which becomes a 412 refusal like a wrong
        // key.
        connection = TRtcRecord::FromCode(code);
    } catch (const ERtcCodeError&) {
        return refuse(412, DV_PEER_TEXT_BAD_LOGIN, "unreadable login record");
    }

    std::string channel;
    const uint32_t uid = NewUID(aAddress, channel);
    // Makes sure the "s" record exists before the new UID is written into it.
    TRtcRecord* sessionRecord = connection.asRecord("s");
    if (!sessionRecord)
        sessionRecord = &connection.NewRecord("s");
    sessionRecord->setCardinal("u", uid);
    const int connectionType = sessionRecord->asInteger("ct");
    // The logon record gets count 1, the current time and the client's address.
    TRtcRecord& logon = connection.NewRecord("l");
    logon.setCardinal("lc", 1);
    logon.setDateTime("li", dvNow());
    logon.setString("i", aAddress);
    connection.setString("ii", aAddress);
    connection.setBoolean("o", true);

    // The answer is scrambled with the session key, and the session constructor keys both stream
    // scramblers with the same key.
    const std::string sessionKey = dvGateSessionKey(loginKey, "");
    TBytes answer = connection.toCodeEx();
    CryptBytes(answer, dvGateKeyBytes(sessionKey));
    aStatus = 200;
    aAnswer.assign(answer.begin(), answer.end());

    auto session =
        std::make_shared<TdvPeerSession>(uid, aAddress, sessionKey, channel, std::move(connection));
    // The callbacks capture the UID, not the session, and look it up again each time. After
    // EndSession, lookups find nothing, and EndSession clears the callbacks as well.
    session->OnQueued = [this, uid] {
        const auto entry = FSessions.find(uid);
        if (entry == FSessions.end())
            return;
        if (entry->second.Output)
            entry->second.Output->Wake();
    };
    session->OnOverflow = [this, uid] {
        // Not while the sender's handler runs: the session may be the sender.
        asio::post(FContext, [this, uid] { EndSession(uid, "client does not read"); });
    };
    // Registering the channel value is what lets FindChannel resolve the "u" value of this
    // session's stream requests.
    FChannels[channel] = uid;
    FSessions[uid].Session = std::move(session);
    Log("login " + std::to_string(uid) + " " + aAddress + " type " + std::to_string(connectionType));
}

std::shared_ptr<TdvPeerSession> TdvPeerServer::FindSession(uint32_t aUID) const {
    const auto entry = FSessions.find(aUID);
    return entry == FSessions.end() ? nullptr : entry->second.Session;
}

std::shared_ptr<TdvPeerSession> TdvPeerServer::FindChannel(const std::string& aChannelValue) const {
    const auto channel = FChannels.find(aChannelValue);
    return channel == FChannels.end() ? nullptr : FindSession(channel->second);
}

void TdvPeerServer::AttachInput(TdvPeerSession& aSession,
                                const std::shared_ptr<TdvPeerConnection>& aConnection) {
    // at() throws for a session that is no longer in the table. Input is a weak reference, so the
    // entry does not keep the inbound connection alive.
    TSessionEntry& entry = FSessions.at(aSession.UID());
    const auto previous = entry.Input.lock();
    entry.Input = aConnection;
    // Only a different connection is closed, so attaching the same connection again leaves it
    // open.
    if (previous && previous != aConnection)
        previous->Close();
}

void TdvPeerServer::AttachOutput(TdvPeerSession& aSession,
                                 const std::shared_ptr<TdvPeerConnection>& aConnection) {
    TSessionEntry& entry = FSessions.at(aSession.UID());
    // Output is an owning reference. The one it replaces is closed, and its last reference is
    // handed to Release rather than dropped here.
    std::shared_ptr<TdvPeerConnection> previous = std::move(entry.Output);
    entry.Output = aConnection;
    if (previous && previous != aConnection) {
        previous->Close();
        Release(std::move(previous));
    }
}

void TdvPeerServer::DetachOutput(uint32_t aUID, const TdvPeerConnection* aConnection) {
    const auto entry = FSessions.find(aUID);
    // Acts only when aConnection is still the attached output, so a replaced connection that
    // detaches late does not remove its successor.
    if (entry != FSessions.end() && entry->second.Output.get() == aConnection)
        Release(std::move(entry->second.Output));
}

void TdvPeerServer::Release(std::shared_ptr<TdvPeerConnection> aConnection) {
    // The connection may be the caller: it goes once the caller's handler has returned.
    asio::post(FContext, [connection = std::move(aConnection)] {});
}

void TdvPeerServer::Dispatch(const std::shared_ptr<TdvPeerSession>& aSession,
                             const TdvPeerPackage& aPackage) {
    FRouter.Dispatch(aSession, aPackage);
}

void TdvPeerServer::EndSession(uint32_t aUID, const std::string& aReason) {
    const auto found = FSessions.find(aUID);
    if (found == FSessions.end())
        return;
    // The entry is moved out and erased before anything is closed, so a call back into EndSession
    // for this UID finds nothing and returns.
    TSessionEntry entry = std::move(found->second);
    FSessions.erase(found);
    FChannels.erase(entry.Session->ChannelValue());
    // Other holders of the shared session keep the object alive, but with these cleared, queuing
    // on it no longer wakes a stream or posts another EndSession.
    entry.Session->OnQueued = nullptr;
    entry.Session->OnOverflow = nullptr;
    if (const auto input = entry.Input.lock())
        input->Close();
    if (entry.Output) {
        entry.Output->Close();
        Release(std::move(entry.Output));
    }
    Log("logout " + std::to_string(aUID) + " " + entry.Session->Address() + ": " + aReason);
}
