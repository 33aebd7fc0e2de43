#include "dvCRC32.h"
#include "dvTextCodec.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace {

uint32_t ZlibCrc(std::string_view aBytes) {
    return static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(aBytes.data()),
                                       static_cast<uInt>(aBytes.size())));
}

TEST(CRC32, StandardCrcOfTheLowBytes) {
    EXPECT_EQ(StringCrc32("abc"), ZlibCrc("abc"));
    EXPECT_EQ(StringCrc32("abc"), 0x352441C2u);
    EXPECT_EQ(StringCrc32("123456789"), 0xCBF43926u); // the standard check value
    EXPECT_EQ(StringCrc32(""), 0u);
    EXPECT_EQ(StringCrc32("ş"), ZlibCrc("_")); // U+015F contributes 0x5F
    EXPECT_EQ(StringCrc32("ş"), StringCrc32("_"));
}

TEST(CRC32, MixedTextEqualsTheCrcOfAllLowBytes) {
    const std::string texts[] = {
        "Kurulum Sihirbazı",
        "ğüşıöçĞÜŞİÖÇ",
        "a𝄞b",              // a surrogate pair gives two bytes
        "x\xC3y\xE2\x82",   // malformed sequences between ASCII runs and at the end
        "\xF0\x9F\x98\x80", // no ASCII at all
        "only ascii",
    };
    for (const auto& text : texts)
        EXPECT_EQ(StringCrc32(text), ZlibCrc(dvTextLowBytes(text))) << text;
}

TEST(CRC32, HexIsEightUpperCaseDigits) {
    EXPECT_EQ(Crc32Hex(0), "00000000");
    EXPECT_EQ(Crc32Hex(0xABCD), "0000ABCD");
    EXPECT_EQ(Crc32Hex(0xFFFFFFFF), "FFFFFFFF");
    EXPECT_EQ(StringCrc32Hex("abc"), "352441C2");
}

} // namespace
