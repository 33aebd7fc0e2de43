#include "dvCRC32.h"

#include "dvTextCodec.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace {

uLong Crc32Update(uLong aCrc, std::string_view aBytes) {
    // zlib takes at most uInt bytes per call
    while (!aBytes.empty()) {
        const size_t step = std::min<size_t>(aBytes.size(), std::numeric_limits<uInt>::max());
        aCrc = crc32(aCrc, reinterpret_cast<const Bytef*>(aBytes.data()), static_cast<uInt>(step));
        aBytes.remove_prefix(step);
    }
    return aCrc;
}

bool IsAscii(char aByte) {
    return static_cast<unsigned char>(aByte) < 0x80;
}

} // namespace

uint32_t StringCrc32(std::string_view aText) {
    // ASCII runs are their own low bytes and go to zlib as they are; only the runs of multi-byte
    // characters are converted. A UTF-8 sequence never contains an ASCII byte, so the runs decode
    // exactly as the whole text would.
    uLong crc = crc32(0, nullptr, 0);
    while (!aText.empty()) {
        const auto wide = std::find_if_not(aText.begin(), aText.end(), IsAscii);
        const size_t asciiLength = wide - aText.begin();
        crc = Crc32Update(crc, aText.substr(0, asciiLength));
        aText.remove_prefix(asciiLength);
        const auto ascii = std::find_if(aText.begin(), aText.end(), IsAscii);
        const size_t wideLength = ascii - aText.begin();
        if (wideLength)
            crc = Crc32Update(crc, dvTextLowBytes(aText.substr(0, wideLength)));
        aText.remove_prefix(wideLength);
    }
    return static_cast<uint32_t>(crc);
}

std::string Crc32Hex(uint32_t aCrc) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text(8, '0');
    for (int i = 7; i >= 0; --i, aCrc >>= 4)
        text[i] = kHex[aCrc & 15];
    return text;
}

std::string StringCrc32Hex(std::string_view aText) {
    return Crc32Hex(StringCrc32(aText));
}
