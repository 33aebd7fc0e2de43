#include "LoopbackTransfer.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <thread>
#include <vector>

double dvLoopbackTransferSeconds(uint64_t aBytes, size_t aPieceSize) {
    using boost::asio::ip::tcp;
    boost::asio::io_context context;
    // Port 0 lets the system pick a free port; the blocking connect completes before accept
    // because the system queues the incoming connection.
    tcp::acceptor acceptor(context, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    tcp::socket writer(context), reader(context);
    writer.connect(acceptor.local_endpoint());
    acceptor.accept(reader);

    // A piece is at least one byte long, so a piece size of 0 still makes progress.
    const std::vector<uint8_t> piece(std::max<size_t>(aPieceSize, 1), 0x5A);
    std::exception_ptr writeError;
    const auto start = std::chrono::steady_clock::now();
    std::thread writing([&] {
        try {
            for (uint64_t left = aBytes; left > 0;) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
                boost::asio::write(writer, boost::asio::buffer(piece.data(), n));
                left -= n;
            }
        } catch (...) {
            writeError = std::current_exception();
        }
    });
    std::vector<uint8_t> in(piece.size());
    uint64_t received = 0;
    boost::system::error_code error;
    while (received < aBytes && !error)
        received += reader.read_some(boost::asio::buffer(in), error);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (error)
        reader.close(); // a writer blocked on a full socket then fails and ends
    writing.join();
    // The writer's exception is raised only after join, so the thread never outlives the sockets
    // it writes to.
    if (writeError)
        std::rethrow_exception(writeError);
    if (received < aBytes)
        throw std::runtime_error("loopback transfer ended early: " + error.message());
    return seconds;
}
