#include "Support/dvTestHttpServer.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include <chrono>
#include <condition_variable>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include <sys/socket.h>

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

namespace {

// A bound that only a hang reaches.
constexpr auto kWaitBound = std::chrono::seconds(60);
// Generated bodies go out in pieces of this size.
constexpr size_t kPieceBytes = 1 << 20;

// Times is the number of uses left: a positive count goes down by one per use, zero is spent, and
// a negative count never runs out. An empty Path matches every path.
struct TFaultRule {
    TdvTestHttpFault Fault;
    int Times;
    std::string Path;
};

// What a path serves.
struct TContent {
    std::shared_ptr<const TBytes> Data;
    uint64_t PatternSize = 0;
    bool IsPattern = false;
    // Data is null for a pattern, so Size reads it only when IsPattern is false.
    uint64_t Size() const { return IsPattern ? PatternSize : Data->size(); }
};

// SendBody reads each pattern piece from offset at % 251 in this table, so the start is below 251.
// The 251 extra bytes keep a piece of up to kPieceBytes from that start inside the table.
const TBytes& PatternTable() {
    static const TBytes table = [] {
        TBytes bytes(kPieceBytes + 251);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = TdvTestHttpServer::PatternByte(i);
        return bytes;
    }();
    return table;
}

// Any status without a phrase here gets the generic word, both in heads and in error bodies.
std::string ReasonOf(int aStatus) {
    switch (aStatus) {
    case 200:
        return "OK";
    case 404:
        return "Not Found";
    case 409:
        return "Conflict";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

} // namespace

// The accept thread and every connection thread hold a shared_ptr to this state.
struct TdvTestHttpServer::TState : std::enable_shared_from_this<TState> {
    asio::io_context Context;
    uint16_t Port = 0;

    // Lock guards the fields below, and Changed is notified whenever something a waiter checks has
    // changed.
    mutable std::mutex Lock;
    mutable std::condition_variable Changed;
    bool Stopping = false;
    bool Listening = false;
    // Every ReleaseStalls moves it on; a stall waits for it to move.
    uint64_t Releases = 0;
    std::unique_ptr<tcp::acceptor> Acceptor;
    // Acceptors replaced by Refuse: the accept thread may still hold one, so they stay until the end.
    std::vector<std::unique_ptr<tcp::acceptor>> Retired;
    std::thread AcceptThread;
    std::list<std::thread> ConnectionThreads;
    // These are the native handles of connections still being served. The destructor shuts each of
    // them down, and WaitForIdle waits for the set to empty.
    std::set<int> OpenSockets;
    // Connections are numbered from 1 in accept order, and each request record stores its number.
    int ConnectionCount = 0;
    // This is the number of exchanges now waiting in WaitReleased.
    int Stalled = 0;
    std::vector<TdvTestHttpRecord> Records;
    std::map<std::string, TContent> Contents;
    std::map<std::string, TdvTestHttpHandler> Handlers;
    std::vector<TFaultRule> Faults;
    size_t TricklePiece = 1024;
    unsigned TricklePauseMs = 1;
    bool KeepAlive = true;

    // Binds the port (the system's choice the first time), listening or not. With Lock held. A port
    // that is bound but not listening refuses connections.
    void OpenAcceptor(bool aListen) {
        // The new acceptor is bound before the old one is retired. Port is 0 the first time, so
        // the system picks a port, and every later call binds that same port again.
        auto acceptor = std::make_unique<tcp::acceptor>(Context);
        acceptor->open(tcp::v4());
        acceptor->set_option(asio::socket_base::reuse_address(true));
        acceptor->bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), Port));
        Port = acceptor->local_endpoint().port();
        if (aListen)
            acceptor->listen();
        if (Acceptor)
            Retired.push_back(std::move(Acceptor));
        Acceptor = std::move(acceptor);
        Listening = aListen;
    }

    // The acceptor pointer is taken under Lock, but accept blocks without it. This lets Refuse and
    // the destructor take Lock and end the accept by shutting the acceptor down.
    void AcceptLoop() {
        for (;;) {
            tcp::acceptor* acceptor;
            {
                std::unique_lock lock(Lock);
                Changed.wait(lock, [this] { return Stopping || Listening; });
                if (Stopping)
                    return;
                acceptor = Acceptor.get();
            }
            tcp::socket socket(Context);
            boost::system::error_code error;
            acceptor->accept(socket, error);
            std::lock_guard lock(Lock);
            // Stopping is checked again under Lock. A socket accepted during shutdown is dropped,
            // and no thread starts after the destructor has shut down the open sockets.
            if (Stopping)
                return;
            if (error) {
                // Refuse shut the acceptor down; a new one is in place.
                continue;
            }
            socket.set_option(tcp::no_delay(true), error);
            const int number = ++ConnectionCount;
            // The handle is registered under Lock before the thread starts, so a destructor that
            // runs next will shut this socket down too.
            OpenSockets.insert(socket.native_handle());
            ConnectionThreads.emplace_back([self = shared_from_this(), s = std::move(socket),
                                            number]() mutable { self->Serve(std::move(s), number); });
        }
    }

    void Serve(tcp::socket aSocket, int aNumber);

    // Releases is read at entry, so only a ReleaseStalls call after the stall began frees it. For
    // example, if Releases is 3 at entry, it waits until the count moves to 4. It returns false
    // when freed by Stopping instead.
    bool WaitReleased() {
        std::unique_lock lock(Lock);
        const uint64_t releases = Releases;
        ++Stalled;
        Changed.notify_all();
        Changed.wait(lock, [&] { return Stopping || Releases != releases; });
        --Stalled;
        return !Stopping;
    }

    // Rules are tried in SetFault order, and the first matching rule with uses left wins and
    // spends one use.
    TdvTestHttpFault TakeFault(const std::string& aPath) {
        std::lock_guard lock(Lock);
        for (TFaultRule& rule : Faults) {
            if (rule.Times == 0 || (!rule.Path.empty() && rule.Path != aPath))
                continue;
            if (rule.Times > 0)
                --rule.Times;
            return rule.Fault;
        }
        return TdvTestHttpFault::tfNone;
    }

    // Returns false if aDone is still false after kWaitBound.
    template <class F>
    bool WaitUntil(F aDone) const {
        std::unique_lock lock(Lock);
        return Changed.wait_for(lock, kWaitBound, aDone);
    }
};

namespace {

// One request on a connection, as seen by handlers and the serving functions. It refers to the
// socket, buffer and parser of Serve's current pass, so it must not outlive that pass.
class TExchange : public TdvTestHttpExchange {
public:
    TExchange(TdvTestHttpServer::TState& aServer, tcp::socket& aSocket, boost::beast::flat_buffer& aBuffer,
              http::request_parser<http::buffer_body>& aParser, size_t aRecord)
        : FServer(aServer), FSocket(aSocket), FBuffer(aBuffer), FParser(aParser), FRecordIndex(aRecord) {
        std::lock_guard lock(FServer.Lock);
        // The record is copied, and the index is used from then on, because other connection
        // threads may grow Records and move its elements.
        FRecord = FServer.Records[FRecordIndex];
    }

    const TdvTestHttpRecord& Request() const override { return FRecord; }
    int64_t ContentLength() const override {
        const auto length = FParser.content_length();
        // -1 means the request carries no Content-Length.
        return length ? static_cast<int64_t>(*length) : -1;
    }

    // The parser writes body bytes straight into piece, and the body size left over shows how many
    // were written. A read may parse only framing and yield no body bytes, so it is repeated until
    // bytes come or the body ends. It returns empty at the end or after any error, and an aMax of
    // 0 reads up to one byte.
    TBytes ReadBody(size_t aMax) override {
        if (FBroken || FParser.is_done())
            return {};
        TBytes piece(std::max<size_t>(aMax, 1));
        size_t got = 0;
        while (got == 0 && !FParser.is_done()) {
            FParser.get().body().data = piece.data();
            FParser.get().body().size = piece.size();
            boost::system::error_code error;
            http::read_some(FSocket, FBuffer, FParser, error);
            // need_buffer only means the piece is full.
            if (error == http::error::need_buffer)
                error = {};
            got = piece.size() - FParser.get().body().size;
            if (error) {
                FBroken = true;
                break;
            }
        }
        piece.resize(got);
        Count(got);
        return piece;
    }

    // Reads what is left of the body, so that the next request can follow on the connection.
    void DrainBody() {
        while (!ReadBody(kPieceBytes).empty()) {
        }
    }

    bool Write(const TBytes& aData) override { return WriteRaw(aData.data(), aData.size()); }
    bool Write(const std::string& aText) override { return WriteRaw(aText.data(), aText.size()); }

    // Any write error marks the exchange broken, and every later read or write then does nothing.
    bool WriteRaw(const void* aData, size_t aSize) {
        if (FBroken)
            return false;
        boost::system::error_code error;
        asio::write(FSocket, asio::buffer(aData, aSize), error);
        FBroken = static_cast<bool>(error);
        return !FBroken;
    }

    // Without a Content-Length the body can only end when the connection closes, so a negative
    // length forces the close. A close is also announced when the server's KeepAlive is off or the
    // request did not allow keep-alive.
    bool WriteHead(int aStatus, int64_t aContentLength) override {
        std::string head = "HTTP/1.1 " + std::to_string(aStatus) + " " + ReasonOf(aStatus) + "\r\n";
        if (aContentLength >= 0)
            head += "Content-Length: " + std::to_string(aContentLength) + "\r\n";
        else
            FClose = true;
        if (!KeepAlive())
            FClose = true;
        if (FClose)
            head += "Connection: close\r\n";
        head += "\r\n";
        return Write(head);
    }

    // Returns false when the server is stopping.
    bool Stall() override { return FServer.WaitReleased(); }
    void Close() override { FClose = true; }

    bool Broken() const { return FBroken; }
    // Serve ends the connection after this exchange in three cases: a close was asked for, I/O
    // failed, or the request did not keep the connection alive.
    bool Closing() const { return FClose || FBroken || !FParser.keep_alive(); }

private:
    bool KeepAlive() const {
        std::lock_guard lock(FServer.Lock);
        return FServer.KeepAlive && FParser.keep_alive();
    }

    // The shared record is updated, and waiters notified, with every piece, so tests can wait on a
    // partly read body.
    void Count(size_t aBytes) {
        if (aBytes == 0)
            return;
        FRecord.BodyBytes += aBytes;
        std::lock_guard lock(FServer.Lock);
        FServer.Records[FRecordIndex].BodyBytes = FRecord.BodyBytes;
        FServer.Changed.notify_all();
    }

    TdvTestHttpServer::TState& FServer;
    tcp::socket& FSocket;
    boost::beast::flat_buffer& FBuffer;
    http::request_parser<http::buffer_body>& FParser;
    size_t FRecordIndex;
    TdvTestHttpRecord FRecord;
    bool FBroken = false;
    bool FClose = false;
};

// Sends aSize bytes of aContent from aFrom, in pieces of aPiece with aPauseMs between them.
bool SendBody(TExchange& aExchange, const TContent& aContent, uint64_t aFrom, uint64_t aTo, size_t aPiece,
              unsigned aPauseMs) {
    for (uint64_t at = aFrom; at < aTo;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(aPiece, aTo - at));
        const uint8_t* bytes =
            aContent.IsPattern ? PatternTable().data() + at % 251 : aContent.Data->data() + at;
        if (!aExchange.WriteRaw(bytes, n))
            return false;
        at += n;
        if (aPauseMs > 0 && at < aTo)
            std::this_thread::sleep_for(std::chrono::milliseconds(aPauseMs));
    }
    return true;
}

// half rounds down, so for 1001 bytes the first part is 500. tfDropMidBody announces the full size
// but sends only half before closing. tfStallBody sends the rest only after ReleaseStalls, and not
// when stopping. Every other fault, tfNone included, gets the whole body at once.
void ServeContent(TdvTestHttpServer::TState& aServer, TExchange& aExchange, const TContent& aContent,
                  TdvTestHttpFault aFault) {
    const uint64_t size = aContent.Size();
    const uint64_t half = size / 2;
    switch (aFault) {
    case TdvTestHttpFault::tfDropMidBody:
        aExchange.WriteHead(200, static_cast<int64_t>(size));
        SendBody(aExchange, aContent, 0, half, kPieceBytes, 0);
        aExchange.Close();
        return;
    case TdvTestHttpFault::tfNoContentLength:
        aExchange.WriteHead(200, -1);
        SendBody(aExchange, aContent, 0, size, kPieceBytes, 0);
        return;
    case TdvTestHttpFault::tfStallBody:
        aExchange.WriteHead(200, static_cast<int64_t>(size));
        SendBody(aExchange, aContent, 0, half, kPieceBytes, 0);
        if (aExchange.Stall())
            SendBody(aExchange, aContent, half, size, kPieceBytes, 0);
        return;
    case TdvTestHttpFault::tfTrickle: {
        size_t piece;
        unsigned pause;
        {
            // Trickle settings are read once per reply, so SetTrickle affects only later replies.
            std::lock_guard lock(aServer.Lock);
            piece = aServer.TricklePiece;
            pause = aServer.TricklePauseMs;
        }
        aExchange.WriteHead(200, static_cast<int64_t>(size));
        SendBody(aExchange, aContent, 0, size, piece, pause);
        return;
    }
    default:
        aExchange.WriteHead(200, static_cast<int64_t>(size));
        SendBody(aExchange, aContent, 0, size, kPieceBytes, 0);
    }
}

// The body is the status and its phrase, such as "404 Not Found", sent with its exact length so
// the connection can stay open.
void ServeError(TExchange& aExchange, int aStatus) {
    const std::string body = std::to_string(aStatus) + " " + ReasonOf(aStatus);
    aExchange.WriteHead(aStatus, static_cast<int64_t>(body.size()));
    aExchange.Write(body);
}

} // namespace

// Each request gets a fresh parser, but the buffer is kept, so bytes already read beyond one
// request feed the next.
void TdvTestHttpServer::TState::Serve(tcp::socket aSocket, int aNumber) {
    boost::beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::buffer_body> parser;
        // This lifts Beast's default body limit, so requests announcing huge bodies are still
        // parsed.
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        boost::system::error_code error;
        // Any error, including the client closing, ends the connection.
        http::read_header(aSocket, buffer, parser, error);
        if (error)
            break;
        const auto& request = parser.get();
        TdvTestHttpRecord record;
        record.Method = std::string(request.method_string());
        record.Target = std::string(request.target());
        record.Host = std::string(request[http::field::host]);
        record.Referer = std::string(request[http::field::referer]);
        record.Connection = aNumber;
        // The query is stripped for every lookup, while the record keeps the full target.
        const std::string path = record.Target.substr(0, record.Target.find('?'));
        size_t index;
        TdvTestHttpHandler handler;
        std::optional<TContent> content;
        {
            // The handler and content are copied under Lock, so a later Handle or AddFile affects
            // only later requests.
            std::lock_guard lock(Lock);
            Records.push_back(record);
            index = Records.size() - 1;
            Changed.notify_all();
            if (auto found = Handlers.find(path); found != Handlers.end())
                handler = found->second;
            if (auto found = Contents.find(path); found != Contents.end())
                content = found->second;
        }
        TExchange exchange(*this, aSocket, buffer, parser, index);
        if (handler) {
            handler(exchange);
            // Body bytes the handler left unread are drained so that the next request head parses.
            exchange.DrainBody();
        } else {
            exchange.DrainBody();
            const TdvTestHttpFault fault = TakeFault(path);
            // The connection is held without a reply until released or stopping, and is then
            // dropped.
            if (fault == TdvTestHttpFault::tfNoResponse) {
                exchange.Stall();
                break;
            }
            if (fault == TdvTestHttpFault::tfNotFound || !content)
                ServeError(exchange, 404);
            else if (fault == TdvTestHttpFault::tfServerError)
                ServeError(exchange, 500);
            else
                ServeContent(*this, exchange, *content, fault);
        }
        if (exchange.Closing())
            break;
    }
    // The handle is erased before close under Lock. Once closed, its number may be reused by a new
    // connection, and the destructor must not shut that one down.
    boost::system::error_code ignored;
    aSocket.shutdown(tcp::socket::shutdown_both, ignored);
    std::lock_guard lock(Lock);
    OpenSockets.erase(aSocket.native_handle());
    aSocket.close(ignored);
    Changed.notify_all();
}

// The acceptor is bound before the constructor returns, so Port is known at once.
TdvTestHttpServer::TdvTestHttpServer(bool aListening) : FState(std::make_shared<TState>()) {
    std::lock_guard lock(FState->Lock);
    FState->OpenAcceptor(aListening);
    FState->AcceptThread = std::thread([state = FState] { state->AcceptLoop(); });
}

TdvTestHttpServer::~TdvTestHttpServer() {
    std::list<std::thread> threads;
    {
        std::lock_guard lock(FState->Lock);
        FState->Stopping = true;
        ::shutdown(FState->Acceptor->native_handle(), SHUT_RDWR);
        for (int socket : FState->OpenSockets)
            ::shutdown(socket, SHUT_RDWR);
        FState->Changed.notify_all();
    }
    // The join happens outside Lock, since the accept thread takes Lock before it returns.
    FState->AcceptThread.join();
    // No connection thread starts any more; those running end now that their sockets are shut down.
    {
        std::lock_guard lock(FState->Lock);
        // The list is swapped out under Lock and the threads joined outside it, because each
        // connection thread takes Lock as it ends.
        threads.swap(FState->ConnectionThreads);
    }
    for (std::thread& thread : threads)
        thread.join();
}

uint16_t TdvTestHttpServer::Port() const {
    std::lock_guard lock(FState->Lock);
    return FState->Port;
}

std::string TdvTestHttpServer::HostPort() const {
    return "127.0.0.1:" + std::to_string(Port());
}

std::string TdvTestHttpServer::Url(const std::string& aPath) const {
    return "http://" + HostPort() + aPath;
}

void TdvTestHttpServer::AddFile(const std::string& aPath, TBytes aData) {
    std::lock_guard lock(FState->Lock);
    FState->Contents[aPath] = TContent{std::make_shared<const TBytes>(std::move(aData)), 0, false};
}

void TdvTestHttpServer::AddPattern(const std::string& aPath, uint64_t aSize) {
    std::lock_guard lock(FState->Lock);
    FState->Contents[aPath] = TContent{nullptr, aSize, true};
}

TBytes TdvTestHttpServer::Pattern(uint64_t aSize) {
    TBytes bytes(aSize);
    for (uint64_t i = 0; i < aSize; ++i)
        bytes[i] = PatternByte(i);
    return bytes;
}

void TdvTestHttpServer::Handle(const std::string& aPath, TdvTestHttpHandler aHandler) {
    std::lock_guard lock(FState->Lock);
    FState->Handlers[aPath] = std::move(aHandler);
}

void TdvTestHttpServer::SetFault(TdvTestHttpFault aFault, int aTimes, const std::string& aPath) {
    std::lock_guard lock(FState->Lock);
    FState->Faults.push_back({aFault, aTimes, aPath});
}

void TdvTestHttpServer::ClearFaults() {
    std::lock_guard lock(FState->Lock);
    FState->Faults.clear();
}

void TdvTestHttpServer::SetTrickle(size_t aPieceBytes, unsigned aPauseMs) {
    std::lock_guard lock(FState->Lock);
    FState->TricklePiece = std::max<size_t>(aPieceBytes, 1);
    FState->TricklePauseMs = aPauseMs;
}

void TdvTestHttpServer::SetKeepAlive(bool aKeepAlive) {
    std::lock_guard lock(FState->Lock);
    FState->KeepAlive = aKeepAlive;
}

void TdvTestHttpServer::Refuse() {
    std::lock_guard lock(FState->Lock);
    // This does nothing when the port is already refusing.
    if (!FState->Listening)
        return;
    // The accept under way ends; the port is bound again at once, without listening.
    ::shutdown(FState->Acceptor->native_handle(), SHUT_RDWR);
    FState->OpenAcceptor(false);
    FState->Changed.notify_all();
}

void TdvTestHttpServer::Listen() {
    std::lock_guard lock(FState->Lock);
    if (FState->Listening)
        return;
    // The current bound acceptor starts listening, and the notify wakes the accept loop waiting on
    // Listening.
    FState->Acceptor->listen();
    FState->Listening = true;
    FState->Changed.notify_all();
}

void TdvTestHttpServer::ReleaseStalls() {
    std::lock_guard lock(FState->Lock);
    // This frees every stall waiting now, but not stalls that begin afterwards.
    ++FState->Releases;
    FState->Changed.notify_all();
}

std::vector<TdvTestHttpRecord> TdvTestHttpServer::Requests() const {
    std::lock_guard lock(FState->Lock);
    return FState->Records;
}

int TdvTestHttpServer::Connections() const {
    std::lock_guard lock(FState->Lock);
    return FState->ConnectionCount;
}

bool TdvTestHttpServer::WaitForRequests(size_t aCount) const {
    return FState->WaitUntil([&] { return FState->Records.size() >= aCount; });
}

bool TdvTestHttpServer::WaitForStalled(size_t aCount) const {
    return FState->WaitUntil([&] { return FState->Stalled >= static_cast<int>(aCount); });
}

// This is true once every accepted connection has been closed by its thread.
bool TdvTestHttpServer::WaitForIdle() const {
    return FState->WaitUntil([&] { return FState->OpenSockets.empty(); });
}
