// Blocking sockets: each operation is a plain blocking system call on one of the link's two threads
// (one sends, one receives, so that a response can arrive while a long body is still being written).
// Close shuts the socket down, which wakes every call blocked on it; the descriptor itself is closed
// only once no thread can use it any more.

#include "Runtime/dvHttpLink.h"

#include "Runtime/dvJobThread.h"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

using boost::asio::ip::tcp;
using boost::system::error_code;

// Wraps an errno value in the system category, so it compares equal to the system errors that Asio
// reports.
error_code SystemError(int aErrno) {
    return error_code(aErrno, boost::system::system_category());
}

// The socket as both threads share it.
struct TSocketState {
    // Guards Fd and Closed, which both threads and Close read and write.
    std::mutex Lock;
    // -1 until the first connect attempt makes a socket.
    int Fd = -1;
    // Set once by Close and never cleared, so every later call on the link ends with
    // operation_aborted.
    bool Closed = false;

    // Runs when the last owner lets go of the state: the link or any job still holding its copy of
    // the pointer.
    ~TSocketState() {
        if (Fd >= 0)
            ::close(Fd);
    }
    // The descriptor for one call, or -1 once closed.
    int Use() {
        // Callers ask again after a blocking call returns, so that a failure caused by Close's
        // shutdown reports operation_aborted instead of the raw error.
        std::lock_guard lock(Lock);
        return Closed ? -1 : Fd;
    }
};

// Any getaddrinfo failure other than EAI_SYSTEM becomes host_not_found. An address too large for
// an Asio endpoint is skipped, and a lookup that leaves no endpoints also gives host_not_found.
error_code ResolveBlocking(const std::string& aHost, uint16_t aPort, TdvHttpLink::TEndpoints& aEndpoints) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const std::string port = std::to_string(aPort);
    const int result = ::getaddrinfo(aHost.c_str(), port.c_str(), &hints, &list);
    if (result != 0) {
        return result == EAI_SYSTEM ? SystemError(errno) : error_code(boost::asio::error::host_not_found);
    }
    for (addrinfo* entry = list; entry; entry = entry->ai_next) {
        tcp::endpoint endpoint;
        if (entry->ai_addrlen <= endpoint.capacity()) {
            std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
            endpoint.resize(entry->ai_addrlen);
            aEndpoints.push_back(endpoint);
        }
    }
    ::freeaddrinfo(list);
    return aEndpoints.empty() ? error_code(boost::asio::error::host_not_found) : error_code();
}

// For example, 2500 ms gives tv_sec 2 and tv_usec 500000; 0 gives a zero timeval, which means no
// time-out.
void SetSendTimeout(int aFd, uint64_t aTimeoutMs) {
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(aTimeoutMs / 1000);
    limit.tv_usec = static_cast<suseconds_t>(aTimeoutMs % 1000 * 1000);
    ::setsockopt(aFd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// One attempt; on success the socket is the state's.
error_code ConnectBlocking(TSocketState& aState, const tcp::endpoint& aEndpoint, uint64_t aTimeoutMs) {
    // Each attempt makes a new socket in the address family of the endpoint it tries.
    const int fd = ::socket(aEndpoint.data()->sa_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0)
        return SystemError(errno);
    {
        // Under the lock, a link already closed gets no socket at all. Otherwise the socket of a
        // failed earlier attempt is closed and replaced, so Close always shuts down the current
        // one.
        std::lock_guard lock(aState.Lock);
        if (aState.Closed) {
            ::close(fd);
            return boost::asio::error::operation_aborted;
        }
        if (aState.Fd >= 0)
            ::close(aState.Fd);
        aState.Fd = fd;
    }
    // A shutdown from Close ends a connect under way; one that comes just before the call does not, so
    // the system's send time-out bounds the call as well.
    SetSendTimeout(fd, aTimeoutMs);
    if (::connect(fd, aEndpoint.data(), static_cast<socklen_t>(aEndpoint.size())) != 0) {
        const int error = errno;
        // Closed is checked first, so a connect woken by Close's shutdown reports the abort rather
        // than the error the shutdown caused.
        if (aState.Use() < 0)
            return boost::asio::error::operation_aborted;
        // On a blocking socket that has a send time-out, EINPROGRESS means that time-out ran out.
        return error == EINPROGRESS ? error_code(boost::asio::error::timed_out) : SystemError(error);
    }
    // Clears the connect's limit so that it does not bound the sends that follow.
    SetSendTimeout(fd, 0);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A Close that came while connect was returning still counts as an abort.
    return aState.Use() < 0 ? error_code(boost::asio::error::operation_aborted) : error_code();
}

// On return, aSent holds the bytes sent so far, also after an error. The descriptor is fetched
// again for every partial send, so a Close between two sends stops the loop.
error_code SendAll(TSocketState& aState, const uint8_t* aData, size_t aSize, size_t& aSent) {
    aSent = 0;
    while (aSent < aSize) {
        const int fd = aState.Use();
        if (fd < 0)
            return boost::asio::error::operation_aborted;
        // MSG_NOSIGNAL makes a write to a closed peer return EPIPE rather than raise SIGPIPE.
        const ssize_t n = ::send(fd, aData + aSent, aSize - aSent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return aState.Use() < 0 ? error_code(boost::asio::error::operation_aborted) : SystemError(errno);
        }
        aSent += static_cast<size_t>(n);
    }
    return {};
}

// Makes exactly one successful recv. A result of 0 means end of stream and becomes eof.
error_code ReceiveSome(TSocketState& aState, uint8_t* aData, size_t aSize, size_t& aReceived) {
    aReceived = 0;
    for (;;) {
        const int fd = aState.Use();
        if (fd < 0)
            return boost::asio::error::operation_aborted;
        const ssize_t n = ::recv(fd, aData, aSize, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Checked before the result is read, because the shutdown in Close also makes recv return
        // 0, which would otherwise pass for eof.
        if (aState.Use() < 0)
            return boost::asio::error::operation_aborted;
        if (n < 0)
            return SystemError(errno);
        if (n == 0)
            return boost::asio::error::eof;
        aReceived = static_cast<size_t>(n);
        return {};
    }
}

// Resolve, Connect and Write run on the sender thread and ReadSome on the receiver. Every job
// captures the shared state and executor rather than this, and posts its result back to the
// executor.
class TBlockingLink : public TdvHttpLink {
public:
    explicit TBlockingLink(TExecutor aExecutor)
        : FExecutor(std::move(aExecutor)), FState(std::make_shared<TSocketState>()) {}
    ~TBlockingLink() override {
        // Close must come before the Stops: Stop waits for the running job, and only the shutdown
        // wakes a job that is blocked in a call.
        Close();
        // The threads end their call (the socket is shut down) before the state can go.
        FSender.Stop();
        FReceiver.Stop();
    }

    void Resolve(const std::string& aHost, uint16_t aPort, TResolveHandler aHandler) override {
        // The host is copied because the caller's string may be gone by the time the job runs.
        FSender.Post([executor = FExecutor, host = aHost, aPort, handler = std::move(aHandler)]() mutable {
            TEndpoints endpoints;
            const error_code error = ResolveBlocking(host, aPort, endpoints);
            boost::asio::post(
                executor, [handler = std::move(handler), error, endpoints = std::move(endpoints)]() mutable {
                    handler(error, std::move(endpoints));
                });
        });
    }

    void Connect(TEndpoints aEndpoints, uint64_t aTimeoutMs, TConnectHandler aHandler) override {
        FSender.Post([executor = FExecutor, state = FState, endpoints = std::move(aEndpoints), aTimeoutMs,
                      handler = std::move(aHandler)]() mutable {
            // Starts as host_not_found so that an empty list reports that. The loop ends on the
            // first success or on an abort; otherwise the last endpoint's error is reported.
            error_code error = boost::asio::error::host_not_found;
            for (const tcp::endpoint& endpoint : endpoints) {
                error = ConnectBlocking(*state, endpoint, aTimeoutMs);
                if (!error || error == boost::asio::error::operation_aborted)
                    break;
            }
            boost::asio::post(executor, [handler = std::move(handler), error] { handler(error); });
        });
    }

    void Write(std::shared_ptr<const TBytes> aData, TIoHandler aHandler) override {
        FSender.Post([executor = FExecutor, state = FState, data = std::move(aData),
                      handler = std::move(aHandler)]() mutable {
            size_t sent = 0;
            const error_code error = SendAll(*state, data->data(), data->size(), sent);
            boost::asio::post(executor,
                              [handler = std::move(handler), error, sent] { handler(error, sent); });
        });
    }

    void ReadSome(std::shared_ptr<TBytes> aBuffer, size_t aOffset, TIoHandler aHandler) override {
        // Reads run on their own thread, so a read can wait for the response while a write still
        // blocks on the sender.
        FReceiver.Post([executor = FExecutor, state = FState, buffer = std::move(aBuffer), aOffset,
                        handler = std::move(aHandler)]() mutable {
            size_t received = 0;
            const error_code error =
                ReceiveSome(*state, buffer->data() + aOffset, buffer->size() - aOffset, received);
            boost::asio::post(executor, [handler = std::move(handler), error, received,
                                         keep = std::move(buffer)] { handler(error, received); });
        });
    }

    void Close() override {
        // Only shuts the socket down under the lock and leaves the descriptor open. A thread that
        // fetched the number just before therefore never meets a number that has been reused by
        // another socket.
        std::lock_guard lock(FState->Lock);
        FState->Closed = true;
        if (FState->Fd >= 0)
            ::shutdown(FState->Fd, SHUT_RDWR);
    }

private:
    TExecutor FExecutor;
    std::shared_ptr<TSocketState> FState;
    TdvJobThread FSender;
    TdvJobThread FReceiver;
};

} // namespace

std::shared_ptr<TdvHttpLink> dvMakeBlockingHttpLink(TdvHttpLink::TExecutor aExecutor) {
    return std::make_shared<TBlockingLink>(std::move(aExecutor));
}

// True for the two transports that dvMakeHttpLink can build here.
bool dvHttpTransportAvailable(TdvHttpTransport aTransport) {
    return aTransport == TdvHttpTransport::htAsync || aTransport == TdvHttpTransport::htBlocking;
}

std::shared_ptr<TdvHttpLink> dvMakeHttpLink(TdvHttpTransport aTransport, TdvHttpLink::TExecutor aExecutor) {
    switch (aTransport) {
    case TdvHttpTransport::htAsync:
        return dvMakeAsyncHttpLink(std::move(aExecutor));
    case TdvHttpTransport::htBlocking:
        return dvMakeBlockingHttpLink(std::move(aExecutor));
    default:
        // Any other transport has no link in this build.
        return nullptr;
    }
}
