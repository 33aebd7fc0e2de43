#pragma once
// The HTTP client connection: one plain HTTP/1.1 connection to one server, on which requests are sent
// one after the other. A request's body may be written in pieces over a long time, with an event
// after each piece has left; its response is read in pieces, optionally in pieces of an expected size.
// The downloader and the gateway channels build on it.
//
// Every event of one connection (connection events, request events, jobs given to Run) runs on the
// connection's strand of the thread pool: they never overlap. The blocking transport does its socket
// calls on threads of its own and still raises the events on the strand.
//
//   auto client = std::make_unique<TdvHttpClient>();
//   client->SetServer("example.com", "80");
//   auto request = std::make_shared<TdvHttpRequest>();
//   request->Head.FileName = "/file";
//   request->OnDataReceived = [](TdvHttpRequest& r) { Use(r.Read()); if (r.Response().Done) ... };
//   client->Connect();
//   client->Post(request);

#include "Runtime/dvClock.h"
#include "Runtime/dvJob.h"
#include "dvTypes.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TdvThreadPool;

// The socket layers a connection can use. The order is the order the downloader rotates through.
enum class TdvHttpTransport {
    htAsync,    // asynchronous sockets on the thread pool
    htBlocking, // blocking sockets on threads of the connection's own
    htProxyApi, // the system's proxy-aware Internet API (Windows only)
    htWinHttp,  // WinHTTP (Windows only)
};

// The platform offers this transport.
bool dvHttpTransportAvailable(TdvHttpTransport aTransport);
// The next transport in the order async, blocking, proxy-aware API, WinHTTP, async, skipping those the
// platform does not offer.
TdvHttpTransport dvNextHttpTransport(TdvHttpTransport aTransport);
std::string dvHttpTransportName(TdvHttpTransport aTransport);

// Why a connection or a request failed.
enum class TdvHttpError {
    heNone,
    heBadAddress,      // the server address or port is not usable
    heBadRequest,      // the request's head cannot be sent as it is
    heUnavailable,     // the transport is not offered on this platform
    heResolve,         // the server name could not be resolved
    heConnect,         // the server could not be reached
    heTimeoutResolve,  // resolving took longer than its time-out
    heTimeoutConnect,  // connecting took longer than its time-out
    heTimeoutSend,     // a piece of the request took longer than its time-out to leave
    heTimeoutResponse, // the response did not begin within its time-out after the request
    heTimeoutReceive,  // the response stopped arriving for longer than its time-out
    heSend,            // writing failed
    heReceive,         // reading failed
    heClosedByPeer,    // the server closed the connection
    heTruncated,       // the response ended before its announced length
    heBadResponse,     // the server's answer is not HTTP
};

// A readable English text for aError.
std::string dvHttpErrorText(TdvHttpError aError);

struct TdvHttpFailure {
    TdvHttpError Error = TdvHttpError::heNone;
    // The system's own text, where there is one.
    std::string Detail;
    // The error's text, followed by ": " and the detail when there is one.
    std::string Message() const;
};

// Time-outs of one connection in milliseconds of its clock; 0: no limit.
struct TdvHttpTimeouts {
    uint64_t ResolveMs = 30000;
    uint64_t ConnectMs = 30000;
    // For each piece written: from the write to the piece having left.
    uint64_t SendMs = 30000;
    // From the whole request having left to the first byte of the response.
    uint64_t ResponseMs = 30000;
    // While a response arrives: the longest silence between two pieces of it.
    uint64_t ReceiveMs = 30000;
};

// What is sent as the request line and header.
struct TdvHttpRequestHead {
    std::string Method = "GET";
    // The request target: path and query.
    std::string FileName = "/";
    // The Host header; empty: the connection's server address, with the port unless it is 80.
    std::string Host;
    // Further header fields in order (Referer, ...).
    std::vector<std::pair<std::string, std::string>> Fields;
    // Body bytes the request carries, written with TdvHttpRequest::Write. The Content-Length header is
    // sent when it is not 0 and for every method but GET and HEAD.
    uint64_t ContentLength = 0;

    // Replaces the field of that name (case-insensitive) or appends it.
    void SetField(const std::string& aName, const std::string& aValue);
};

// What has arrived of the response so far.
struct TdvHttpResponseInfo {
    bool HeaderReceived = false;
    int StatusCode = 0;
    // The reason phrase; a user of the connection may replace it with its own text.
    std::string StatusText;
    // The announced Content-Length; -1 when none was announced.
    int64_t ContentLength = -1;
    // Body bytes received so far, read or not.
    uint64_t ContentIn = 0;
    // The connection may carry another request after this response.
    bool KeepAlive = false;
    // The whole response is in.
    bool Done = false;
    std::vector<std::pair<std::string, std::string>> Fields;

    // The value of the first field of that name (case-insensitive), or an empty text.
    std::string Field(const std::string& aName) const;
};

class TdvHttpClient;
class TdvHttpSession;

// A request, posted to a connection as often as needed (again from its own last event, for example).
// Head may be changed while the request is not posted, and inside its own OnBeginRequest. Everything
// else is for its events and for jobs given to the connection's Run: elsewhere it throws
// std::logic_error.
class TdvHttpRequest {
public:
    TdvHttpRequest() = default;
    TdvHttpRequest(const TdvHttpRequest&) = delete;
    TdvHttpRequest& operator=(const TdvHttpRequest&) = delete;

    TdvHttpRequestHead Head;

    // The request is about to be sent: Head may still change; body bytes written now go out with the
    // header.
    std::function<void(TdvHttpRequest&)> OnBeginRequest;
    // A piece has left (the header counts as one): after each completed write.
    std::function<void(TdvHttpRequest&)> OnDataSent;
    // The response header has arrived, body bytes have arrived (as many as the expected-bytes hint
    // asks for, when one is set), or the response is complete (Response().Done).
    std::function<void(TdvHttpRequest&)> OnDataReceived;
    // The connection failed while this request was on it; it has closed (OnDisconnect came first).
    std::function<void(TdvHttpRequest&, const TdvHttpFailure&)> OnResponseAbort;

    // Queues body bytes; they go out in the order written. More bytes than Head.ContentLength throw
    // std::logic_error.
    void Write(TBytes aData);
    void Write(const void* aData, size_t aSize);
    // Body bytes written with Write so far, and those of them that have left.
    uint64_t ContentQueued() const;
    uint64_t ContentOut() const;
    // The header and the whole body have left.
    bool Sent() const;

    TdvHttpResponseInfo& Response();
    // Takes the body bytes that arrived and were not read yet.
    TBytes Read();
    // Unread body bytes.
    size_t Unread() const;
    // OnDataReceived waits until this many unread bytes are there (or the response is complete);
    // 0: every piece is reported. Reset to 0 whenever the request is sent.
    void SetExpectedBytes(uint64_t aBytes);
    uint64_t ExpectedBytes() const;

    // The connection the request is posted to, or nullptr.
    TdvHttpClient* Client() const;

private:
    friend class TdvHttpSession;
    void RequireInside() const;

    // Kept by the connection, on its strand. FSession is set while the request is on the connection.
    TdvHttpSession* FSession = nullptr;
    bool FQueued = false;
    // Handed to the socket, and confirmed as written.
    bool FHeaderHanded = false;
    bool FHeaderOut = false;
    size_t FHeaderBytes = 0;
    uint64_t FContentQueued = 0;
    uint64_t FContentHanded = 0;
    uint64_t FContentOut = 0;
    std::deque<TBytes> FOut;
    TdvHttpResponseInfo FResponse;
    TBytes FIn;
    uint64_t FExpected = 0;
};

// A test's hook into the connection's operations: consulted before each, it may fail it or let it
// hang (it never ends, as on a silent network, until a time-out or a close ends it).
enum class TdvHttpOperation { hoResolve, hoConnect, hoWrite, hoRead };
enum class TdvHttpFaultAction { faProceed, faFail, faHang };

class TdvHttpFaultInjector {
public:
    virtual ~TdvHttpFaultInjector() = default;
    virtual TdvHttpFaultAction Check(TdvHttpOperation aOperation, TdvHttpTransport aTransport) = 0;
};

class TdvHttpClient {
public:
    // The strand comes from aPool; time-outs and waits use aClock.
    explicit TdvHttpClient(TdvThreadPool& aPool, TdvClock& aClock = dvClock());
    // On the process's thread pool.
    TdvHttpClient();
    // Releases the connection (Release with 30 s) and waits until no event of it runs; no event
    // follows. Not from inside one of its own events.
    ~TdvHttpClient();
    TdvHttpClient(const TdvHttpClient&) = delete;
    TdvHttpClient& operator=(const TdvHttpClient&) = delete;

    // Configuration, from any thread; a connection takes it when it starts connecting.
    void SetServer(const std::string& aAddr, const std::string& aPort);
    std::string ServerAddr() const;
    std::string ServerPort() const;
    // An unavailable transport makes every connect fail with heUnavailable.
    void SetTransport(TdvHttpTransport aTransport);
    TdvHttpTransport Transport() const;
    void SetTimeouts(const TdvHttpTimeouts& aTimeouts);
    TdvHttpTimeouts Timeouts() const;
    // On: posting a request to a closed connection connects it, and so does a normal close (a response
    // without keep-alive) while requests wait. Failures never reconnect by themselves.
    void SetAutoConnect(bool aOn);
    bool AutoConnect() const;
    void SetFaultInjector(std::shared_ptr<TdvHttpFaultInjector> aInjector);

    // Events, set before the first Connect; on the connection's strand.
    std::function<void(TdvHttpClient&)> OnConnect;
    // A connect failed: the name, the server, or a time-out.
    std::function<void(TdvHttpClient&, const TdvHttpFailure&)> OnConnectFail;
    // An open connection failed while no request was on it (a request on it gets OnResponseAbort).
    std::function<void(TdvHttpClient&, const TdvHttpFailure&)> OnConnectLost;
    // An open connection has closed, for whatever reason. When it failed, the event that says why
    // (OnConnectLost, or OnResponseAbort of the request on it) follows, so that the reason is the
    // last word.
    std::function<void(TdvHttpClient&)> OnDisconnect;
    // An event handler or a job given to Run raised; the connection is closed after this.
    std::function<void(TdvHttpClient&, const std::string& aMessage)> OnException;

    // Starts connecting, unless connecting or connected already. From any thread.
    void Connect();
    // Closes the connection; a request on it is dropped without events, queued ones stay. OnDisconnect
    // follows when it was open.
    void Disconnect();
    // Waits up to aMaxMs until what was asked of the connection before the call has been done (a close,
    // with its OnDisconnect). True when it was; inside the connection's events it cannot wait: false.
    // On the main thread the main thread's jobs keep running.
    bool WaitForDisconnect(uint64_t aMaxMs);
    // Queues aRequest; it is sent once the connection is open and the requests before it are done.
    // False once the connection was released for good (destroyed).
    bool Post(std::shared_ptr<TdvHttpRequest> aRequest);
    // Drops the queued requests (not the one on the connection).
    void SkipRequests();
    // Disconnects, drops the queued requests, frees the transport, and waits up to aMaxMs for all of it.
    // The connection may be used again afterwards.
    bool Release(uint64_t aMaxMs);
    // Runs aJob on the connection's strand, after what is queued there: the place to write to a request
    // from elsewhere. Its exceptions are handled as those of events. False once released for good.
    bool Run(TdvJob aJob);

    bool IsConnected() const;
    // The calling code runs inside one of this connection's events or jobs.
    bool InsideEvents() const;
    // Requests queued plus the one on the connection.
    size_t RequestCount() const;

private:
    std::shared_ptr<TdvHttpSession> FSession;
};
