/*
 * Serves one TCP connection of the gateway's HTTP protocol. It reads a request header, dispatches
 * on the path to ping, login, inbound stream or outbound stream, and writes a hand-built HTTP/1.1
 * answer. Every asynchronous handler holds shared_from_this, so the connection lives while an
 * operation is pending. Inbound pieces go through the session's FeedInput to the server's
 * Dispatch. An outbound request attaches the connection to its session and announces a byte count,
 * which Pump then fills from queued output. Refusals close after draining what the client still
 * sends.
 */
#include "dvPeerConnection.h"

#include "dvGateConst.h"
#include "dvPeerProtocol.h"
#include "dvPeerServer.h"

#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <limits>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// Pieces of a request body are read in this size; a client writes up to 64240 bytes at once.
constexpr size_t kPieceSize = 16 * 1024;
// Room the read buffer gets once a client streams: the socket is read in pieces of at most what is
// free in the buffer, and the little left after a request header costs a read and a wait per
// kilobyte. Sessions that only ping keep the little.
constexpr size_t kStreamReadRoom = 64 * 1024;
// A stream request whose client sends nothing for this long is ended (a client pings every 10 s).
constexpr auto kStreamReadLimit = std::chrono::seconds(120);
// After a refusal: how long and how much of what the client still sends is read and dropped.
constexpr auto kLingerTime = std::chrono::seconds(5);
// Drain closes the connection once more than this has been read and dropped.
constexpr size_t kLingerBytes = 4 * 1024 * 1024;

// Each header read, body read and answer write re-arms the stream's timer with this limit.
constexpr auto kIoLimit = std::chrono::seconds(DV_PEER_IO_LIMIT);

const char* ReasonOf(int aStatus) {
    switch (aStatus) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 409:
        return "Conflict";
    case 412:
        return "Precondition Failed";
    default:
        return "Error";
    }
}

// Builds the status line, a fixed content type, the length and, when not keeping the connection
// open, "Connection: close", ending with the blank line. For an outbound stream the length
// announces all bytes Pump will write later.
std::string Head(int aStatus, uint64_t aContentLength, bool aKeepOpen) {
    std::string head = "HTTP/1.1 " + std::to_string(aStatus) + " " + ReasonOf(aStatus) + "\r\n";
    head += "Content-Type: application/octet-stream\r\n";
    head += "Content-Length: " + std::to_string(aContentLength) + "\r\n";
    if (!aKeepOpen)
        head += "Connection: close\r\n";
    return head + "\r\n";
}

// Decodes a query part: "a%2Bb+c" gives "a+b c". A '%' not followed by two hex digits, as in a
// trailing "%4", is kept as it stands.
std::string PercentDecoded(std::string_view aText) {
    std::string out;
    for (size_t i = 0; i < aText.size(); ++i) {
        unsigned code = 0;
        const char* digits = aText.data() + i + 1;
        if (aText[i] == '%' && i + 2 < aText.size() &&
            std::from_chars(digits, digits + 2, code, 16).ptr == digits + 2) {
            out += static_cast<char>(code);
            i += 2;
        } else {
            out += aText[i] == '+' ? ' ' : aText[i];
        }
    }
    return out;
}

} // namespace

// Returns the value of the first pair whose decoded name equals aName. A missing name, and a name
// without '=', both give an empty string. Example: "/dv/i?x=1&u=AB%40" with "u" gives "AB@".
std::string dvPeerQueryValue(const std::string& aTarget, const std::string& aName) {
    const size_t query = aTarget.find('?');
    if (query == std::string::npos)
        return {};
    std::string_view rest = std::string_view(aTarget).substr(query + 1);
    while (!rest.empty()) {
        const size_t end = std::min(rest.find('&'), rest.size());
        const std::string_view pair = rest.substr(0, end);
        const size_t equals = pair.find('=');
        if (PercentDecoded(pair.substr(0, equals)) == aName)
            return equals == std::string_view::npos ? std::string() : PercentDecoded(pair.substr(equals + 1));
        // std::min covers the last pair, where end equals the size and there is no '&' to skip.
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return {};
}

// Reads aText as a base-64 number with these digits: "10" gives 64, and "@$" gives 62 * 64 + 63 =
// 4031. Empty text, an unknown character or a value above 32 bits gives 0.
uint32_t dvPeerRadix64Value(const std::string& aText) {
    static constexpr std::string_view kDigits =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ@$";
    uint64_t value = 0;
    for (char c : aText) {
        const size_t digit = kDigits.find(c);
        if (digit == std::string_view::npos)
            return 0;
        value = value * 64 + digit;
        // Checking after each digit keeps value below 2^32 before the multiply, so the uint64_t
        // never overflows.
        if (value > std::numeric_limits<uint32_t>::max())
            return 0;
    }
    return static_cast<uint32_t>(value);
}

// The peer address is kept as text for log lines and ping answers. It stays empty when the
// endpoint cannot be read.
TdvPeerConnection::TdvPeerConnection(TdvPeerServer& aServer, asio::ip::tcp::socket aSocket)
    : FServer(aServer), FStream(std::move(aSocket)) {
    beast::error_code ec;
    const auto remote = FStream.socket().remote_endpoint(ec);
    if (!ec)
        FAddress = remote.address().to_string();
}

TdvPeerConnection::~TdvPeerConnection() {
    FServer.Forget(this);
}

void TdvPeerConnection::Start() {
    ReadHeader();
}

// FClosed makes repeated calls harmless. Detaching output here stops the session from waking a
// connection that is gone.
void TdvPeerConnection::Close() {
    if (FClosed)
        return;
    FClosed = true;
    if (FStreamingOut && FSession)
        FServer.DetachOutput(FSession->UID(), this);
    beast::error_code ec;
    FStream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    FStream.close();
}

// Every request on a kept-open connection starts here. Per-request state is cleared, so a finished
// outbound stream is detached, and a new parser is made because a Beast parser serves one message.
void TdvPeerConnection::ReadHeader() {
    if (FClosed)
        return;
    if (FStreamingOut && FSession)
        FServer.DetachOutput(FSession->UID(), this);
    FStreamingOut = false;
    FSession.reset();
    FParser.emplace();
    FParser->header_limit(DV_PEER_MAX_HEADER);
    FParser->body_limit(std::numeric_limits<uint64_t>::max()); // bodies are bounded by their readers
    FStream.expires_after(kIoLimit);
    http::async_read_header(FStream, FBuffer, *FParser,
                            [self = shared_from_this()](beast::error_code aError, size_t) {
                                if (aError)
                                    return self->Close();
                                self->OnHeader();
                            });
}

// FPath drops the query, and FChannel is the session named by "u". Each branch ends by answering,
// refusing or starting a read.
void TdvPeerConnection::OnHeader() {
    const auto& request = FParser->get();
    const std::string target(request.target());
    FPath = target.substr(0, target.find('?'));
    FChannel = dvPeerQueryValue(target, "u");
    const bool post = request.method() == http::verb::post;
    if (FPath == "/dv/p" && request.method() == http::verb::get)
        ServePing();
    else if (FPath == "/dv/l" && post)
        ServeLogin();
    else if ((FPath == "/dv/ir" || FPath == "/dv/i") && post)
        ServeInput(FPath == "/dv/ir");
    else if ((FPath == "/dv/or" || FPath == "/dv/o") && post)
        ServeOutput(FPath == "/dv/or");
    else
        Refuse(404, DV_PEER_TEXT_BAD_REQUEST, "unknown request " + std::string(request.method_string()));
}

// The parser's buffer body is pointed at FPiece, and the read leaves body.size as the unfilled
// rest. need_buffer only means the piece is full. Example: 10 000 bytes read leave 6 384 unfilled,
// and 16 384 - 6 384 gives 10 000.
void TdvPeerConnection::ReadPiece(std::function<void(size_t)> aDone) {
    if (FPiece.size() != kPieceSize)
        FPiece.resize(kPieceSize);
    auto& body = FParser->get().body();
    body.data = FPiece.data();
    body.size = FPiece.size();
    http::async_read_some(
        FStream, FBuffer, *FParser,
        [self = shared_from_this(), aDone = std::move(aDone)](beast::error_code aError, size_t) {
            if (aError == http::error::need_buffer)
                aError = {};
            if (aError)
                return self->Close();
            aDone(kPieceSize - self->FParser->get().body().size);
        });
}

// When the announced length is above aLimit, the request is refused before any body is read. If
// the header is absent, from_chars leaves 0, and ContinueBody's own check still bounds what
// arrives.
void TdvPeerConnection::ReadBody(size_t aLimit, std::function<void()> aDone) {
    // The announced length, which the parser has checked, as its text: refused before any of it comes.
    const auto announced = FParser->get()[http::field::content_length];
    uint64_t length = 0;
    std::from_chars(announced.data(), announced.data() + announced.size(), length);
    if (length > aLimit)
        return Refuse(412, DV_PEER_TEXT_BAD_REQUEST, "body too long");
    FBody.clear();
    FBodyLimit = aLimit;
    FBodyDone = std::move(aDone);
    FStream.expires_after(kIoLimit);
    ContinueBody();
}

// FBodyDone is moved out and cleared before the call, since the callback may start another read
// that sets it again. FPiece is released once a body is complete.
void TdvPeerConnection::ContinueBody() {
    if (FParser->is_done()) {
        FPiece = TBytes();
        const std::function<void()> done = std::move(FBodyDone);
        FBodyDone = nullptr;
        return done();
    }
    ReadPiece([this](size_t aSize) {
        FBody.append(reinterpret_cast<const char*>(FPiece.data()), aSize);
        if (FBody.size() > FBodyLimit)
            return Refuse(412, DV_PEER_TEXT_BAD_REQUEST, "body too long");
        ContinueBody();
    });
}

void TdvPeerConnection::ServePing() {
    if (!FParser->is_done())
        return Refuse(400, DV_PEER_TEXT_BAD_REQUEST, "ping with a body");
    // A ping answers with the client's own address as seen by the server.
    Answer(200, FAddress, FParser->keep_alive());
}

void TdvPeerConnection::ServeLogin() {
    ReadBody(DV_PEER_MAX_LOGIN_BODY, [this] {
        int status = 200;
        std::string answer;
        // Login fills status and answer. Any status other than 200 is refused without a log
        // reason, so it closes without logging a refusal line here.
        FServer.Login(FAddress, FBody, status, answer);
        if (status == 200)
            Answer(200, answer, FParser->keep_alive());
        else
            Refuse(status, answer, "");
    });
}

// Refuses by itself when the channel is unknown, so callers only return on null. A found session
// is touched and marked opened.
std::shared_ptr<TdvPeerSession> TdvPeerConnection::SessionOfRequest() {
    std::shared_ptr<TdvPeerSession> session = FServer.FindChannel(FChannel);
    if (!session) {
        Refuse(412, DV_PEER_TEXT_NO_SESSION, "unknown session");
        return nullptr;
    }
    session->Touch();
    session->SetOpened();
    return session;
}

void TdvPeerConnection::ServeInput(bool aReset) {
    FSession = SessionOfRequest();
    if (!FSession)
        return;
    // /dv/ir clears a broken input. /dv/i after an input error is refused until a reset comes.
    if (aReset)
        FSession->ResetInput();
    else if (FSession->InputBroken())
        return Refuse(409, DV_PEER_TEXT_BAD_DATA, "stream not reset after an error");
    FServer.AttachInput(*FSession, shared_from_this());
    ReadInput();
}

// Loops piece by piece until the announced length is used, under the longer stream limit because
// clients only ping every 10 s.
void TdvPeerConnection::ReadInput() {
    if (FParser->is_done()) // the content length is used up
        return Answer(200, "", FParser->keep_alive());
    FStream.expires_after(kStreamReadLimit);
    ReadPiece([this](size_t aSize) {
        // The session may have ended while the read waited, so it is looked up again before its
        // input is fed.
        if (!FServer.FindSession(FSession->UID()))
            return Refuse(412, DV_PEER_TEXT_NO_SESSION, "session ended");
        FSession->Touch();
        try {
            FSession->FeedInput(
                std::span<uint8_t>(FPiece.data(), aSize),
                [this](const TdvPeerPackage& aPackage) { FServer.Dispatch(FSession, aPackage); });
        } catch (const ERtcOutOfBounds& e) {
            return Refuse(409, std::string(DV_PEER_TEXT_BAD_DATA),
                          "uid " + std::to_string(FSession->UID()) + ": " + e.what());
        }
        // A read that took all the room there was: more is on its way.
        if (aSize + FBuffer.size() >= FBuffer.capacity())
            FBuffer.reserve(kStreamReadRoom);
        ReadInput();
    });
}

void TdvPeerConnection::ServeOutput(bool aReset) {
    ReadBody(DV_PEER_MAX_BLOCK_BODY, [this, aReset] {
        FSession = SessionOfRequest();
        if (!FSession)
            return;
        // The body carries the byte count as radix-64 text. Zero, including unreadable text, or a
        // count above GATE_REQUEST_CONTENT_LENGTH uses that maximum.
        FRemaining = dvPeerRadix64Value(FBody);
        if (FRemaining == 0 || FRemaining > static_cast<uint64_t>(GATE_REQUEST_CONTENT_LENGTH))
            FRemaining = GATE_REQUEST_CONTENT_LENGTH;
        // Attached first: what is queued from now on is this connection's to write.
        FServer.AttachOutput(*FSession, shared_from_this());
        if (aReset) {
            FSession->ResetOutput();
            // The client counts its inbound stream as up only once bytes arrive: an echo for UID 0,
            // which it reads and ignores, opens it.
            FSession->QueuePing(0);
        }
        FStreamingOut = true;
        // FRemaining becomes the Content-Length, and Pump writes exactly that many bytes before
        // the response is complete.
        FHead = Head(200, FRemaining, true);
        WriteThenPump(asio::buffer(FHead));
    });
}

// Called when output is queued. While a write is running, its completion pumps instead, so only
// one write is ever started.
void TdvPeerConnection::Wake() {
    if (FStreamingOut && !FWriting)
        Pump();
}

void TdvPeerConnection::Pump() {
    if (FClosed || !FStreamingOut || FWriting)
        return;
    // The announced length is used up, so the response is complete and the next request header is
    // read.
    if (FRemaining == 0)
        return ReadHeader(); // the client posts the next inbound request
    // Each write takes at most the remaining count and DV_PEER_MAX_WRITE, so the response never
    // exceeds its Content-Length.
    FOut = FSession->TakeOutput(std::min<uint64_t>(FRemaining, DV_PEER_MAX_WRITE));
    if (FOut.empty())
        return; // Wake writes what comes next
    FRemaining -= FOut.size();
    WriteThenPump(asio::buffer(FOut));
}

void TdvPeerConnection::WriteThenPump(asio::const_buffer aBytes) {
    // FWriting is set before the write starts so Wake and Pump do not start a second write on the
    // same stream.
    FWriting = true;
    FStream.expires_after(kIoLimit);
    asio::async_write(FStream, aBytes, [self = shared_from_this()](beast::error_code aError, size_t) {
        self->FWriting = false;
        if (aError)
            return self->Close();
        self->Pump();
    });
}

void TdvPeerConnection::Answer(int aStatus, const std::string& aBody, bool aKeepOpen) {
    // FHead is a member because the buffer passed to async_write does not own its bytes; they must
    // stay valid until the write completes.
    FHead = Head(aStatus, aBody.size(), aKeepOpen) + aBody;
    FWriting = true;
    FStream.expires_after(kIoLimit);
    asio::async_write(FStream, asio::buffer(FHead),
                      [self = shared_from_this(), aKeepOpen](beast::error_code aError, size_t) {
                          self->FWriting = false;
                          if (aError)
                              return self->Close();
                          if (aKeepOpen)
                              self->ReadHeader();
                          else
                              self->Linger();
                      });
}

// An empty reason writes no log line. Every refusal drops the session and answers with
// "Connection: close", which leads to Linger.
void TdvPeerConnection::Refuse(int aStatus, const std::string& aText, const std::string& aLogReason) {
    if (!aLogReason.empty())
        TdvPeerServer::Log("refused " + FPath + " " + FAddress + ": " + aLogReason);
    FStreamingOut = false;
    FSession.reset();
    Answer(aStatus, aText, false);
}

// Only the sending side is shut, so the client sees the end of the answer. What it still sends is
// then read and dropped, rather than closing with unread input in the socket.
void TdvPeerConnection::Linger() {
    beast::error_code ec;
    FStream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    FPiece.resize(kPieceSize);
    FDrained = 0;
    FStream.expires_after(kLingerTime);
    Drain();
}

// The timer set in Linger is not re-armed here, so draining lasts at most kLingerTime in all. Any
// error, including end of stream or the timer, closes the connection.
void TdvPeerConnection::Drain() {
    FStream.async_read_some(asio::buffer(FPiece),
                            [self = shared_from_this()](beast::error_code aError, size_t aSize) {
                                self->FDrained += aSize;
                                if (aError || self->FDrained > kLingerBytes)
                                    return self->Close();
                                self->Drain();
                            });
}
