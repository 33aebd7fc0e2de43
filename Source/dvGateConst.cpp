/*
 * Packs and reads big-endian integers in byte arrays, with every reader checking that its field
 * fits before it touches any byte. The 24-bit integer is coded with a check byte built from a
 * lookup table computed at compile time by GF(2^8) arithmetic; the same CheckByte routine encodes
 * and verifies, so both directions always agree. Also writes and reads the 7-byte package header
 * and turns an integer into radix-64 text.
 */
#include "dvGateConst.h"

namespace {

// ---- check table ----

constexpr uint8_t GfMultiply(uint8_t aLeft, uint8_t aRight) {
    // Shift-and-add multiplication in which XOR is the addition; when the high bit shifts out, the
    // product is reduced with 0x1B.
    uint8_t product = 0;
    while (aRight) {
        if (aRight & 1)
            product ^= aLeft;
        aLeft = static_cast<uint8_t>((aLeft << 1) ^ ((aLeft & 0x80) ? 0x1B : 0));
        aRight >>= 1;
    }
    return product;
}

constexpr uint8_t GfPower(uint8_t aBase, unsigned aExponent) {
    // Square-and-multiply over the bits of the exponent, using GfMultiply for each step.
    uint8_t result = 1;
    while (aExponent) {
        if (aExponent & 1)
            result = GfMultiply(result, aBase);
        aBase = GfMultiply(aBase, aBase);
        aExponent >>= 1;
    }
    return result;
}

constexpr std::array<uint8_t, 256> BuildCheckTable() {
    std::array<uint8_t, 256> table{};
    for (unsigned x = 0; x < 256; ++x) {
        // Zero is mapped by hand; the remaining entries follow the formula exactly.
        const uint8_t power = x ? GfPower(static_cast<uint8_t>(x), 154) : 0;
        table[x] = GfMultiply(0x5C, power) ^ 0xA5;
    }
    return table;
}

constexpr std::array<uint8_t, 256> kCheckTable = BuildCheckTable();

constexpr uint8_t CheckByte(uint8_t aHigh, uint8_t aMiddle, uint8_t aLow) {
    const auto& t = kCheckTable;
    // The three-entry sum wraps modulo 256 through the cast before it is combined with the entry
    // for the XOR of the bytes.
    const uint8_t c = static_cast<uint8_t>(t[aHigh] + t[aMiddle] + t[aLow]) ^ t[aHigh ^ aMiddle ^ aLow];
    return static_cast<uint8_t>(~t[c]) ^ c;
}

// ---- bounds ----

// A field of aSize bytes at aLoc must lie inside the array.
void CheckField(const char* aRoutine, std::span<const uint8_t> aBytes, int64_t aLoc, size_t aSize) {
    // The negative test comes first so the casts are safe, and the size comparison subtracts
    // instead of adding to avoid overflow: 10 bytes, position 7, size 4 gives 3 < 4 and throws.
    if (aLoc < 0 || static_cast<uint64_t>(aLoc) >= aBytes.size() || aBytes.size() - aLoc < aSize)
        throw ERtcOutOfBounds::Bounds(aRoutine, aLoc, aBytes.size());
}

} // namespace

ERtcOutOfBounds ERtcOutOfBounds::Bounds(std::string_view aRoutine, int64_t aLoc, size_t aLength) {
    return ERtcOutOfBounds(std::string(aRoutine) + ": LOC (" + std::to_string(aLoc) +
                           ") out of ByteArray bounds (" + std::to_string(aLength) + ")");
}

ERtcOutOfBounds ERtcOutOfBounds::KindValue(std::string_view aRoutine, int64_t aLoc, unsigned aKind) {
    return ERtcOutOfBounds(std::string(aRoutine) + ": LOC (" + std::to_string(aLoc) +
                           ") out of PackageDataType value (" + std::to_string(aKind) + ")");
}

// ---- byte packing ----

void AppendInt(TBytes& aBytes, uint32_t aValue) {
    // High word first, so 0x01020304 becomes the bytes 01 02 03 04.
    AppendWord(aBytes, static_cast<uint16_t>(aValue >> 16));
    AppendWord(aBytes, static_cast<uint16_t>(aValue));
}

void AppendWord(TBytes& aBytes, uint16_t aValue) {
    aBytes.push_back(static_cast<uint8_t>(aValue >> 8));
    aBytes.push_back(static_cast<uint8_t>(aValue));
}

void AppendByte(TBytes& aBytes, uint8_t aValue) {
    aBytes.push_back(aValue);
}

TBytes Int2Bytes(uint32_t aValue) {
    TBytes bytes;
    bytes.reserve(4);
    AppendInt(bytes, aValue);
    return bytes;
}

TBytes Word2Bytes(uint16_t aValue) {
    TBytes bytes;
    bytes.reserve(2);
    AppendWord(bytes, aValue);
    return bytes;
}

TBytes Byte2Bytes(uint8_t aValue) {
    return TBytes{aValue};
}

uint32_t Bytes2Int(std::span<const uint8_t> aBytes, int64_t aLoc) {
    CheckField("Bytes2Int", aBytes, aLoc, 4);
    const uint8_t* p = aBytes.data() + aLoc;
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

uint16_t Bytes2Word(std::span<const uint8_t> aBytes, int64_t aLoc) {
    CheckField("Bytes2Word", aBytes, aLoc, 2);
    const uint8_t* p = aBytes.data() + aLoc;
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint8_t Bytes2Byte(std::span<const uint8_t> aBytes, int64_t aLoc) {
    CheckField("Bytes2Byte", aBytes, aLoc, 1);
    return aBytes[aLoc];
}

// ---- check-coded integer ----

void crcCheckRange(uint64_t aValue) {
    // Takes a 64-bit value so a length can be checked before it is narrowed; the message names
    // crcInt2Bytes whichever routine calls it.
    if (aValue > GATE_CRC_INT_MAX)
        throw ERtcOutOfBounds("crcInt2Bytes: Value (" + std::to_string(aValue) +
                              ") exceeds allowed range ($FFFFFF).");
}

std::array<uint8_t, 4> crcInt2Array(uint32_t aValue) {
    // The range check throws before the top byte of aValue could be dropped silently.
    crcCheckRange(aValue);
    const auto h = static_cast<uint8_t>(aValue >> 16);
    const auto m = static_cast<uint8_t>(aValue >> 8);
    const auto l = static_cast<uint8_t>(aValue);
    const uint8_t k = CheckByte(h, m, l);
    // Each data byte is XORed with the check byte, which is sent last.
    return {static_cast<uint8_t>(h ^ k), static_cast<uint8_t>(m ^ k), static_cast<uint8_t>(l ^ k), k};
}

TBytes crcInt2Bytes(uint32_t aValue) {
    const auto coded = crcInt2Array(aValue);
    return TBytes(coded.begin(), coded.end());
}

void crcAppendInt(TBytes& aBytes, uint32_t aValue) {
    const auto coded = crcInt2Array(aValue);
    aBytes.insert(aBytes.end(), coded.begin(), coded.end());
}

uint32_t crcBytes2Int(std::span<const uint8_t> aBytes, int64_t aLoc) {
    CheckField("crcBytes2Int", aBytes, aLoc, 4);
    const uint8_t* p = aBytes.data() + aLoc;
    // Unmasks the data bytes with the last byte, recomputes the check and throws on a mismatch, so
    // the result is never above 0xFFFFFF.
    const uint8_t k = p[3];
    const auto h = static_cast<uint8_t>(p[0] ^ k);
    const auto m = static_cast<uint8_t>(p[1] ^ k);
    const auto l = static_cast<uint8_t>(p[2] ^ k);
    if (CheckByte(h, m, l) != k)
        throw ERtcOutOfBounds("crcBytes2Int: CRC Error at LOC (" + std::to_string(aLoc) + ") in ByteArray (" +
                              std::to_string(aBytes.size()) + ")");
    return uint32_t{h} << 16 | uint32_t{m} << 8 | l;
}

const std::array<uint8_t, 256>& crcCheckTable() {
    return kCheckTable;
}

// ---- package header ----

void AppendPackageHeader(TBytes& aBytes, TGatePackageType aKind, uint16_t aInternalCommand, uint32_t aValue) {
    aBytes.push_back(static_cast<uint8_t>(aKind));
    // the one little-endian word of a package
    aBytes.push_back(static_cast<uint8_t>(aInternalCommand));
    // Command 0x0102 goes out as 02 01; the value that follows is big-endian.
    aBytes.push_back(static_cast<uint8_t>(aInternalCommand >> 8));
    AppendInt(aBytes, aValue);
}

TBytes PackageHeader2Bytes(TGatePackageType aKind, uint16_t aInternalCommand, uint32_t aValue) {
    TBytes bytes;
    bytes.reserve(GATE_HEADER_SIZE);
    AppendPackageHeader(bytes, aKind, aInternalCommand, aValue);
    return bytes;
}

bool crcBytes2PackageHeader(TGatePackageType& aKind, uint16_t& aInternalCommand, uint32_t& aValue,
                            int64_t aLoc, std::span<const uint8_t> aBytes) {
    CheckField("crcBytes2PackageHeader", aBytes, aLoc, GATE_HEADER_SIZE);
    const uint8_t* p = aBytes.data() + aLoc;
    // The kind is validated before any output is assigned; on success the function always returns
    // true.
    if (p[0] > GATE_PACKAGE_TYPE_MAX)
        throw ERtcOutOfBounds::KindValue("crcBytes2PackageHeader", aLoc, p[0]);
    aKind = static_cast<TGatePackageType>(p[0]);
    aInternalCommand = static_cast<uint16_t>(p[1] | p[2] << 8);
    // The header value is a plain big-endian integer with no check byte, and its bounds were
    // covered by the header-wide check above.
    aValue = Bytes2Int(aBytes, aLoc + 3);
    return true;
}

// ---- radix-64 text ----

std::string Int2Radix64(uint32_t aValue) {
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ@$";
    std::string text;
    // Digits are prepended from the lowest six bits up: 100 is 1*64 + 36, giving "1A".
    for (; aValue; aValue >>= 6)
        text.insert(text.begin(), kDigits[aValue & 63]);
    return text;
}
