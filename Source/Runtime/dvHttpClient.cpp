/*
 * Runs an HTTP/1.1 client connection whose whole state lives in a session object driven on a
 * strand of a thread pool. The client's methods only store configuration under a lock or schedule
 * Do* jobs onto that strand; the session resolves, connects, writes one request at a time from its
 * queue and feeds reads into a response reader, raising the owner's and the request's events in
 * between. Every asynchronous handler carries the generation it started under and does nothing
 * once a close or a new connect has moved the generation on. A watchdog timer on the session's
 * clock checks the resolve, connect, send and read deadlines every 100 ms.
 */
#include "Runtime/dvHttpClient.h"

#include "Runtime/dvEvent.h"
#include "Runtime/dvHttpLink.h"
#include "Runtime/dvHttpResponseReader.h"
#include "Runtime/dvMainThread.h"
#include "Runtime/dvThreadPool.h"
#include "Runtime/dvTimer.h"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace {

// Reads this large keep the number of steps per megabyte small.
constexpr size_t kReadBufferBytes = 1 << 20;
// How often the time-outs of an open or opening connection are looked at.
constexpr uint64_t kWatchdogMs = 100;
// The longest Release of a destructor.
constexpr uint64_t kReleaseMs = 30000;

// Compares byte by byte after std::tolower, the way HTTP field names are matched; texts of
// different lengths never match.
bool SameText(const std::string& aLeft, const std::string& aRight) {
    return aLeft.size() == aRight.size() &&
           std::equal(aLeft.begin(), aLeft.end(), aRight.begin(), [](char a, char b) {
               return std::tolower((unsigned char)a) == std::tolower((unsigned char)b);
           });
}

// Visible ASCII from 33 to 126 minus the separators listed: the characters a method or field name
// may use.
bool IsTokenChar(char aChar) {
    const unsigned char c = static_cast<unsigned char>(aChar);
    return c > 32 && c < 127 && !std::strchr("()<>@,;:\\\"/[]?={}", c);
}

bool IsToken(const std::string& aText) {
    return !aText.empty() && std::all_of(aText.begin(), aText.end(), IsTokenChar);
}

// No control characters: nothing may end the line early.
bool IsFieldValue(const std::string& aText) {
    // Tab is the only control character let through; CR, LF or DEL in a value would end or break
    // the header line.
    return std::none_of(aText.begin(), aText.end(), [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return (u < 32 && u != '\t') || u == 127;
    });
}

// A request target must be non-empty and hold no space or control character, because a space would
// split the request line into more parts.
bool IsTarget(const std::string& aText) {
    return !aText.empty() && std::all_of(aText.begin(), aText.end(), [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return u > 32 && u != 127;
    });
}

// A port number 1 to 65535 in decimal, nothing else.
bool ParsePort(const std::string& aText, uint16_t& aPort) {
    const char* end = aText.data() + aText.size();
    uint16_t value = 0;
    // from_chars stops at the first non-digit, so the check also requires it to have reached the
    // end. Example: "8080x" stops at 'x' and fails, "70000" gives a range error for uint16_t, "0"
    // is refused by value == 0.
    const auto [stop, error] = std::from_chars(aText.data(), end, value);
    if (aText.empty() || aText[0] == '+' || error != std::errc() || stop != end || value == 0)
        return false;
    aPort = value;
    return true;
}

// The first field whose name matches in any case; an absent field and one with an empty value both
// give empty text.
std::string FieldOf(const std::vector<std::pair<std::string, std::string>>& aFields,
                    const std::string& aName) {
    for (const auto& field : aFields)
        if (SameText(field.first, aName))
            return field.second;
    return {};
}

} // namespace

// ---- Transports, errors, heads

TdvHttpTransport dvNextHttpTransport(TdvHttpTransport aTransport) {
    // Cycles through the transports in this order and returns the first available one after
    // aTransport; when only aTransport itself is available, the last step comes back to it.
    constexpr TdvHttpTransport order[] = {TdvHttpTransport::htAsync, TdvHttpTransport::htBlocking,
                                          TdvHttpTransport::htProxyApi, TdvHttpTransport::htWinHttp};
    constexpr size_t count = std::size(order);
    // A transport missing from the list gives at == count, so the search runs from order[1] round
    // to order[0].
    size_t at = static_cast<size_t>(std::find(order, order + count, aTransport) - order);
    for (size_t step = 1; step <= count; ++step) {
        const TdvHttpTransport next = order[(at + step) % count];
        if (dvHttpTransportAvailable(next))
            return next;
    }
    // Reached only when no transport of the list is available here.
    return aTransport;
}

std::string dvHttpTransportName(TdvHttpTransport aTransport) {
    switch (aTransport) {
    case TdvHttpTransport::htAsync:
        return "asynchronous sockets";
    case TdvHttpTransport::htBlocking:
        return "blocking sockets";
    case TdvHttpTransport::htProxyApi:
        return "proxy-aware Internet API";
    case TdvHttpTransport::htWinHttp:
        return "WinHTTP";
    }
    return "unknown transport";
}

std::string dvHttpErrorText(TdvHttpError aError) {
    switch (aError) {
    case TdvHttpError::heNone:
        return "No error";
    case TdvHttpError::heBadAddress:
        return "Invalid server address or port";
    case TdvHttpError::heBadRequest:
        return "Invalid request header";
    case TdvHttpError::heUnavailable:
        return "Transport not available on this system";
    case TdvHttpError::heResolve:
        return "Server name could not be resolved";
    case TdvHttpError::heConnect:
        return "Could not connect to the server";
    case TdvHttpError::heTimeoutResolve:
        return "Resolving the server name timed out";
    case TdvHttpError::heTimeoutConnect:
        return "Connecting to the server timed out";
    case TdvHttpError::heTimeoutSend:
        return "Sending the request timed out";
    case TdvHttpError::heTimeoutResponse:
        return "The server did not answer in time";
    case TdvHttpError::heTimeoutReceive:
        return "The response stopped arriving";
    case TdvHttpError::heSend:
        return "Sending failed";
    case TdvHttpError::heReceive:
        return "Receiving failed";
    case TdvHttpError::heClosedByPeer:
        return "Connection closed by the server";
    case TdvHttpError::heTruncated:
        return "Response ended before its announced length";
    case TdvHttpError::heBadResponse:
        return "Invalid response from the server";
    }
    return "Unknown error";
}

// Example: heConnect with the detail "refused" gives "Could not connect to the server: refused";
// without a detail only the error text.
std::string TdvHttpFailure::Message() const {
    const std::string text = dvHttpErrorText(Error);
    return Detail.empty() ? text : text + ": " + Detail;
}

// Replaces the value of the first field with that name in any case, keeping its spelling and
// place; an unknown name is appended at the end.
void TdvHttpRequestHead::SetField(const std::string& aName, const std::string& aValue) {
    for (auto& field : Fields) {
        if (SameText(field.first, aName)) {
            field.second = aValue;
            return;
        }
    }
    Fields.emplace_back(aName, aValue);
}

std::string TdvHttpResponseInfo::Field(const std::string& aName) const {
    return FieldOf(Fields, aName);
}

// ---- The session: the connection's state, all of it on the strand

class TdvHttpSession : public std::enable_shared_from_this<TdvHttpSession> {
public:
    TdvHttpSession(TdvThreadPool& aPool, TdvClock& aClock, TdvHttpClient* aOwner)
        : FStrand(aPool), FClock(aClock), FOwner(aOwner) {}
    // Unmarks queued requests so they can be posted again, and cuts the active request's pointer
    // back here so its accessors throw instead of reaching a freed session.
    ~TdvHttpSession() {
        for (const auto& request : FQueue)
            request->FQueued = false;
        if (FActive)
            FActive->FSession = nullptr;
    }

    // Runs after make_shared, since weak_from_this is empty inside the constructor. The timer
    // posts its ticks onto the strand, and the tick holds only a weak pointer, so a pending tick
    // does not keep the session alive.
    void Start() {
        std::weak_ptr<TdvHttpSession> weak = weak_from_this();
        FWatchdog =
            std::make_unique<TdvTimer>([this](TdvJob aJob) { return FStrand.Post(std::move(aJob)); }, FClock);
        FWatchdogTick = [weak] {
            if (auto self = weak.lock())
                self->CheckTimeouts();
        };
    }

    // -- Configuration (any thread)
    struct TConfig {
        std::string Addr;
        std::string Port;
        TdvHttpTransport Transport = TdvHttpTransport::htAsync;
        TdvHttpTimeouts Timeouts;
        bool AutoConnect = false;
        std::shared_ptr<TdvHttpFaultInjector> Faults;
    };
    // Addr, Port, Transport, Timeouts and Faults are copied once by DoConnect, so changes take
    // effect at the next connect; AutoConnect is read again each time it is consulted.
    template <class F>
    void Configure(F aChange) {
        std::lock_guard lock(FConfigLock);
        aChange(FConfig);
    }
    TConfig Config() const {
        std::lock_guard lock(FConfigLock);
        return FConfig;
    }

    // -- Entry points from any thread: run on the strand, at once when already there
    bool Schedule(TdvJob aJob) {
        // On the strand the job runs inline, so a Do* call from inside an event happens before the
        // event returns; elsewhere the posted wrapper holds a shared reference to the session
        // until the job has run. The result is what Post returns.
        if (FStrand.RunningInThis()) {
            aJob();
            return true;
        }
        return FStrand.Post([self = shared_from_this(), job = std::move(aJob)] { job(); });
    }
    bool InStrand() const { return FStrand.RunningInThis(); }
    TdvClock& Clock() { return FClock; }

    // Ends the link with the user: no event after this returns (unless called from an event).
    void Detach() {
        // Once FOwner is null Raise starts no new event. Off the strand this then waits until
        // FRaising is zero, so no event is still running against the owner; on the strand, from an
        // event, it cannot wait for itself and that event runs on.
        std::unique_lock lock(FOwnerLock);
        FOwner = nullptr;
        if (!InStrand())
            FOwnerIdle.wait(lock, [this] { return FRaising == 0; });
    }
    TdvHttpClient* Owner() {
        std::lock_guard lock(FOwnerLock);
        return FOwner;
    }

    // Copies readable from any thread: Connected follows the open state, Requests the queued
    // requests plus the active one. The strand writes them, so a reader may see them one job late.
    std::atomic<bool> Connected{false};
    std::atomic<size_t> Requests{0};

    // -- Strand side

    void DoConnect() {
        // Only a closed connection starts over; a call during resolving, connecting or while open
        // does nothing.
        if (FState != TState::csClosed)
            return;
        const TConfig config = Config();
        FTimeouts = config.Timeouts;
        FTransport = config.Transport;
        FFaults = config.Faults;
        // The port is left out of the Host field only for "80". Example: Addr "srv" and Port
        // "8080" give "srv:8080".
        FHostField = config.Port == "80" ? config.Addr : config.Addr + ":" + config.Port;
        // Moving the generation on makes every handler still pending from an earlier link return
        // without effect.
        ++FGeneration;
        if (FLink) {
            FLink->Close();
            FLink.reset();
        }
        uint16_t port = 0;
        // An empty address or a port that does not parse fails through RaiseConnectFail, which
        // leaves the state closed so a later Connect can try again.
        if (config.Addr.empty() || !ParsePort(config.Port, port)) {
            RaiseConnectFail({TdvHttpError::heBadAddress, config.Addr + ":" + config.Port});
            return;
        }
        FLink = dvMakeHttpLink(FTransport, FStrand.Executor());
        if (!FLink) {
            RaiseConnectFail({TdvHttpError::heUnavailable, dvHttpTransportName(FTransport)});
            return;
        }
        // The resolve deadline counts from now; a ResolveMs of 0 gives deadline 0, which the
        // watchdog takes as no limit.
        FState = TState::csResolving;
        FConnectDeadline = DeadlineAfter(FTimeouts.ResolveMs);
        StartWatchdog();
        const uint64_t generation = FGeneration;
        auto handler = [self = shared_from_this(), generation](const boost::system::error_code& aError,
                                                               TdvHttpLink::TEndpoints aEndpoints) {
            self->OnResolved(generation, aError, std::move(aEndpoints));
        };
        // When the injector fails the resolve, the handler later gets host_not_found on the strand
        // as a real failure would; for a hang nothing arrives and only the resolve deadline, if
        // any, ends the attempt.
        if (InjectFault(TdvHttpOperation::hoResolve,
                        [handler] { handler(boost::asio::error::host_not_found, {}); }))
            return;
        FLink->Resolve(config.Addr, port, std::move(handler));
    }

    void DoDisconnect() {
        // OnDisconnect is raised only when the connection was open; a resolve or connect under way
        // ends silently, and the active request is dropped without an event of its own.
        if (FState == TState::csClosed)
            return;
        const bool wasOpen = FState == TState::csOpen;
        DropActive();
        CloseLink();
        if (wasOpen)
            RaiseDisconnect();
    }

    void DoRelease() {
        // Empties the queue first so the close cannot start the next request, and drops the link
        // object even when the state was closed already, for example after a failed connect.
        DoSkipRequests();
        DoDisconnect();
        if (FLink) {
            FLink->Close();
            FLink.reset();
        }
    }

    void DoPost(const std::shared_ptr<TdvHttpRequest>& aRequest) {
        // A request already waiting in the queue is not queued twice. The active request is no
        // longer marked queued, so posting it again queues it for another run after this one.
        if (aRequest->FQueued)
            return;
        aRequest->FQueued = true;
        FQueue.push_back(aRequest);
        CountRequests();
        // Open with nothing active: the request starts at once. Closed with AutoConnect: the
        // connect starts and OnConnected takes the queue. Resolving or connecting: it waits in the
        // queue.
        if (FState == TState::csOpen)
            StartNextRequest();
        else if (FState == TState::csClosed && Config().AutoConnect)
            DoConnect();
    }

    void DoSkipRequests() {
        for (const auto& request : FQueue)
            request->FQueued = false;
        FQueue.clear();
        CountRequests();
    }

    void RunUserJob(const TdvJob& aJob) {
        // Goes through Raise, so after Detach the job is skipped and an exception from it closes
        // the connection as an event's would.
        Raise([&](TdvHttpClient&) { aJob(); });
    }

    // Body bytes written by the user of the active request.
    void QueueBody(TdvHttpRequest& aRequest, TBytes aData) {
        if (aData.empty())
            return;
        // Bytes beyond the request's Content-Length throw before anything is queued, so the count
        // stays within the announced length.
        if (aRequest.FContentQueued + aData.size() > aRequest.Head.ContentLength)
            throw std::logic_error("more body bytes than the request's Content-Length");
        aRequest.FContentQueued += aData.size();
        aRequest.FOut.push_back(std::move(aData));
        // Before the header is handed to the link the pieces wait in FOut, and StartNextRequest
        // sends them together with the header; afterwards each piece goes straight to PumpWrites.
        if (aRequest.FHeaderHanded)
            PumpWrites();
    }

    TdvHttpClient* EventOwner() { return Owner(); }

private:
    enum class TState { csClosed, csResolving, csConnecting, csOpen };

    // -- Events: a released connection raises none; a handler's exception closes the connection.

    template <class F>
    void Raise(F&& aCall) {
        // Takes the owner and counts itself in FRaising under the lock, then calls without the
        // lock so the event may call back into the client; Detach waits on that count.
        TdvHttpClient* owner;
        {
            std::lock_guard lock(FOwnerLock);
            owner = FOwner;
            if (!owner)
                return;
            ++FRaising;
        }
        std::string error;
        bool failed = false;
        try {
            aCall(*owner);
        } catch (const std::exception& e) {
            failed = true;
            error = e.what();
        } catch (...) {
            failed = true;
            error = "unknown exception";
        }
        // The exception is reported through OnException first; DoDisconnect only follows after
        // FRaising was released, so the disconnect events are not blocked by this one.
        if (failed && owner->OnException) {
            try {
                owner->OnException(*owner, error);
            } catch (...) {
                // The exception event's own failure has nowhere to go.
            }
        }
        {
            std::lock_guard lock(FOwnerLock);
            --FRaising;
            FOwnerIdle.notify_all();
        }
        if (failed)
            DoDisconnect();
    }

    void RaiseConnectFail(const TdvHttpFailure& aFailure) {
        // Closing first leaves the state closed, so a Connect called from OnConnectFail starts a
        // fresh attempt.
        CloseLink();
        Raise([&](TdvHttpClient& aOwner) {
            if (aOwner.OnConnectFail)
                aOwner.OnConnectFail(aOwner, aFailure);
        });
    }

    void RaiseDisconnect() {
        Raise([](TdvHttpClient& aOwner) {
            if (aOwner.OnDisconnect)
                aOwner.OnDisconnect(aOwner);
        });
    }

    template <class F>
    void RaiseRequest(TdvHttpRequest& aRequest, F&& aCall) {
        // Request events pass through Raise too, so they are skipped after Detach and their
        // exceptions close the connection.
        Raise([&](TdvHttpClient&) { aCall(aRequest); });
    }

    // -- Link

    // True when the fault injector took the operation over: a failure made up by it arrives as the
    // system's would, later on the strand; a hang never arrives.
    bool InjectFault(TdvHttpOperation aOperation, TdvJob aFail) {
        const TdvHttpFaultAction action =
            FFaults ? FFaults->Check(aOperation, FTransport) : TdvHttpFaultAction::faProceed;
        // faFail posts the made-up error; any other action that is not faProceed is a hang:
        // nothing is posted and the real operation never starts.
        if (action == TdvHttpFaultAction::faFail)
            FStrand.Post(std::move(aFail));
        return action != TdvHttpFaultAction::faProceed;
    }

    void CloseLink() {
        // Raises the generation so every handler of the closed link is ignored, and resets each
        // per-connection flag, deadline and the reader. The link object stays, closed, for
        // DoConnect or DoRelease to drop; the queue and the active request are left to the caller.
        if (FLink)
            FLink->Close();
        FState = TState::csClosed;
        Connected = false;
        ++FGeneration;
        FWriting = false;
        FReading = false;
        FConnectDeadline = FWriteDeadline = FReadDeadline = 0;
        FReadKept = 0;
        FReader.reset();
        StopWatchdog();
    }

    void OnResolved(uint64_t aGeneration, const boost::system::error_code& aError,
                    TdvHttpLink::TEndpoints aEndpoints) {
        // A different generation means the attempt was closed or replaced while the resolve ran.
        if (aGeneration != FGeneration)
            return;
        if (aError) {
            RaiseConnectFail({TdvHttpError::heResolve, aError.message()});
            return;
        }
        FState = TState::csConnecting;
        // The connect phase gets its own deadline counted from now; ConnectMs also goes to the
        // link itself.
        FConnectDeadline = DeadlineAfter(FTimeouts.ConnectMs);
        auto handler = [self = shared_from_this(),
                        aGeneration](const boost::system::error_code& aConnectError) {
            self->OnConnected(aGeneration, aConnectError);
        };
        if (InjectFault(TdvHttpOperation::hoConnect,
                        [handler] { handler(boost::asio::error::connection_refused); }))
            return;
        FLink->Connect(std::move(aEndpoints), FTimeouts.ConnectMs, std::move(handler));
    }

    void OnConnected(uint64_t aGeneration, const boost::system::error_code& aError) {
        if (aGeneration != FGeneration)
            return;
        if (aError) {
            RaiseConnectFail({TdvHttpError::heConnect, aError.message()});
            return;
        }
        FState = TState::csOpen;
        Connected = true;
        FConnectDeadline = 0;
        // The 1 MiB read buffer is made once and reused by every later connection of this session.
        if (!FReadBuffer)
            FReadBuffer = std::make_shared<TBytes>(kReadBufferBytes);
        Raise([](TdvHttpClient& aOwner) {
            if (aOwner.OnConnect)
                aOwner.OnConnect(aOwner);
        });
        // OnConnect may have disconnected or reconnected; then the handlers of the new generation
        // take over from here.
        if (aGeneration != FGeneration)
            return;
        // A read stays under way while the connection is open, so that a close is seen at once.
        PumpRead();
        StartNextRequest();
    }

    // -- Requests

    void CountRequests() { Requests = FQueue.size() + (FActive ? 1 : 0); }

    void DropActive() {
        // Cuts the request's pointer to the session so its accessors throw afterwards; the request
        // object lives on with whoever else holds it.
        if (!FActive)
            return;
        FActive->FSession = nullptr;
        FActive.reset();
        CountRequests();
    }

    void StartNextRequest() {
        // One request at a time: the next starts only on an open connection with none active.
        if (FState != TState::csOpen || FActive || FQueue.empty())
            return;
        const uint64_t generation = FGeneration;
        std::shared_ptr<TdvHttpRequest> request = FQueue.front();
        FQueue.pop_front();
        request->FQueued = false;
        request->FSession = this;
        // Resets every per-run field, so a finished request object can be posted and run again.
        request->FHeaderOut = request->FHeaderHanded = false;
        request->FContentQueued = request->FContentHanded = request->FContentOut = 0;
        request->FHeaderBytes = 0;
        request->FOut.clear();
        request->FResponse = {};
        request->FIn.clear();
        request->FExpected = 0;
        FActive = request;
        CountRequests();
        // Each request gets a fresh response reader.
        FReader.emplace();
        FResponseTimed = false;
        // OnBeginRequest may write body bytes, kept in FOut because the header is not handed over
        // yet, or may close the connection or change the active request; the check after it stops
        // in those cases.
        RaiseRequest(*request, [](TdvHttpRequest& aRequest) {
            if (aRequest.OnBeginRequest)
                aRequest.OnBeginRequest(aRequest);
        });
        if (generation != FGeneration || FActive != request)
            return;
        TBytes header;
        // An invalid method, target, host or field aborts the request with heBadRequest and closes
        // the connection.
        if (!BuildHeader(*request, header)) {
            AbortActive({TdvHttpError::heBadRequest, request->Head.Method + " " + request->Head.FileName});
            return;
        }
        // The header and what the begin event wrote go out in one piece.
        for (const TBytes& piece : request->FOut)
            header.insert(header.end(), piece.begin(), piece.end());
        request->FOut.clear();
        request->FOut.push_front(std::move(header));
        // FHeaderBytes is the header share of the merged first piece. Example: a 120-byte header
        // plus 30 body bytes written in the begin event gives a 150-byte piece, FContentQueued 30
        // and FHeaderBytes 120.
        request->FHeaderBytes = request->FOut.front().size() - request->FContentQueued;
        PumpWrites();
    }

    bool BuildHeader(const TdvHttpRequest& aRequest, TBytes& aHeader) const {
        const TdvHttpRequestHead& head = aRequest.Head;
        // An empty Host of the request falls back to the connection's Host field.
        const std::string host = head.Host.empty() ? FHostField : head.Host;
        if (!IsToken(head.Method) || !IsTarget(head.FileName) || !IsFieldValue(host))
            return false;
        std::string text = head.Method + " " + head.FileName + " HTTP/1.1\r\nHost: " + host + "\r\n";
        for (const auto& [name, value] : head.Fields) {
            // Host and Content-Length are written by this method; a user field of either name
            // makes the request invalid instead of appearing twice.
            if (!IsToken(name) || !IsFieldValue(value) || SameText(name, "Host") ||
                SameText(name, "Content-Length"))
                return false;
            text += name + ": " + value + "\r\n";
        }
        // Content-Length goes out whenever there is a body and for every method but GET and HEAD
        // (compared as written), so a body-less POST sends "Content-Length: 0".
        if (head.ContentLength > 0 || (head.Method != "GET" && head.Method != "HEAD"))
            text += "Content-Length: " + std::to_string(head.ContentLength) + "\r\n";
        text += "\r\n";
        aHeader.assign(text.begin(), text.end());
        return true;
    }

    // One write at a time on the connection: the next piece of the active request once the previous
    // write (perhaps still one of the request before) has ended.
    void PumpWrites() {
        if (FWriting || !FActive || FActive->FOut.empty())
            return;
        std::shared_ptr<TdvHttpRequest> request = FActive;
        TBytes piece = std::move(request->FOut.front());
        request->FOut.pop_front();
        const bool header = !request->FHeaderHanded;
        request->FHeaderHanded = true;
        // Only the first piece of a request holds the header, and its body share is the piece
        // minus FHeaderBytes; FContentHanded counts body bytes given to the link, FContentOut (in
        // OnWritten) those written.
        const uint64_t bodyBytes = header ? piece.size() - request->FHeaderBytes : piece.size();
        request->FContentHanded += bodyBytes;
        // FWriting keeps a second write from starting until OnWritten clears it; each write gets
        // its own send deadline.
        FWriting = true;
        FWriteDeadline = DeadlineAfter(FTimeouts.SendMs);
        const uint64_t generation = FGeneration;
        auto handler = [self = shared_from_this(), generation, request, bodyBytes,
                        header](const boost::system::error_code& aError, size_t) {
            self->OnWritten(generation, request, aError, bodyBytes, header);
        };
        if (InjectFault(TdvHttpOperation::hoWrite,
                        [handler] { handler(boost::asio::error::connection_reset, 0); }))
            return;
        // The piece moves into a shared buffer that lives until the write ends.
        FLink->Write(std::make_shared<const TBytes>(std::move(piece)), std::move(handler));
    }

    void OnWritten(uint64_t aGeneration, const std::shared_ptr<TdvHttpRequest>& aRequest,
                   const boost::system::error_code& aError, uint64_t aBodyBytes, bool aHeader) {
        if (aGeneration != FGeneration)
            return;
        FWriting = false;
        FWriteDeadline = 0;
        // A write error aborts whichever request is active and closes the connection.
        if (aError) {
            AbortActive({TdvHttpError::heSend, aError.message()});
            return;
        }
        // A request whose response came before its last write ended has no more events.
        if (aRequest == FActive) {
            if (aHeader)
                aRequest->FHeaderOut = true;
            aRequest->FContentOut += aBodyBytes;
            // The response deadline starts once, when the last body byte is written and no header
            // has come yet; FResponseTimed keeps later writes of the same run from restarting it.
            if (Sent(*aRequest) && !aRequest->FResponse.HeaderReceived && !FResponseTimed) {
                FResponseTimed = true;
                FReadDeadline = DeadlineAfter(FTimeouts.ResponseMs);
                FReadDeadlineError = TdvHttpError::heTimeoutResponse;
            }
            RaiseRequest(*aRequest, [](TdvHttpRequest& aTarget) {
                if (aTarget.OnDataSent)
                    aTarget.OnDataSent(aTarget);
            });
            if (aGeneration != FGeneration)
                return;
        }
        // Writes the active request's next piece, if any.
        PumpWrites();
    }

    // True once header and body are written, unlike HandedOver, which counts what was given to the
    // link.
    static bool Sent(const TdvHttpRequest& aRequest) {
        return aRequest.FHeaderOut && aRequest.FContentOut == aRequest.Head.ContentLength;
    }
    // Everything of the request is written or being written: the connection can carry the next one.
    static bool HandedOver(const TdvHttpRequest& aRequest) {
        return aRequest.FHeaderHanded && aRequest.FOut.empty() &&
               aRequest.FContentHanded == aRequest.Head.ContentLength;
    }

    // -- Responses

    void PumpRead() {
        if (FReading || FState != TState::csOpen)
            return;
        // A full buffer still holding untaken bytes means the reader could not take a header or
        // chunk line within 1 MiB; the connection fails instead of reading into no room.
        if (FReadKept == FReadBuffer->size()) {
            FailOpen({TdvHttpError::heBadResponse, "header or chunk line too long"});
            return;
        }
        FReading = true;
        const uint64_t generation = FGeneration;
        auto handler = [self = shared_from_this(), generation](const boost::system::error_code& aError,
                                                               size_t aBytes) {
            self->OnRead(generation, aError, aBytes);
        };
        if (InjectFault(TdvHttpOperation::hoRead,
                        [handler] { handler(boost::asio::error::connection_reset, 0); }))
            return;
        // Reads into the buffer after the FReadKept bytes left from before.
        FLink->ReadSome(FReadBuffer, FReadKept, std::move(handler));
    }

    void OnRead(uint64_t aGeneration, const boost::system::error_code& aError, size_t aBytes) {
        if (aGeneration != FGeneration)
            return;
        FReading = false;
        if (aError) {
            OnReadEnded(aError);
            return;
        }
        FReadKept += aBytes;
        // Bytes that arrive with no request active close the connection as a bad response.
        if (!FActive) {
            FailOpen({TdvHttpError::heBadResponse, "data without a request"});
            return;
        }
        std::shared_ptr<TdvHttpRequest> request = FActive;
        TdvHttpFailure failure;
        const bool hadHeader = FReader->HeaderDone();
        // The reader takes what it can of the kept bytes and appends body bytes to the request's
        // FIn; the rest, such as a partial line, moves to the buffer's start to be completed by
        // the next read.
        const size_t taken = FReader->Put(FReadBuffer->data(), FReadKept, request->FIn, failure);
        KeepUntaken(taken);
        if (failure.Error != TdvHttpError::heNone) {
            AbortActive(failure);
            return;
        }
        ReportResponse(request, hadHeader);
        if (aGeneration != FGeneration)
            return;
        // Reading goes on as long as the connection is open, between requests too.
        PumpRead();
    }

    void KeepUntaken(size_t aTaken) {
        // Example: 100 bytes kept and 60 taken: the last 40 move to the front and FReadKept
        // becomes 40; when all are taken nothing needs to move.
        if (aTaken > 0 && aTaken < FReadKept)
            std::memmove(FReadBuffer->data(), FReadBuffer->data() + aTaken, FReadKept - aTaken);
        FReadKept -= aTaken;
    }

    // After bytes were taken: updates the response and raises OnDataReceived when it is due.
    void ReportResponse(const std::shared_ptr<TdvHttpRequest>& aRequest, bool aHadHeader) {
        TdvHttpResponseInfo& response = aRequest->FResponse;
        // The header is copied into the response only once, on the read that completed it.
        const bool headerNow = FReader->HeaderDone() && !aHadHeader;
        if (headerNow)
            FReader->GetHeader(response);
        response.ContentIn = FReader->BodyBytes();
        response.Done = FReader->Done();
        if (response.HeaderReceived) {
            // Once the header is in, the deadline becomes a receive time-out renewed on every
            // read, or none when the response is done; before that the response deadline of
            // OnWritten stays.
            FReadDeadline = response.Done ? 0 : DeadlineAfter(FTimeouts.ReceiveMs);
            FReadDeadlineError = TdvHttpError::heTimeoutReceive;
        }
        // OnDataReceived comes when the header arrives, when the response completes, or when
        // enough body bytes wait unread.
        if (headerNow || response.Done || EnoughUnread(*aRequest))
            RaiseReceived(aRequest);
    }

    bool EnoughUnread(const TdvHttpRequest& aRequest) const {
        const uint64_t unread = aRequest.FIn.size();
        if (unread == 0)
            return false;
        // The request's ExpectedBytes, at least 1, capped by what can still arrive when the length
        // is known. Example: ExpectedBytes 4096, Content-Length 1500, 1000 bytes unread and 500 to
        // come: wanted is 1500, so no event until the rest is in. ExpectedBytes 0 raises it for
        // any read with data.
        uint64_t wanted = std::max<uint64_t>(aRequest.FExpected, 1);
        const TdvHttpResponseInfo& response = aRequest.FResponse;
        if (response.ContentLength >= 0) {
            const uint64_t toCome = static_cast<uint64_t>(response.ContentLength) - response.ContentIn;
            wanted = std::min(wanted, unread + toCome);
        }
        return unread >= wanted;
    }

    void RaiseReceived(const std::shared_ptr<TdvHttpRequest>& aRequest) {
        const uint64_t generation = FGeneration;
        // Done is taken before the event, and the request finishes only if the event left the same
        // request active on the same connection.
        const bool done = aRequest->FResponse.Done;
        RaiseRequest(*aRequest, [](TdvHttpRequest& aTarget) {
            if (aTarget.OnDataReceived)
                aTarget.OnDataReceived(aTarget);
        });
        if (done && generation == FGeneration && FActive == aRequest)
            FinishActive();
    }

    // The response is complete: the connection takes the next request, or closes when it cannot.
    void FinishActive() {
        // Reuse needs keep-alive from the server and every request byte handed to the link; a
        // response that came before the body went out closes the connection.
        const bool reusable = FActive->FResponse.KeepAlive && HandedOver(*FActive);
        DropActive();
        FReader.reset();
        FReadDeadline = 0;
        if (!reusable) {
            DoDisconnect();
            // With AutoConnect, requests still queued get a new connection.
            if (!FQueue.empty() && Config().AutoConnect)
                DoConnect();
            return;
        }
        StartNextRequest();
    }

    void OnReadEnded(const boost::system::error_code& aError) {
        // eof is the server's close and carries no detail; other errors keep their message.
        const bool ended = aError == boost::asio::error::eof;
        const TdvHttpFailure lost{ended ? TdvHttpError::heClosedByPeer : TdvHttpError::heReceive,
                                  ended ? std::string() : aError.message()};
        // With no request active, the close is a lost connection.
        if (!FActive) {
            FailOpen(lost);
            return;
        }
        TdvHttpFailure failure = lost;
        // When PutEnd accepts the close as the response's end, the response is reported and
        // finishes as usual; otherwise the request aborts with failure, which PutEnd may have
        // filled in.
        if (ended && FReader->PutEnd(failure)) {
            std::shared_ptr<TdvHttpRequest> request = FActive;
            const bool hadHeader = FReader->HeaderDone();
            ReportResponse(request, hadHeader);
            return;
        }
        AbortActive(failure);
    }

    // The request on the connection fails; the connection closes.
    void AbortActive(const TdvHttpFailure& aFailure) {
        std::shared_ptr<TdvHttpRequest> request = FActive;
        // Without an active request the failure is taken as one of the connection.
        if (!request) {
            FailOpen(aFailure);
            return;
        }
        DropActive();
        // Order: drop, close, OnDisconnect if it was open, then OnResponseAbort, so the abort
        // event sees the connection already closed.
        const bool wasOpen = FState == TState::csOpen;
        CloseLink();
        if (wasOpen)
            RaiseDisconnect();
        // The event may still look at what arrived: the request keeps its session until then.
        request->FSession = this;
        RaiseRequest(*request, [&](TdvHttpRequest& aRequest) {
            if (aRequest.OnResponseAbort)
                aRequest.OnResponseAbort(aRequest, aFailure);
        });
        request->FSession = nullptr;
    }

    // An open connection without a request on it fails.
    void FailOpen(const TdvHttpFailure& aFailure) {
        if (FActive) {
            AbortActive(aFailure);
            return;
        }
        // The connection closes and raises OnDisconnect, then OnConnectLost with the failure.
        CloseLink();
        RaiseDisconnect();
        Raise([&](TdvHttpClient& aOwner) {
            if (aOwner.OnConnectLost)
                aOwner.OnConnectLost(aOwner, aFailure);
        });
    }

    // -- Time-outs: looked at by a timer on the connection's clock, on the strand

    uint64_t DeadlineAfter(uint64_t aMs) { return aMs == 0 ? 0 : dvDeadline(FClock.NowMs(), aMs); }

    void StartWatchdog() {
        // The flag keeps a second Start off a running timer; CloseLink stops it, so it runs only
        // during one attempt or open connection.
        if (!FWatchdogOn) {
            FWatchdogOn = true;
            FWatchdog->Start(kWatchdogMs, FWatchdogTick);
        }
    }
    void StopWatchdog() {
        if (FWatchdogOn) {
            FWatchdogOn = false;
            FWatchdog->Stop();
        }
    }

    void CheckTimeouts() {
        const uint64_t now = FClock.NowMs();
        // A deadline of 0 is never due.
        const auto due = [now](uint64_t aDeadline) { return aDeadline != 0 && now >= aDeadline; };
        // During resolving and connecting one deadline applies, set afresh by each phase; the
        // error names the phase it ran out in.
        if (FState == TState::csResolving || FState == TState::csConnecting) {
            if (due(FConnectDeadline))
                RaiseConnectFail({FState == TState::csResolving ? TdvHttpError::heTimeoutResolve
                                                                : TdvHttpError::heTimeoutConnect,
                                  {}});
            return;
        }
        if (FState != TState::csOpen)
            return;
        // On an open connection the send deadline is looked at before the read deadline, whose
        // error is the response or the receive time-out depending on the phase.
        if (due(FWriteDeadline))
            AbortActive({TdvHttpError::heTimeoutSend, {}});
        else if (due(FReadDeadline))
            AbortActive({FReadDeadlineError, {}});
    }

    TdvStrand FStrand;
    TdvClock& FClock;

    mutable std::mutex FConfigLock;
    TConfig FConfig;

    // FOwner and FRaising are guarded by FOwnerLock; FOwnerIdle is notified each time an event
    // ends.
    std::mutex FOwnerLock;
    std::condition_variable_any FOwnerIdle;
    TdvHttpClient* FOwner;
    int FRaising = 0;

    // Strand only.
    TState FState = TState::csClosed;
    // Moved on by each connect and close; handlers compare the copy they captured.
    uint64_t FGeneration = 0;
    std::shared_ptr<TdvHttpLink> FLink;
    TdvHttpTransport FTransport = TdvHttpTransport::htAsync;
    TdvHttpTimeouts FTimeouts;
    std::shared_ptr<TdvHttpFaultInjector> FFaults;
    std::string FHostField;
    std::deque<std::shared_ptr<TdvHttpRequest>> FQueue;
    std::shared_ptr<TdvHttpRequest> FActive;
    std::optional<TdvHttpResponseReader> FReader;
    // Whether the response deadline of the active request has been started.
    bool FResponseTimed = false;
    bool FWriting = false;
    bool FReading = false;
    std::shared_ptr<TBytes> FReadBuffer;
    // Bytes at the buffer's start not yet taken by the reader.
    size_t FReadKept = 0;
    uint64_t FConnectDeadline = 0;
    uint64_t FWriteDeadline = 0;
    uint64_t FReadDeadline = 0;
    // The error the read deadline reports: the response time-out before the header, the receive
    // time-out after it.
    TdvHttpError FReadDeadlineError = TdvHttpError::heTimeoutReceive;
    std::unique_ptr<TdvTimer> FWatchdog;
    TdvJob FWatchdogTick;
    bool FWatchdogOn = false;
};

// ---- The request

void TdvHttpRequest::RequireInside() const {
    // Request state may be used only on the connection's strand while the request is active, or
    // inside its abort event.
    if (!FSession || !FSession->InStrand())
        throw std::logic_error("an HTTP request is used outside its connection's events");
}

void TdvHttpRequest::Write(TBytes aData) {
    RequireInside();
    FSession->QueueBody(*this, std::move(aData));
}

void TdvHttpRequest::Write(const void* aData, size_t aSize) {
    // Sized and copied rather than built from a pointer range, which GCC 12 at -O3 takes for an overflow.
    TBytes data(aSize);
    if (aSize > 0)
        std::memcpy(data.data(), aData, aSize);
    Write(std::move(data));
}

uint64_t TdvHttpRequest::ContentQueued() const {
    RequireInside();
    return FContentQueued;
}

uint64_t TdvHttpRequest::ContentOut() const {
    RequireInside();
    return FContentOut;
}

bool TdvHttpRequest::Sent() const {
    RequireInside();
    return FHeaderOut && FContentOut == Head.ContentLength;
}

TdvHttpResponseInfo& TdvHttpRequest::Response() {
    RequireInside();
    return FResponse;
}

TBytes TdvHttpRequest::Read() {
    RequireInside();
    // Hands over all unread body bytes and leaves FIn empty, so Unread is 0 afterwards.
    TBytes data;
    data.swap(FIn);
    return data;
}

size_t TdvHttpRequest::Unread() const {
    RequireInside();
    return FIn.size();
}

void TdvHttpRequest::SetExpectedBytes(uint64_t aBytes) {
    RequireInside();
    // How many unread bytes EnoughUnread waits for before OnDataReceived; 0 counts as 1.
    FExpected = aBytes;
}

uint64_t TdvHttpRequest::ExpectedBytes() const {
    RequireInside();
    return FExpected;
}

TdvHttpClient* TdvHttpRequest::Client() const {
    // Null rather than throwing outside the strand or once the request has left its session, and
    // null after Detach.
    return FSession && FSession->InStrand() ? FSession->EventOwner() : nullptr;
}

// ---- The client

TdvHttpClient::TdvHttpClient(TdvThreadPool& aPool, TdvClock& aClock)
    : FSession(std::make_shared<TdvHttpSession>(aPool, aClock, this)) {
    // Start needs the shared pointer to exist, so it follows make_shared.
    FSession->Start();
}

TdvHttpClient::TdvHttpClient() : TdvHttpClient(dvThreadPool()) {}

TdvHttpClient::~TdvHttpClient() {
    // Empties the queue and closes the connection, waiting up to 30 s for the strand to get there.
    Release(kReleaseMs);
    // After Detach no event reaches this object.
    FSession->Detach();
    if (FSession->InStrand())
        return; // freed from one of its own events: the running handler holds the connection
    // Handlers still queued on the pool hold the connection; it goes with the last of them. Wait for
    // that, so that nothing of it (its timer, its sockets) outlives the owner and the dispatcher.
    const std::weak_ptr<TdvHttpSession> connection = FSession;
    FSession.reset();
    // The wait counts real time, so it ends within kReleaseMs even when a fake clock stands still.
    dvWaitFor([&connection] { return connection.expired(); }, kReleaseMs, dvRealClock());
}

void TdvHttpClient::SetServer(const std::string& aAddr, const std::string& aPort) {
    // Takes effect at the next connect.
    FSession->Configure([&](auto& c) {
        c.Addr = aAddr;
        c.Port = aPort;
    });
}

std::string TdvHttpClient::ServerAddr() const {
    return FSession->Config().Addr;
}

std::string TdvHttpClient::ServerPort() const {
    return FSession->Config().Port;
}

void TdvHttpClient::SetTransport(TdvHttpTransport aTransport) {
    FSession->Configure([&](auto& c) { c.Transport = aTransport; });
}

TdvHttpTransport TdvHttpClient::Transport() const {
    return FSession->Config().Transport;
}

void TdvHttpClient::SetTimeouts(const TdvHttpTimeouts& aTimeouts) {
    FSession->Configure([&](auto& c) { c.Timeouts = aTimeouts; });
}

TdvHttpTimeouts TdvHttpClient::Timeouts() const {
    return FSession->Config().Timeouts;
}

void TdvHttpClient::SetAutoConnect(bool aOn) {
    FSession->Configure([&](auto& c) { c.AutoConnect = aOn; });
}

bool TdvHttpClient::AutoConnect() const {
    return FSession->Config().AutoConnect;
}

void TdvHttpClient::SetFaultInjector(std::shared_ptr<TdvHttpFaultInjector> aInjector) {
    FSession->Configure([&](auto& c) { c.Faults = std::move(aInjector); });
}

void TdvHttpClient::Connect() {
    // The raw session pointer stays valid because Schedule's posted wrapper, or FSession when the
    // job runs inline, holds the session.
    FSession->Schedule([session = FSession.get()] { session->DoConnect(); });
}

void TdvHttpClient::Disconnect() {
    FSession->Schedule([session = FSession.get()] { session->DoDisconnect(); });
}

bool TdvHttpClient::WaitForDisconnect(uint64_t aMaxMs) {
    // From inside an event the marker would run inline at once without waiting, so the call
    // refuses.
    if (FSession->InStrand())
        return false;
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The marker runs after every job scheduled before it, such as a disconnect or a release; the
    // bound counts on the session's clock.
    if (!FSession->Schedule([done] { *done = true; }))
        return false;
    return dvWaitFor([done] { return done->load(); }, aMaxMs, FSession->Clock());
}

bool TdvHttpClient::Post(std::shared_ptr<TdvHttpRequest> aRequest) {
    // Refused for a null request and after Detach, when the owner is gone.
    if (!aRequest || !FSession->Owner())
        return false;
    return FSession->Schedule(
        [session = FSession.get(), request = std::move(aRequest)] { session->DoPost(request); });
}

void TdvHttpClient::SkipRequests() {
    FSession->Schedule([session = FSession.get()] { session->DoSkipRequests(); });
}

bool TdvHttpClient::Release(uint64_t aMaxMs) {
    FSession->Schedule([session = FSession.get()] { session->DoRelease(); });
    // True when the release job ran within aMaxMs; false from inside an event.
    return WaitForDisconnect(aMaxMs);
}

bool TdvHttpClient::Run(TdvJob aJob) {
    // Runs aJob on the strand under the events' rules: refused after Detach, skipped when the
    // owner is gone by then, and an exception closes the connection.
    if (!FSession->Owner())
        return false;
    return FSession->Schedule(
        [session = FSession.get(), job = std::move(aJob)] { session->RunUserJob(job); });
}

bool TdvHttpClient::IsConnected() const {
    // Atomic copy written by the strand; it may lag the strand by one job.
    return FSession->Connected;
}

bool TdvHttpClient::InsideEvents() const {
    return FSession->InStrand();
}

size_t TdvHttpClient::RequestCount() const {
    return FSession->Requests;
}
