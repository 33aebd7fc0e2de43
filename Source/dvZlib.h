#pragma once
// zlib-format compression of the payloads the gateway carries (records, device facts, GUI requests).
// Inflating is bounded: a few hostile bytes must not grow into gigabytes.

#include "dvTypes.h"

#include <cstddef>
#include <span>
#include <stdexcept>

enum TdvCompressionLevel { zlevNone, zlevFastest, zlevDefault, zlevMax };

// Larger than any account snapshot the gateway sends, small enough to refuse a zlib bomb.
inline constexpr size_t DV_ZLIB_MAX_INFLATED = size_t{256} << 20;

class EdvZlibError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

TBytes dvZCompress(std::span<const uint8_t> aData, TdvCompressionLevel aLevel = zlevDefault);
// Raises EdvZlibError for data that is not zlib, is cut short, or would inflate to more than
// aMaxSize bytes.
TBytes dvZDecompress(std::span<const uint8_t> aData, size_t aMaxSize = DV_ZLIB_MAX_INFLATED);
