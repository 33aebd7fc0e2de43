#pragma once
// A small scripted client of the gateway protocol for tests and benchmarks of the peer: each step is
// one call that waits (bounded) for its answer. It speaks the handshake and both streams as the
// gateway client does, and can also send what no real client would (garbage, huge lengths).

#include "dvCrypt.h"
#include "dvGateClasses.h"
#include "dvRecord.h"
#include "dvTypes.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class TdvScriptedGateClient {
public:
    // Status 0: no answer (refused connection, closed, or the bound passed).
    struct TReply {
        int Status = 0;
        std::string Body;
    };

    TdvScriptedGateClient(std::string aHost, uint16_t aPort, std::string aPrimaryKey);
    ~TdvScriptedGateClient();
    TdvScriptedGateClient(const TdvScriptedGateClient&) = delete;
    TdvScriptedGateClient& operator=(const TdvScriptedGateClient&) = delete;

    // One request on a connection of its own.
    TReply Request(const std::string& aMethod, const std::string& aTarget, const std::string& aBody);

    // Only the head of a request announcing aContentLength body bytes, none of which come.
    TReply Announce(const std::string& aMethod, const std::string& aTarget, uint64_t aContentLength);

    // GET "/dv/p", then POST "/dv/l" with the login record (a small one of a client when none is
    // given) scrambled with aLoginKey, or the login key of the reported address when empty. On 200 the
    // reply is read back with the session key into Connection(), which sets UID().
    TReply LogIn(const TRtcRecord* aLoginRecord = nullptr, const std::string& aLoginKey = {});
    uint32_t UID() const { return FUID; }
    const std::string& MyIP() const { return FMyIP; }
    const TRtcRecord& Connection() const { return FConnection; }
    // Stream requests name this UID (the logged-in one unless set).
    void SetUID(uint32_t aUID) { FUID = aUID; }

    // POST to "/dv/or" (reset) or "/dv/o" with the block size, and reads the reply's head; a refusal
    // is read whole. A reset, or a request while the last reply is still open, takes a new connection.
    TReply OpenInbound(bool aReset, const std::string& aBlockSize = "1Tdpg0");
    // Writes the head of a POST to "/dv/ir" (reset) or "/dv/i" announcing aContentLength body bytes.
    bool OpenOutbound(bool aReset, uint64_t aContentLength = 2000000000);
    // Scrambles stream bytes and writes them on the outbound request; SendRaw writes them as they are.
    bool Send(const TBytes& aPlain);
    bool SendRaw(const TBytes& aBytes);
    // The reply to the outbound request: after its content length is used up, or a refusal.
    TReply OutboundReply();
    // LogIn, OpenInbound(true) and OpenOutbound(true); false when a step fails.
    bool Connect();

    // The next whole package of the inbound stream, reposting "/dv/o" when a reply's content ends;
    // false when the bound passes or the stream ends.
    bool Receive(TGateInboundFields& aFields, TBytes& aPayload,
                 std::chrono::milliseconds aBound = std::chrono::seconds(30));
    // Receives until a package other than a ping echo for UID 0 comes.
    bool ReceiveNext(TGateInboundFields& aFields, TBytes& aPayload,
                     std::chrono::milliseconds aBound = std::chrono::seconds(30));
    // Inbound replies read so far (one per inbound request).
    int InboundRequests() const { return FInboundRequests; }

    static constexpr auto kBound = std::chrono::seconds(30);

private:
    using TSocket = boost::asio::ip::tcp::socket;
    using TResponseParser = boost::beast::http::response_parser<boost::beast::http::buffer_body>;

    // Runs the io_context until aDone is set or the deadline passes; then cancels what is pending on
    // aSocket.
    bool RunUntil(const bool& aDone, std::chrono::steady_clock::time_point aDeadline, TSocket& aSocket);
    bool ConnectSocket(TSocket& aSocket);
    bool Write(TSocket& aSocket, const std::string& aBytes);
    // Reads a whole response (string body) from aSocket.
    TReply ReadReply(TSocket& aSocket, boost::beast::flat_buffer& aBuffer);
    std::string Head(const std::string& aMethod, const std::string& aTarget, uint64_t aContentLength) const;
    std::string StreamTarget(const std::string& aName) const;
    // Reads more inbound stream bytes into FInPlain; false when none came.
    bool ReadInbound(std::chrono::steady_clock::time_point aDeadline);

    boost::asio::io_context FContext;
    std::string FHost;
    uint16_t FPort;
    std::string FPrimaryKey;
    std::string FMyIP;
    std::string FSessionKey;
    uint32_t FUID = 0;
    TRtcRecord FConnection;

    TSocket FIn;
    boost::beast::flat_buffer FInBuffer;
    std::optional<TResponseParser> FInParser;
    TRtcCrypt FCryIn;
    TBytes FInPlain;
    std::string FBlockSize;
    int FInboundRequests = 0;

    TSocket FOut;
    boost::beast::flat_buffer FOutBuffer;
    TRtcCrypt FCryOut;
};

// A small login record of a client: device name, session user, connection type.
TRtcRecord dvScriptedLoginRecord(const std::string& aDeviceName = "TESTPC");
