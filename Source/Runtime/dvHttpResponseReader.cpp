/*
 * Feeds the bytes of a connection to a Beast response parser whose body type appends straight to
 * the caller's buffer. Put points the body at that buffer for the length of one call only, then
 * clears it. The constructor points the body's count at FBodyBytes once, and every put adds to it.
 * PutEnd turns the end of the connection into completion or a failure, depending on how far the
 * parse got.
 */
#include "Runtime/dvHttpResponseReader.h"

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

#include <limits>

namespace http = boost::beast::http;

namespace {

// A body that appends what arrives to the caller's buffer of the moment, so that the bytes are
// copied once, straight from the read buffer.
struct TAppendBody {
    // Target is valid only during Put; Count points at the reader's FBodyBytes for the parser's
    // whole life.
    struct value_type {
        TBytes* Target = nullptr;
        uint64_t* Count = nullptr;
    };

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(http::header<isRequest, Fields>&, value_type& aBody) : FBody(aBody) {}

        // The announced length is ignored, so nothing is reserved up front.
        void init(const boost::optional<std::uint64_t>&, boost::beast::error_code& aError) { aError = {}; }

        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& aBuffers, boost::beast::error_code& aError) {
            size_t taken = 0;
            // Takes every byte offered, piece by piece, so the parser never has to offer the same
            // body bytes twice.
            for (const auto buffer : boost::beast::buffers_range_ref(aBuffers)) {
                const auto* bytes = static_cast<const uint8_t*>(buffer.data());
                FBody.Target->insert(FBody.Target->end(), bytes, bytes + buffer.size());
                taken += buffer.size();
            }
            *FBody.Count += taken;
            aError = {};
            return taken;
        }

        void finish(boost::beast::error_code& aError) { aError = {}; }

    private:
        value_type& FBody;
    };
};

} // namespace

struct TdvHttpResponseReader::TParser {
    http::response_parser<TAppendBody> Parser;
};

TdvHttpResponseReader::TdvHttpResponseReader() : FParser(std::make_unique<TParser>()) {
    // Lifts Beast's default body limit, so a body of any size is read.
    FParser->Parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    // Body bytes that came with the header are taken in the same call.
    FParser->Parser.eager(true);
    FParser->Parser.get().body().Count = &FBodyBytes;
}

TdvHttpResponseReader::~TdvHttpResponseReader() = default;

size_t TdvHttpResponseReader::Put(const uint8_t* aData, size_t aSize, TBytes& aBody,
                                  TdvHttpFailure& aFailure) {
    auto& parser = FParser->Parser;
    parser.get().body().Target = &aBody;
    size_t taken = 0;
    // One parser.put may stop early, for example at the end of the header, so the loop offers the
    // rest again while the parser takes bytes.
    while (taken < aSize && !parser.is_done()) {
        boost::beast::error_code error;
        const size_t n = parser.put(boost::asio::buffer(aData + taken, aSize - taken), error);
        taken += n;
        // need_more leaves an incomplete line untaken; the caller offers it again with more bytes
        // after it.
        if (error == http::error::need_more)
            break;
        if (error) {
            aFailure = {TdvHttpError::heBadResponse, error.message()};
            break;
        }
        // No progress and no error ends the loop rather than spinning.
        if (n == 0)
            break;
    }
    parser.get().body().Target = nullptr;
    return taken;
}

bool TdvHttpResponseReader::PutEnd(TdvHttpFailure& aFailure) {
    auto& parser = FParser->Parser;
    if (parser.is_done())
        return true;
    // If the connection ends before the header is complete, no response was received at all.
    if (!parser.is_header_done()) {
        aFailure = {TdvHttpError::heClosedByPeer, {}};
        return false;
    }
    boost::beast::error_code error;
    // put_eof completes a body that runs to the end of the connection. A body whose Content-Length
    // or chunks are not yet complete fails here, or stays not done, and becomes heTruncated.
    parser.put_eof(error);
    if (!error && parser.is_done())
        return true;
    aFailure = {TdvHttpError::heTruncated, {}};
    return false;
}

bool TdvHttpResponseReader::HeaderDone() const {
    return FParser->Parser.is_header_done();
}

bool TdvHttpResponseReader::Done() const {
    return FParser->Parser.is_done();
}

void TdvHttpResponseReader::GetHeader(TdvHttpResponseInfo& aInfo) const {
    const auto& parser = FParser->Parser;
    const auto& message = parser.get();
    aInfo.HeaderReceived = true;
    aInfo.StatusCode = static_cast<int>(message.result_int());
    aInfo.StatusText = std::string(message.reason());
    const auto length = parser.content_length();
    // A length above the int64 maximum, for example 2^63, is reported as -1, the same as no
    // length.
    aInfo.ContentLength = length && *length <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                              ? static_cast<int64_t>(*length)
                              : -1;
    aInfo.KeepAlive = parser.keep_alive();
    aInfo.Fields.clear();
    for (const auto& field : message)
        aInfo.Fields.emplace_back(std::string(field.name_string()), std::string(field.value()));
}
