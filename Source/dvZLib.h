#pragma once
// zlib-format compression of the record payloads exchanged with the account service: the code form
// of a record, as bytes, deflated at one of four levels, and inflated on the way back.
//
//   TBytes packed = ZCompress(rec.toCodeEx(), cmpDefault);
//   TRtcRecord back = TRtcRecord::FromCode(ZDecompressText(packed));   // EZLibError, ERtcCodeError

#include "dvTypes.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

// Compression level of the payloads a client or manager compresses itself.
enum TdvCompressionLevel : uint8_t { cmpNone, cmpFastest, cmpDefault, cmpMax };

// Data that does not inflate (damaged, truncated, or larger than the limit).
class EZLibError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The most an inflate produces: payloads come from the network, and a few bytes may claim gigabytes.
inline constexpr size_t ZLIB_MAX_INFLATED = 256u * 1024 * 1024;

// The zlib stream of aData (an empty input gives a valid stream of nothing).
TBytes ZCompress(std::span<const uint8_t> aData, TdvCompressionLevel aLevel);
TBytes ZCompress(const std::string& aData, TdvCompressionLevel aLevel);
// The inflated bytes of one complete zlib stream; raises EZLibError otherwise, or when the result
// would pass aMaxSize bytes.
TBytes ZDecompress(std::span<const uint8_t> aData, size_t aMaxSize = ZLIB_MAX_INFLATED);
// The same as code text (one character per byte).
std::string ZDecompressText(std::span<const uint8_t> aData, size_t aMaxSize = ZLIB_MAX_INFLATED);
