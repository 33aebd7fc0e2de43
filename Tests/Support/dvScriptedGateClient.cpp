/*
 * Test client for the gate's HTTP protocol, written as blocking calls over a private asio
 * io_context. Each operation starts one async step, then RunUntil drives the context until that
 * step's flag is set or kBound passes. LogIn pings to learn the client's address, posts a keyed
 * login, decrypts the reply with the session key and keys both stream ciphers. OpenInbound then
 * holds a POST whose reply body is read in pieces, decrypted and buffered for Receive to cut into
 * packages. OpenOutbound opens a POST whose body Send writes encrypted. Connect runs the three in
 * order.
 */
#include "Support/dvScriptedGateClient.h"

#include "dvGateConst.h"
#include "dvGateKeys.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <limits>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using TClock = std::chrono::steady_clock;

namespace {

// Size of each buffer handed to the parser for one inbound read.
constexpr size_t kPieceSize = 64 * 1024;
// Bodies of ordinary replies over 1 MiB make the read fail.
constexpr uint64_t kReplyLimit = 1024 * 1024;

} // namespace

TRtcRecord dvScriptedLoginRecord(const std::string& aDeviceName) {
    TRtcRecord record;
    record.setString("v", "1.0.0.1");
    record.NewRecord("d").setWideString("n", aDeviceName);
    TRtcRecord& session = record.NewRecord("s");
    session.setInteger("ct", 2); // a manager connection
    session.setWideString("un", "TESTUSER");
    session.setCardinal("u", 0);
    return record;
}

TdvScriptedGateClient::TdvScriptedGateClient(std::string aHost, uint16_t aPort, std::string aPrimaryKey)
    : FHost(std::move(aHost)), FPort(aPort), FPrimaryKey(std::move(aPrimaryKey)), FIn(FContext),
      FOut(FContext) {}

TdvScriptedGateClient::~TdvScriptedGateClient() = default;

// restart is needed because the context stops once it runs out of work. On timeout the socket is
// cancelled and the context run dry, so the pending handler, which writes to the caller's locals,
// fires before this returns. aDone may still be true if the operation finished just before the
// cancel.
bool TdvScriptedGateClient::RunUntil(const bool& aDone, TClock::time_point aDeadline, TSocket& aSocket) {
    FContext.restart();
    while (!aDone && TClock::now() < aDeadline) {
        if (FContext.run_one_until(aDeadline) == 0 && FContext.stopped())
            break;
    }
    if (aDone)
        return true;
    // Whatever is pending ends now, so that no handler outlives this call.
    boost::system::error_code ignored;
    aSocket.cancel(ignored);
    FContext.restart();
    FContext.run();
    return aDone;
}

bool TdvScriptedGateClient::ConnectSocket(TSocket& aSocket) {
    boost::system::error_code error;
    // A reused socket drops its previous connection first.
    if (aSocket.is_open())
        aSocket.close(error);
    bool done = false;
    aSocket.async_connect(tcp::endpoint(asio::ip::make_address(FHost), FPort),
                          [&](boost::system::error_code aError) {
                              error = aError;
                              done = true;
                          });
    // On timeout the half-made connection is closed and the call fails.
    if (!RunUntil(done, TClock::now() + kBound, aSocket)) {
        aSocket.close(error);
        return false;
    }
    return !error;
}

bool TdvScriptedGateClient::Write(TSocket& aSocket, const std::string& aBytes) {
    boost::system::error_code error;
    bool done = false;
    // The buffer refers to aBytes, which outlives the write because this call waits for it.
    asio::async_write(aSocket, asio::buffer(aBytes), [&](boost::system::error_code aError, size_t) {
        error = aError;
        done = true;
    });
    if (!RunUntil(done, TClock::now() + kBound, aSocket))
        return false;
    return !error;
}

TdvScriptedGateClient::TReply TdvScriptedGateClient::ReadReply(TSocket& aSocket,
                                                               beast::flat_buffer& aBuffer) {
    http::response_parser<http::string_body> parser;
    parser.body_limit(kReplyLimit);
    boost::system::error_code error;
    bool done = false;
    http::async_read(aSocket, aBuffer, parser, [&](boost::system::error_code aError, size_t) {
        error = aError;
        done = true;
    });
    // A timeout or read error gives a default TReply.
    if (!RunUntil(done, TClock::now() + kBound, aSocket) || error)
        return {};
    return {static_cast<int>(parser.get().result_int()), parser.get().body()};
}

std::string TdvScriptedGateClient::Head(const std::string& aMethod, const std::string& aTarget,
                                        uint64_t aContentLength) const {
    // Builds only the request line and headers. A Content-Length line is added for every non-GET
    // and for a GET with a body. For example, Head("POST", "/x", 0) carries "Content-Length: 0"
    // and Head("GET", "/dv/p", 0) has none.
    std::string head =
        aMethod + " " + aTarget + " HTTP/1.1\r\nHost: " + FHost + ":" + std::to_string(FPort) + "\r\n";
    if (aMethod != "GET" || aContentLength)
        head += "Content-Length: " + std::to_string(aContentLength) + "\r\n";
    return head + "\r\n";
}

TdvScriptedGateClient::TReply TdvScriptedGateClient::Request(const std::string& aMethod,
                                                             const std::string& aTarget,
                                                             const std::string& aBody) {
    // Each request uses its own connection, closed once the reply is read.
    TSocket socket(FContext);
    if (!ConnectSocket(socket))
        return {};
    // The socket is closed below; the stream sockets stay out of the way of its waits.
    if (!Write(socket, Head(aMethod, aTarget, aBody.size()) + aBody))
        return {};
    beast::flat_buffer buffer;
    TReply reply = ReadReply(socket, buffer);
    boost::system::error_code ignored;
    socket.close(ignored);
    return reply;
}

// Writes only the head announcing aContentLength and then reads a reply without sending any body.
// It shows what the server answers before content arrives.
TdvScriptedGateClient::TReply TdvScriptedGateClient::Announce(const std::string& aMethod,
                                                              const std::string& aTarget,
                                                              uint64_t aContentLength) {
    TSocket socket(FContext);
    if (!ConnectSocket(socket) || !Write(socket, Head(aMethod, aTarget, aContentLength)))
        return {};
    beast::flat_buffer buffer;
    TReply reply = ReadReply(socket, buffer);
    boost::system::error_code ignored;
    socket.close(ignored);
    return reply;
}

TdvScriptedGateClient::TReply TdvScriptedGateClient::LogIn(const TRtcRecord* aLoginRecord,
                                                           const std::string& aLoginKey) {
    // The ping's body is taken as the client's address, which the login key and stream targets are
    // built from.
    const TReply ping = Request("GET", "/dv/p", "");
    if (ping.Status != 200)
        return ping;
    FMyIP = ping.Body;
    // An empty aLoginKey means the key is derived from the primary key and the address. A
    // non-empty key is used as given.
    const std::string loginKey = aLoginKey.empty() ? dvGateLoginKey(FPrimaryKey, FMyIP) : aLoginKey;
    const TRtcRecord record = aLoginRecord ? *aLoginRecord : dvScriptedLoginRecord();
    TReply login = Request("POST", "/dv/l", dvGateLoginBody(record.toCode(), loginKey));
    if (login.Status != 200)
        return login;
    // The session key is derived from the login key, and it decrypts the login reply and keys both
    // stream ciphers.
    FSessionKey = dvGateSessionKey(loginKey, "");
    TBytes code(login.Body.begin(), login.Body.end());
    DeCryptBytes(code, dvGateKeyBytes(FSessionKey));
    try {
        // A reply that does not decode is returned as status 0 with an explanatory body.
        FConnection = TRtcRecord::FromCode(std::string(code.begin(), code.end()));
    } catch (const ERtcCodeError&) {
        return {0, "unreadable login reply"};
    }
    const TRtcRecord* session = FConnection.asRecord("s");
    // A reply without a session record leaves the UID at 0.
    FUID = session ? session->asCardinal("u") : 0;
    FCryIn.SetKeyEx(dvGateKeyBytes(FSessionKey));
    FCryOut.SetKeyEx(dvGateKeyBytes(FSessionKey));
    return login;
}

std::string TdvScriptedGateClient::StreamTarget(const std::string& aName) const {
    // Uses the UID and address from LogIn, so LogIn must run first.
    return "/dv/" + aName + "?u=" + dvGateChannelValue(FUID, FMyIP);
}

// A reset restarts the inbound cipher and drops buffered plaintext, and uses the "or" target
// instead of "o".
TdvScriptedGateClient::TReply TdvScriptedGateClient::OpenInbound(bool aReset, const std::string& aBlockSize) {
    if (aReset) {
        FCryIn.Init();
        FInPlain.clear();
    }
    FBlockSize = aBlockSize;
    // The connection is reused only when the previous reply was read to its end. Otherwise the
    // buffer and parser are discarded and a new connection is made.
    const bool lastReplyDone = FIn.is_open() && FInParser && FInParser->is_done();
    if (aReset || !lastReplyDone) {
        FInBuffer.clear();
        FInParser.reset();
        if (!ConnectSocket(FIn))
            return {};
    }
    if (!Write(FIn, Head("POST", StreamTarget(aReset ? "or" : "o"), aBlockSize.size()) + aBlockSize))
        return {};
    FInParser.emplace();
    // The inbound reply is an open-ended stream, so its body has no limit.
    FInParser->body_limit(std::numeric_limits<uint64_t>::max());
    boost::system::error_code error;
    bool done = false;
    // Only the header is read here. ReadInbound reads the body in pieces.
    http::async_read_header(FIn, FInBuffer, *FInParser, [&](boost::system::error_code aError, size_t) {
        error = aError;
        done = true;
    });
    if (!RunUntil(done, TClock::now() + kBound, FIn) || error)
        return {};
    ++FInboundRequests;
    TReply reply{static_cast<int>(FInParser->get().result_int()), {}};
    if (reply.Status != 200) {
        // A refusal is short: read it whole.
        std::string body;
        // ReadInbound appends to FInPlain, which may hold stream data. Each piece is cut back out
        // and FInPlain restored to its earlier size.
        while (!FInParser->is_done()) {
            const size_t before = FInPlain.size();
            if (!ReadInbound(TClock::now() + kBound))
                break;
            body.append(FInPlain.begin() + static_cast<std::ptrdiff_t>(before), FInPlain.end());
            FInPlain.resize(before);
        }
        reply.Body = body;
    }
    return reply;
}

bool TdvScriptedGateClient::ReadInbound(TClock::time_point aDeadline) {
    if (!FInParser || FInParser->is_done())
        return false;
    // The parser writes straight into piece. Afterwards body.size holds the room left, so the
    // bytes read are piece.size() minus that. For example, 65536 − 65000 = 536 bytes.
    TBytes piece(kPieceSize);
    auto& body = FInParser->get().body();
    body.data = piece.data();
    body.size = piece.size();
    boost::system::error_code error;
    bool done = false;
    http::async_read_some(FIn, FInBuffer, *FInParser, [&](boost::system::error_code aError, size_t) {
        error = aError;
        done = true;
    });
    // need_buffer only means the piece was filled, not a failure.
    if (!RunUntil(done, aDeadline, FIn) || (error && error != http::error::need_buffer))
        return false;
    const size_t size = piece.size() - FInParser->get().body().size;
    // Only a 200 reply carries the encrypted stream. A refusal body stays as sent.
    if (FInParser->get().result_int() == 200)
        FCryIn.DeCrypt(piece.data(), size);
    FInPlain.insert(FInPlain.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(size));
    return true;
}

bool TdvScriptedGateClient::Receive(TGateInboundFields& aFields, TBytes& aPayload,
                                    std::chrono::milliseconds aBound) {
    const auto deadline = TClock::now() + aBound;
    for (;;) {
        int64_t missing = 0;
        // A package is taken only once its fixed part and payload are fully buffered. For example,
        // FixedSize 20 and PayloadLen 100 need 120 bytes, which are then removed from the front.
        if (ReadGateInboundFields(FInPlain, 0, aFields, missing) &&
            FInPlain.size() >= static_cast<size_t>(aFields.FixedSize) + aFields.PayloadLen) {
            const auto start = FInPlain.begin() + aFields.FixedSize;
            aPayload.assign(start, start + aFields.PayloadLen);
            FInPlain.erase(FInPlain.begin(), start + aFields.PayloadLen);
            return true;
        }
        // Reopening without a reset keeps the cipher state and the buffered bytes, so the stream
        // continues across replies.
        if (FInParser && FInParser->is_done() && FInParser->get().result_int() == 200) {
            // The reply's content is used up: the stream goes on in the next request.
            if (OpenInbound(false, FBlockSize).Status != 200)
                return false;
            continue;
        }
        // The deadline is checked before each further read, so one Receive never waits past aBound
        // overall.
        if (TClock::now() >= deadline || !ReadInbound(deadline))
            return false;
    }
}

bool TdvScriptedGateClient::ReceiveNext(TGateInboundFields& aFields, TBytes& aPayload,
                                        std::chrono::milliseconds aBound) {
    const auto deadline = TClock::now() + aBound;
    // One deadline covers all attempts, and each Receive gets only the time left.
    while (Receive(aFields, aPayload,
                   std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()))) {
        // Skips ping commands from UID 0 and returns the first other package.
        const bool helloEcho = aFields.Kind == TGatePackageType::gatePackageServerCommand &&
                               aFields.InternalCommand == GATE_INTERNAL_PING && aFields.UIDSender == 0;
        if (!helloEcho)
            return true;
    }
    return false;
}

// Each call makes a new connection. A reset restarts the outbound cipher and uses the "ir" target
// instead of "i". The whole body length is declared up front, and Send then writes it.
bool TdvScriptedGateClient::OpenOutbound(bool aReset, uint64_t aContentLength) {
    if (aReset)
        FCryOut.Init();
    FOutBuffer.clear();
    if (!ConnectSocket(FOut))
        return false;
    return Write(FOut, Head("POST", StreamTarget(aReset ? "ir" : "i"), aContentLength));
}

bool TdvScriptedGateClient::Send(const TBytes& aPlain) {
    // Copied because CryptEx encrypts in place.
    TBytes bytes = aPlain;
    FCryOut.CryptEx(bytes);
    return SendRaw(bytes);
}

// Bypasses the cipher, so the bytes go out exactly as given.
bool TdvScriptedGateClient::SendRaw(const TBytes& aBytes) {
    return Write(FOut, std::string(aBytes.begin(), aBytes.end()));
}

// Reads the server's reply to the outbound POST, once the declared body has been written.
TdvScriptedGateClient::TReply TdvScriptedGateClient::OutboundReply() {
    return ReadReply(FOut, FOutBuffer);
}

bool TdvScriptedGateClient::Connect() {
    // The order matters: the stream targets need the UID and address from LogIn, and both ciphers
    // are keyed there.
    return LogIn().Status == 200 && OpenInbound(true).Status == 200 && OpenOutbound(true);
}
