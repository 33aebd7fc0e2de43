/*
 * Checks the gate's byte codecs: big-endian integer, word and byte writers and readers; the
 * seven-byte package header; the four-byte check-coded 24-bit integer and its substitution table;
 * and radix-64 text. Every reader error is matched by its exact message text, taken through
 * OutOfBoundsMessage, so rewording a library message breaks these tests. Fixed byte lists pin the
 * wire form, while the full round-trip loop and the sampled bit-flip loop check the coding as a
 * whole.
 */
#include "dvGateConst.h"
#include "dvGateTestHelpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace {

TEST(GateConst, EveryReaderErrorHasItsMessage) {
    const TBytes three{1, 2, 3};
    const TBytes four{1, 2, 3, 4};
    const TBytes eight(8, 0);
    // A 7-byte header plus a 4-byte check-coded integer gives the 11 bytes named in the expected
    // message; flipping bit 0 of index 8 damages the second coded byte of the integer at location
    // 7, so its check must fail.
    TBytes damaged = PackageHeader2Bytes(TGatePackageType::gatePackageModuleItemData, 2, 1);
    crcAppendInt(damaged, 100);
    damaged[8] ^= 0x01;
    // Kind byte 7 lies outside the package types the reader accepts; the second array puts the
    // same seven bytes after three padding bytes, so the error must report location 3.
    const TBytes kindSeven{7, 2, 0, 0, 0, 0, 1};
    const TBytes kindSevenAt3{0, 0, 0, 7, 2, 0, 0, 0, 0, 1};
    TGatePackageType kind{};
    uint16_t internalCommand = 0;
    uint32_t value = 0;
    const auto header = [&](int64_t aLoc, const TBytes& aBytes) {
        crcBytes2PackageHeader(kind, internalCommand, value, aLoc, aBytes);
    };
    // At the largest int64 location, adding the four-byte width would overflow, yet the read must
    // still report out of bounds with the location printed in full.
    const int64_t farLoc = std::numeric_limits<int64_t>::max();

    struct Case {
        const char* name;
        std::function<void()> call;
        std::string message;
    };
    // Each message names the failing function, the location and the array length; the data-length
    // check reports through the crcInt2Bytes message text, so both range errors read alike.
    const Case cases[] = {
        {"value above 24 bits", [] { crcInt2Bytes(0x1000000); },
         "crcInt2Bytes: Value (16777216) exceeds allowed range ($FFFFFF)."},
        {"data length above 24 bits", [] { crcCheckRange(0x100000000ULL); },
         "crcInt2Bytes: Value (4294967296) exceeds allowed range ($FFFFFF)."},
        {"check-coded on 3 bytes", [&] { crcBytes2Int(three, 0); },
         "crcBytes2Int: LOC (0) out of ByteArray bounds (3)"},
        {"check-coded at -1", [&] { crcBytes2Int(eight, -1); },
         "crcBytes2Int: LOC (-1) out of ByteArray bounds (8)"},
        {"check-coded damaged", [&] { crcBytes2Int(damaged, 7); },
         "crcBytes2Int: CRC Error at LOC (7) in ByteArray (11)"},
        {"integer past the end", [&] { Bytes2Int(four, 1); },
         "Bytes2Int: LOC (1) out of ByteArray bounds (4)"},
        {"integer at -1", [&] { Bytes2Int(four, -1); }, "Bytes2Int: LOC (-1) out of ByteArray bounds (4)"},
        {"integer far away", [&] { Bytes2Int(four, farLoc); },
         "Bytes2Int: LOC (9223372036854775807) out of ByteArray bounds (4)"},
        {"word past the end", [&] { Bytes2Word(four, 3); },
         "Bytes2Word: LOC (3) out of ByteArray bounds (4)"},
        {"word at -1", [&] { Bytes2Word(four, -1); }, "Bytes2Word: LOC (-1) out of ByteArray bounds (4)"},
        {"byte past the end", [&] { Bytes2Byte(four, 4); },
         "Bytes2Byte: LOC (4) out of ByteArray bounds (4)"},
        {"byte of nothing", [] { Bytes2Byte(TBytes{}, 0); },
         "Bytes2Byte: LOC (0) out of ByteArray bounds (0)"},
        {"header on 6 bytes", [&] { header(0, TBytes(6, 1)); },
         "crcBytes2PackageHeader: LOC (0) out of ByteArray bounds (6)"},
        {"header at -1", [&] { header(-1, eight); },
         "crcBytes2PackageHeader: LOC (-1) out of ByteArray bounds (8)"},
        {"header kind 7", [&] { header(0, kindSeven); },
         "crcBytes2PackageHeader: LOC (0) out of PackageDataType value (7)"},
        {"header kind 7 at 3", [&] { header(3, kindSevenAt3); },
         "crcBytes2PackageHeader: LOC (3) out of PackageDataType value (7)"},
    };
    // Each call's message is compared exactly, and the case name is printed on failure to identify
    // the row.
    for (const auto& c : cases)
        EXPECT_EQ(OutOfBoundsMessage(c.call), c.message) << c.name;
}

TEST(GateConst, IntegersAreBigEndianAndReadAtAnyPosition) {
    EXPECT_EQ(Int2Bytes(0x01020304), (TBytes{1, 2, 3, 4}));
    EXPECT_EQ(Word2Bytes(0xA1B2), (TBytes{0xA1, 0xB2}));
    EXPECT_EQ(Byte2Bytes(0xFE), (TBytes{0xFE}));

    // The leading 0xEE puts the integer at the unaligned offset 1; 1 + 4 + 2 + 1 gives 8 bytes,
    // read back at offsets 0, 1, 5 and 7.
    TBytes bytes{0xEE};
    AppendInt(bytes, 0xFFFFFFFE);
    AppendWord(bytes, 0x8001);
    AppendByte(bytes, 0x7F);
    ASSERT_EQ(bytes.size(), 8u);
    EXPECT_EQ(Bytes2Byte(bytes, 0), 0xEE);
    EXPECT_EQ(Bytes2Int(bytes, 1), 0xFFFFFFFEu);
    EXPECT_EQ(Bytes2Word(bytes, 5), 0x8001);
    EXPECT_EQ(Bytes2Byte(bytes, 7), 0x7F); // the last byte
    EXPECT_EQ(Bytes2Int(TBytes{1, 2, 3, 4}, 0), 0x01020304u);
}

TEST(GateConst, HeaderWordIsLittleEndian) {
    // Header layout: one kind byte, the command word low byte first (20 becomes 0x14 0x00), then
    // the value high byte first.
    const TBytes header = PackageHeader2Bytes(TGatePackageType::gatePackageServerData, 20, 0x01020304);
    EXPECT_EQ(header, (TBytes{2, 0x14, 0x00, 1, 2, 3, 4}));
    EXPECT_EQ(PackageHeader2Bytes(TGatePackageType::gatePackageModuleItemData, 0x1234, 0),
              (TBytes{6, 0x34, 0x12, 0, 0, 0, 0}));

    // Two junk bytes in front make the reader start at location 2.
    TBytes stream{9, 9};
    stream.insert(stream.end(), header.begin(), header.end());
    TGatePackageType kind{};
    uint16_t internalCommand = 0;
    uint32_t value = 0;
    EXPECT_TRUE(crcBytes2PackageHeader(kind, internalCommand, value, 2, stream));
    EXPECT_EQ(kind, TGatePackageType::gatePackageServerData);
    EXPECT_EQ(internalCommand, 20);
    EXPECT_EQ(value, 0x01020304u);
}

// Kind byte 0 is accepted as gatePackageUnknown, while kind 7 throws before any output is written,
// so the values from the first call survive.
TEST(GateConst, HeaderReaderPassesKindZeroAndKeepsOutputsOnError) {
    TGatePackageType kind = TGatePackageType::gatePackageModuleData;
    uint16_t internalCommand = 99;
    uint32_t value = 99;
    EXPECT_TRUE(crcBytes2PackageHeader(kind, internalCommand, value, 0, TBytes{0, 5, 0, 0, 0, 0, 3}));
    EXPECT_EQ(kind, TGatePackageType::gatePackageUnknown);
    EXPECT_EQ(internalCommand, 5);
    EXPECT_EQ(value, 3u);

    EXPECT_THROW(crcBytes2PackageHeader(kind, internalCommand, value, 0, TBytes{7, 9, 0, 0, 0, 0, 9}),
                 ERtcOutOfBounds);
    EXPECT_EQ(kind, TGatePackageType::gatePackageUnknown);
    EXPECT_EQ(internalCommand, 5);
    EXPECT_EQ(value, 3u);
}

TEST(GateConst, CheckCodedIntegerRoundTripsEveryValue) {
    // Runs all 16,777,216 values; FAIL stops at the first mismatch instead of piling up millions
    // of expectations.
    for (uint32_t v = 0; v <= GATE_CRC_INT_MAX; ++v) {
        const auto coded = crcInt2Array(v);
        const uint32_t decoded = crcBytes2Int(coded, 0);
        if (decoded != v)
            FAIL() << "value " << v << " decoded as " << decoded;
    }
    // The top value also round-trips through the TBytes form, not only the array form.
    EXPECT_EQ(crcBytes2Int(crcInt2Bytes(0xFFFFFF), 0), 0xFFFFFFu);
}

// The table is shared with every deployed gateway: these bytes must never change.
TEST(GateConst, CheckCodedIntegerKeepsItsWireForm) {
    struct Case {
        uint32_t value;
        TBytes coded;
    };
    const Case cases[] = {
        {0, {0x94, 0x94, 0x94, 0x94}},        {1, {0x3B, 0x3B, 0x3A, 0x3B}},
        {0x123456, {0xA0, 0x86, 0xE4, 0xB2}}, {999999, {0x96, 0xDB, 0xA6, 0x99}},
        {0xFFFFFF, {0x58, 0x58, 0x58, 0xA7}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(crcInt2Bytes(c.value), c.coded) << c.value;
        // The 0xAA prefix makes the appended code start at offset 1, so append and offset read are
        // both exercised.
        TBytes appended{0xAA};
        crcAppendInt(appended, c.value);
        EXPECT_EQ(crcBytes2Int(appended, 1), c.value);
    }
    // Pinning the first eight table entries catches a changed table even if the sample values
    // above still coded alike.
    const auto& table = crcCheckTable();
    EXPECT_EQ((TBytes(table.begin(), table.begin() + 8)),
              (TBytes{0xA5, 0xF9, 0x1D, 0x6D, 0xCE, 0xDA, 0x2E, 0x86}));
}

TEST(GateConst, CheckTableIsAnOrthomorphism) {
    // T and x -> T[x] xor x are both permutations: the check byte is a one-to-one function of the
    // intermediate sum, so no check value is favoured.
    const auto& table = crcCheckTable();
    // A value seen twice in either array means that mapping is not a permutation.
    std::array<bool, 256> seenValue{}, seenDifference{};
    for (int x = 0; x < 256; ++x) {
        EXPECT_FALSE(seenValue[table[x]]) << x;
        EXPECT_FALSE(seenDifference[table[x] ^ x]) << x;
        seenValue[table[x]] = true;
        seenDifference[table[x] ^ x] = true;
    }
}

TEST(GateConst, SingleBitFlipsAreAlmostAlwaysDetected) {
    // An 8-bit check cannot catch every flip; over all values 1 flip in 202 passes (see the header).
    // A sample of values keeps this quick; a weaker table would pass about 1 in 130.
    uint64_t flips = 0, missed = 0;
    // A step of 8191 visits 2049 values, 0 to 16,775,168, giving 65,568 single-bit flips.
    for (uint32_t v = 0; v <= GATE_CRC_INT_MAX; v += 8191) {
        const auto coded = crcInt2Array(v);
        for (int bit = 0; bit < 32; ++bit) {
            auto damaged = coded;
            // bit / 8 selects one of the four coded bytes and bit % 8 the bit within it.
            damaged[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
            ++flips;
            try {
                crcBytes2Int(damaged, 0);
                ++missed;
            } catch (const ERtcOutOfBounds&) {
            }
        }
    }
    // Passes while fewer than 1 flip in 170 goes unnoticed, a bound between the expected 1 in 202
    // and the 1 in 130 of a weaker table.
    EXPECT_LT(missed * 170, flips) << missed << " of " << flips << " flips passed";
}

TEST(GateConst, Radix64Text) {
    struct Case {
        uint32_t value;
        const char* text;
    };
    // Digits run 0-9, then a-z for 10 to 35, A-Z for 36 to 61, '@' for 62 and '$' for 63, most
    // significant first, and zero gives an empty text; 0xFFFFFFFF has 32 bits, 2 + 5 × 6, so it is
    // 3 followed by five '$'.
    const Case cases[] = {
        {0, ""},
        {1, "1"},
        {10, "a"},
        {36, "A"},
        {62, "@"},
        {63, "$"},
        {64, "10"},
        {2000000000, "1Tdpg0"},
        {0xFFFFFFFF, "3$$$$$"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Int2Radix64(c.value), c.text) << c.value;
}

} // namespace
