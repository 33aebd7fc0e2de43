#pragma once
// One HTTP connection to the gateway peer. It reads a request, serves it by its path, and reads the
// next one while the client keeps the connection; a stream request keeps it for as long as the
// stream's content length lasts.

#include "dvPeerSession.h"
#include "dvTypes.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class TdvPeerServer;

class TdvPeerConnection : public std::enable_shared_from_this<TdvPeerConnection> {
public:
    TdvPeerConnection(TdvPeerServer& aServer, boost::asio::ip::tcp::socket aSocket);
    ~TdvPeerConnection();
    TdvPeerConnection(const TdvPeerConnection&) = delete;
    TdvPeerConnection& operator=(const TdvPeerConnection&) = delete;

    void Start();
    // Ends the connection; what is pending ends with an error.
    void Close();
    // Bytes were queued for the session whose inbound stream this connection carries.
    void Wake();

private:
    using TParser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

    void ReadHeader();
    void OnHeader();
    // Reads the whole body, at most aLimit bytes, into FBody; then aDone. More is refused.
    void ReadBody(size_t aLimit, std::function<void()> aDone);
    void ContinueBody();
    // Reads the next piece of the body into FPiece; aDone gets its size, or runs not at all on error.
    void ReadPiece(std::function<void(size_t)> aDone);

    void ServePing();
    void ServeLogin();
    void ServeInput(bool aReset);
    void ServeOutput(bool aReset);
    void ReadInput();
    void Pump();

    // Writes a whole answer; then reads the next request, or closes after lingering.
    void Answer(int aStatus, const std::string& aBody, bool aKeepOpen);
    void Refuse(int aStatus, const std::string& aText, const std::string& aLogReason);
    // Stops sending and reads what the client still sends, bounded, so that it sees the answer.
    void Linger();
    void Drain();
    std::shared_ptr<TdvPeerSession> SessionOfRequest();

    TdvPeerServer& FServer;
    boost::beast::tcp_stream FStream;
    boost::beast::flat_buffer FBuffer;
    std::optional<TParser> FParser;
    std::string FAddress;
    std::string FPath;
    std::string FChannel;
    std::string FBody;
    size_t FBodyLimit = 0;
    std::function<void()> FBodyDone;
    size_t FDrained = 0;
    TBytes FPiece;
    std::string FHead;
    TBytes FOut;
    std::shared_ptr<TdvPeerSession> FSession;
    uint64_t FRemaining = 0; // bytes the open inbound stream may still carry
    bool FStreamingOut = false;
    bool FWriting = false;
    bool FClosed = false;
};

// The value of a query parameter of a request target ("/dv/i?u=x"), percent-decoded; empty when absent.
std::string dvPeerQueryValue(const std::string& aTarget, const std::string& aName);
// The block size a client asks for on its inbound stream (radix 64); 0 for anything else.
uint32_t dvPeerRadix64Value(const std::string& aText);
