/*
 * Implements the link with Asio's own asynchronous resolver and socket, both made on the link's
 * strand so every completion handler runs there. Connect captures the link itself through
 * shared_from_this, so the link outlives the connect attempt. Write and ReadSome move the caller's
 * buffer pointer into their handlers, which keeps the memory alive until the operation ends. Close
 * cancels a pending resolve and closes the socket, and Asio then completes the pending operations
 * with operation_aborted.
 */
#include "Runtime/dvHttpLink.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>

namespace {

using boost::asio::ip::tcp;

// Asynchronous sockets: the operations are Asio's, their handlers run on the strand.
class TAsyncLink : public TdvHttpLink, public std::enable_shared_from_this<TAsyncLink> {
public:
    explicit TAsyncLink(TExecutor aExecutor) : FResolver(aExecutor), FSocket(aExecutor) {}

    void Resolve(const std::string& aHost, uint16_t aPort, TResolveHandler aHandler) override {
        // numeric_service makes the port string a plain number, so no service-name lookup takes
        // place.
        FResolver.async_resolve(aHost, std::to_string(aPort), tcp::resolver::numeric_service,
                                [handler = std::move(aHandler)](const boost::system::error_code& aError,
                                                                const tcp::resolver::results_type& aResults) {
                                    // The resolver's results are copied into a plain endpoint
                                    // list, and the error is passed on unchanged next to it.
                                    TEndpoints endpoints;
                                    for (const auto& entry : aResults)
                                        endpoints.push_back(entry.endpoint());
                                    handler(aError, std::move(endpoints));
                                });
    }

    // The time-out is unused because Close cancels an Asio connect under way, which is all the
    // interface asks that value to cover.
    void Connect(TEndpoints aEndpoints, uint64_t, TConnectHandler aHandler) override {
        // The handler holds this shared copy, so the list stays alive until the operation
        // completes.
        auto endpoints = std::make_shared<TEndpoints>(std::move(aEndpoints));
        boost::asio::async_connect(FSocket, *endpoints,
                                   [self = shared_from_this(), endpoints, handler = std::move(aHandler)](
                                       const boost::system::error_code& aError, const tcp::endpoint&) {
                                       if (!aError) {
                                           boost::system::error_code ignored;
                                           // Turning off Nagle's delay lets small request writes
                                           // leave at once; a failure is ignored because the
                                           // connection works without it.
                                           self->FSocket.set_option(tcp::no_delay(true), ignored);
                                       }
                                       handler(aError);
                                   });
    }

    void Write(std::shared_ptr<const TBytes> aData, TIoHandler aHandler) override {
        // The buffer view must be taken before aData is moved into the handler, since aData is
        // empty after the move.
        const auto buffer = boost::asio::buffer(*aData);
        boost::asio::async_write(FSocket, buffer,
                                 [data = std::move(aData),
                                  handler = std::move(aHandler)](const boost::system::error_code& aError,
                                                                 size_t aBytes) { handler(aError, aBytes); });
    }

    void ReadSome(std::shared_ptr<TBytes> aBuffer, size_t aOffset, TIoHandler aHandler) override {
        const auto buffer = boost::asio::buffer(aBuffer->data() + aOffset, aBuffer->size() - aOffset);
        FSocket.async_read_some(
            buffer, [keep = std::move(aBuffer), handler = std::move(aHandler)](
                        const boost::system::error_code& aError, size_t aBytes) { handler(aError, aBytes); });
    }

    // Errors are ignored because the socket may never have been opened or may already be closed.
    void Close() override {
        boost::system::error_code ignored;
        FResolver.cancel();
        FSocket.shutdown(tcp::socket::shutdown_both, ignored);
        FSocket.close(ignored);
    }

private:
    tcp::resolver FResolver;
    tcp::socket FSocket;
};

} // namespace

std::shared_ptr<TdvHttpLink> dvMakeAsyncHttpLink(TdvHttpLink::TExecutor aExecutor) {
    return std::make_shared<TAsyncLink>(aExecutor);
}
