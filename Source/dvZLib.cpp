/*
 * Wraps zlib's one-shot compress2 for packing and a streaming inflate loop for unpacking, raising
 * EZLibError on failure. ZCompress sizes its buffer with compressBound. ZDecompress grows its
 * output in 64 KiB steps up to aMaxSize and feeds input in pieces that fit zlib's uInt counters.
 */
#include "dvZLib.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace {

// Any value outside the enum falls through to zlib's default level, as cmpDefault does.
int ZLevel(TdvCompressionLevel aLevel) {
    switch (aLevel) {
    case cmpNone:
        return Z_NO_COMPRESSION;
    case cmpFastest:
        return Z_BEST_SPEED;
    case cmpMax:
        return Z_BEST_COMPRESSION;
    case cmpDefault:
        break;
    }
    return Z_DEFAULT_COMPRESSION;
}

} // namespace

TBytes ZCompress(std::span<const uint8_t> aData, TdvCompressionLevel aLevel) {
    if (aData.size() > std::numeric_limits<uLong>::max())
        throw EZLibError("ZCompress: data too large");
    // compressBound is the largest result deflate can give for this input, so one call fits.
    // compress2 writes the real length back into size, and the buffer is cut to it.
    uLongf size = compressBound(static_cast<uLong>(aData.size()));
    TBytes out(size);
    int rc = compress2(out.data(), &size, aData.data(), static_cast<uLong>(aData.size()), ZLevel(aLevel));
    if (rc != Z_OK)
        throw EZLibError("ZCompress: deflate failed (" + std::to_string(rc) + ")");
    out.resize(size);
    return out;
}

TBytes ZCompress(const std::string& aData, TdvCompressionLevel aLevel) {
    return ZCompress(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(aData.data()), aData.size()),
                     aLevel);
}

TBytes ZDecompress(std::span<const uint8_t> aData, size_t aMaxSize) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        throw EZLibError("ZDecompress: inflate could not start");
    TBytes out;
    constexpr size_t kStep = 64 * 1024;
    zs.next_in = const_cast<Bytef*>(aData.data());
    zs.avail_in = static_cast<uInt>(std::min<size_t>(aData.size(), std::numeric_limits<uInt>::max()));
    size_t fed = zs.avail_in;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        // Checked before each step: once out holds aMaxSize bytes and the stream has not ended, it
        // throws. With aMaxSize 100000 the steps are 65536 and then 34464 bytes; a zero limit
        // throws before any inflate.
        if (out.size() >= aMaxSize) {
            inflateEnd(&zs);
            throw EZLibError("ZDecompress: data inflates beyond " + std::to_string(aMaxSize) + " bytes");
        }
        size_t have = out.size();
        size_t step = std::min(kStep, aMaxSize - have);
        out.resize(have + step);
        zs.next_out = out.data() + have;
        zs.avail_out = static_cast<uInt>(step);
        if (zs.avail_in == 0 && fed < aData.size()) {
            size_t more = std::min<size_t>(aData.size() - fed, std::numeric_limits<uInt>::max());
            zs.next_in = const_cast<Bytef*>(aData.data() + fed);
            zs.avail_in = static_cast<uInt>(more);
            fed += more;
        }
        rc = inflate(&zs, Z_NO_FLUSH);
        out.resize(have + step - zs.avail_out);
        if (rc == Z_STREAM_END)
            break;
        // Z_BUF_ERROR is only a pause while input remains; once all input has been fed and used,
        // it means the stream was cut short. inflateEnd frees zlib's state on each exit.
        bool stuck = rc == Z_BUF_ERROR && zs.avail_in == 0 && fed == aData.size();
        if ((rc != Z_OK && rc != Z_BUF_ERROR) || stuck) {
            inflateEnd(&zs);
            throw EZLibError(stuck ? "ZDecompress: data ends before the stream does"
                                   : "ZDecompress: damaged data (" + std::to_string(rc) + ")");
        }
    }
    inflateEnd(&zs);
    return out;
}

std::string ZDecompressText(std::span<const uint8_t> aData, size_t aMaxSize) {
    TBytes bytes = ZDecompress(aData, aMaxSize);
    return std::string(bytes.begin(), bytes.end());
}
