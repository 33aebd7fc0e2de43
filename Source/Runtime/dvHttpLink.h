#pragma once
// One socket of one transport, as the HTTP client connection drives it. Every handler is invoked on
// the executor the link was made with (the connection's strand), also when the work runs elsewhere.
// A link is used for one connection: the connection makes a new one for every connect.

#include "Runtime/dvHttpClient.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/error_code.hpp>

#include <memory>
#include <string>
#include <vector>

class TdvHttpLink {
public:
    using TExecutor = boost::asio::strand<boost::asio::io_context::executor_type>;
    using TEndpoints = std::vector<boost::asio::ip::tcp::endpoint>;
    using TResolveHandler = std::function<void(const boost::system::error_code&, TEndpoints)>;
    using TConnectHandler = std::function<void(const boost::system::error_code&)>;
    using TIoHandler = std::function<void(const boost::system::error_code&, size_t)>;

    virtual ~TdvHttpLink() = default;

    virtual void Resolve(const std::string& aHost, uint16_t aPort, TResolveHandler aHandler) = 0;
    // Tries the endpoints in order until one accepts. The connection times the connect out itself;
    // aTimeoutMs (0: none) only bounds a system call that Close cannot wake.
    virtual void Connect(TEndpoints aEndpoints, uint64_t aTimeoutMs, TConnectHandler aHandler) = 0;
    // Writes all of aData.
    virtual void Write(std::shared_ptr<const TBytes> aData, TIoHandler aHandler) = 0;
    // Reads what is there, at least one byte, into aBuffer from aOffset to its end; end of stream is
    // boost::asio::error::eof.
    virtual void ReadSome(std::shared_ptr<TBytes> aBuffer, size_t aOffset, TIoHandler aHandler) = 0;
    // Ends the socket: operations under way end with an error. Call it before letting the link go.
    virtual void Close() = 0;
};

// A link of aTransport, or nullptr when the platform does not offer it.
std::shared_ptr<TdvHttpLink> dvMakeHttpLink(TdvHttpTransport aTransport, TdvHttpLink::TExecutor aExecutor);

// The two socket transports every platform build has.
std::shared_ptr<TdvHttpLink> dvMakeAsyncHttpLink(TdvHttpLink::TExecutor aExecutor);
std::shared_ptr<TdvHttpLink> dvMakeBlockingHttpLink(TdvHttpLink::TExecutor aExecutor);
