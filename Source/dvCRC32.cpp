#include "dvCRC32.h"

#include "dvTextCodec.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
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

// Length of the leading ASCII run, eight bytes at a time: most texts are ASCII throughout.
size_t AsciiPrefix(std::string_view aText) {
    constexpr uint64_t kHighBits = 0x8080808080808080ULL;
    size_t pos = 0;
    for (; pos + 8 <= aText.size(); pos += 8) {
        uint64_t word;
        std::memcpy(&word, aText.data() + pos, 8);
        if (word & kHighBits)
            break;
    }
    while (pos < aText.size() && static_cast<unsigned char>(aText[pos]) < 0x80)
        ++pos;
    return pos;
}

size_t NonAsciiPrefix(std::string_view aText) {
    size_t pos = 0;
    while (pos < aText.size() && static_cast<unsigned char>(aText[pos]) >= 0x80)
        ++pos;
    return pos;
}

} // namespace

uint32_t StringCrc32(std::string_view aText) {
    // ASCII runs are their own low bytes and go to zlib as they are; only the runs of multi-byte
    // characters are converted. A UTF-8 sequence never contains an ASCII byte, so the runs decode
    // exactly as the whole text would.
    uLong crc = crc32(0, nullptr, 0);
    while (!aText.empty()) {
        const size_t ascii = AsciiPrefix(aText);
        crc = Crc32Update(crc, aText.substr(0, ascii));
        aText.remove_prefix(ascii);
        const size_t wide = NonAsciiPrefix(aText);
        if (wide)
            crc = Crc32Update(crc, dvTextLowBytes(aText.substr(0, wide)));
        aText.remove_prefix(wide);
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
