/*
 * Compresses in one call into a compressBound-sized buffer and returns empty on failure. Inflation
 * runs in 16 KiB pieces with a cap on the total output.
 */
#include "dvPeerZlib.h"

#include <zlib.h>

TBytes dvPeerDeflate(std::span<const uint8_t> aData) {
    uLongf size = compressBound(static_cast<uLong>(aData.size()));
    TBytes out(size);
    if (compress2(out.data(), &size, aData.data(), static_cast<uLong>(aData.size()), Z_DEFAULT_COMPRESSION) !=
        Z_OK)
        return {};
    out.resize(size);
    return out;
}

bool dvPeerInflate(std::span<const uint8_t> aData, size_t aMaxSize, TBytes& aOut) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return false;
    stream.next_in = const_cast<Bytef*>(aData.data());
    stream.avail_in = static_cast<uInt>(aData.size());
    TBytes out;
    uint8_t piece[16384];
    int result = Z_OK;
    // Z_BUF_ERROR: the input ended before the zlib stream did.
    while (result == Z_OK) {
        stream.next_out = piece;
        stream.avail_out = sizeof piece;
        result = inflate(&stream, Z_NO_FLUSH);
        const size_t produced = sizeof piece - stream.avail_out;
        // The cap is checked per piece. For example, with aMaxSize 20000, a first piece of 16384
        // passes, and a second of 4000 makes 20384 and fails the call.
        if (out.size() + produced > aMaxSize) {
            result = Z_MEM_ERROR;
            break;
        }
        out.insert(out.end(), piece, piece + produced);
    }
    inflateEnd(&stream);
    // Only a stream that reached its end counts; input after that end is not looked at.
    if (result != Z_STREAM_END)
        return false;
    aOut = std::move(out);
    return true;
}
