/*
 * Compresses byte blocks into the zlib format and inflates them back, raising EdvZlibError on
 * failure. Compression is one compress2 call into a buffer sized for the worst case. Inflation
 * streams 16 KiB pieces and refuses any output past a caller-given cap.
 */
#include "dvZlib.h"

#include <string>
#include <zlib.h>

namespace {

// Maps the four levels onto zlib's; zlevDefault and any other value take Z_DEFAULT_COMPRESSION.
int ZLevel(TdvCompressionLevel aLevel) {
    switch (aLevel) {
    case zlevNone:
        return Z_NO_COMPRESSION;
    case zlevFastest:
        return Z_BEST_SPEED;
    case zlevMax:
        return Z_BEST_COMPRESSION;
    default:
        return Z_DEFAULT_COMPRESSION;
    }
}

} // namespace

TBytes dvZCompress(std::span<const uint8_t> aData, TdvCompressionLevel aLevel) {
    // compressBound gives the largest size compress2 can need, so a Z_BUF_ERROR cannot happen
    // here; compress2 then lowers size to the bytes it wrote.
    uLongf size = compressBound(static_cast<uLong>(aData.size()));
    TBytes out(size);
    if (compress2(out.data(), &size, aData.data(), static_cast<uLong>(aData.size()), ZLevel(aLevel)) != Z_OK)
        throw EdvZlibError("zlib: compression failed");
    out.resize(size);
    return out;
}

TBytes dvZDecompress(std::span<const uint8_t> aData, size_t aMaxSize) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        throw EdvZlibError("zlib: inflate not available");
    stream.next_in = const_cast<Bytef*>(aData.data());
    stream.avail_in = static_cast<uInt>(aData.size());
    TBytes out;
    // The cap is checked before each piece is appended. With aMaxSize 20000, one full piece
    // (16384) fits, but a second piece of 5000 makes 21384 and stops the loop without storing it.
    uint8_t piece[16384];
    int result = Z_OK;
    bool tooLarge = false;
    // Z_BUF_ERROR: the input ended before the zlib stream did.
    while (result == Z_OK) {
        stream.next_out = piece;
        stream.avail_out = sizeof piece;
        result = inflate(&stream, Z_NO_FLUSH);
        const size_t produced = sizeof piece - stream.avail_out;
        if (out.size() + produced > aMaxSize) {
            tooLarge = true;
            break;
        }
        out.insert(out.end(), piece, piece + produced);
    }
    // The stream is freed before either throw, so no zlib state leaks on failure.
    inflateEnd(&stream);
    if (tooLarge)
        throw EdvZlibError("zlib: data inflates to more than " + std::to_string(aMaxSize) + " bytes");
    // Empty input, a corrupt stream and a truncated one all end here with Z_BUF_ERROR or
    // Z_DATA_ERROR.
    if (result != Z_STREAM_END)
        throw EdvZlibError("zlib: data is not in the zlib format or is cut short");
    return out;
}
