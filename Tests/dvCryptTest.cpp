/*
 * Checks the byte-stream scrambler: the CryptText/DeCryptText wrappers, their byte forms, and
 * TRtcCrypt, which holds a key and a running code across calls. A table worked by hand pins the
 * exact output for key "ab". Other tests show that each scrambled byte is the plain byte XOR the
 * current code, and that the first code comes from the key's sum and length. They also show that
 * one object continues its stream over several calls while each wrapper call starts afresh, and
 * that unscrambling gives back every byte value.
 */
#include "dvCrypt.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

// Folds a value to one code byte: the low byte of the value XOR the value shifted right by 8, so
// 195 (0xC3) gives 0xC3 and 1542 (0x606) gives 0x06 XOR 0x06 = 0.
uint8_t CodeOf(uint32_t aValue) {
    return static_cast<uint8_t>((aValue >> 8) ^ aValue);
}

std::string Scrambled(std::string aText, std::string_view aKey) {
    CryptText(aText, aKey);
    return aText;
}

// 768 bytes in three runs over 0..255, each XORed with 0, 0x5A or 0xB4, so every byte value
// appears three times in differing orders.
std::string AllBytes() {
    std::string all;
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 256; ++i)
            all += static_cast<char>(i ^ (round * 0x5A));
    return all;
}

// Worked by hand from the algorithm: key "ab" (sum 195, length 2, CErr 197, first code 0xC3).
struct TStep {
    uint8_t Plain;
    uint8_t CodeBefore;
    uint8_t Scrambled;
    // Only its folded CodeAfter is checked, and that must equal the next step's CodeBefore.
    uint32_t ValueAfter;
    uint8_t CodeAfter;
};

TEST(Crypt, KnownAnswerWorkedByHand) {
    const TStep hi[] = {
        {0x48, 0xC3, 0x8B, 1916, 0x7B},
        {0x69, 0x7B, 0x12, 19354, 0xD1},
        {0x21, 0xD1, 0xF0, 38837, 0x22},
        {0x7E, 0x22, 0x5C, 58485, 0x91}, // 582765 folded
    };
    // Plain 0x56 drives the value to 1542, whose code would be 0, so CErr 197 is added: 1739
    // (0x6CB) folds to 0x06 XOR 0xCB = 0xCD.
    const TStep corrected[] = {
        {0x56, 0xC3, 0x95, 1739, 0xCD}, // 1542 gives code 0: plus CErr
        {0x21, 0xCD, 0xEC, 3608, 0x16},
    };
    for (const auto& steps : {std::vector<TStep>(std::begin(hi), std::end(hi)),
                              std::vector<TStep>(std::begin(corrected), std::end(corrected))}) {
        TRtcCrypt crypt;
        crypt.SetKey("ab");
        std::string plain, expected;
        for (const auto& step : steps) {
            // Each scrambled byte is the plain byte XOR the code in force before it, e.g. 0x48 XOR
            // 0xC3 = 0x8B.
            EXPECT_EQ(step.Scrambled, step.Plain ^ step.CodeBefore);
            EXPECT_EQ(step.CodeAfter, CodeOf(step.ValueAfter));
            std::string one(1, static_cast<char>(step.Plain));
            crypt.Crypt(one); // one byte at a time: the stream continues
            EXPECT_EQ(static_cast<uint8_t>(one[0]), step.Scrambled);
            plain += static_cast<char>(step.Plain);
            expected += static_cast<char>(step.Scrambled);
        }
        // One wrapper call over the whole text must give the same bytes as the byte-by-byte calls
        // on one object.
        EXPECT_EQ(Scrambled(plain, "ab"), expected);
        for (size_t i = 1; i < steps.size(); ++i)
            EXPECT_EQ(steps[i].CodeBefore, steps[i - 1].CodeAfter);
    }
}

TEST(Crypt, RoundTripsEveryByteValue) {
    const std::string all = AllBytes();
    for (std::string_view key : {"qx5203tv", "k", "\xC5\x9F\xC3\xA7", "a much longer key than the others"}) {
        std::string text = all;
        CryptText(text, key);
        // For every key the text must change and then come back exactly, zero bytes and bytes
        // above 0x7F included.
        EXPECT_NE(text, all);
        DeCryptText(text, key);
        EXPECT_EQ(text, all) << key;
    }
    std::string empty;
    CryptText(empty, "qx5203tv");
    DeCryptText(empty, "qx5203tv");
    EXPECT_EQ(empty, "");
    TBytes bytes(all.begin(), all.end());
    const TBytes key{0, 1, 2, 255};
    CryptBytes(bytes, key);
    DeCryptBytes(bytes, key);
    EXPECT_EQ(bytes, TBytes(all.begin(), all.end()));
}

TEST(Crypt, EmptyKeyLeavesInputAsItIs) {
    const std::string all = AllBytes();
    // With an empty key both directions return the input unchanged, all 768 bytes of it.
    EXPECT_EQ(Scrambled(all, ""), all);
    TRtcCrypt crypt;
    crypt.SetKeyEx({});
    std::string text = all;
    crypt.DeCrypt(text);
    EXPECT_EQ(text, all);
}

TEST(Crypt, OneObjectContinuesOneStream) {
    TRtcCrypt crypt;
    crypt.SetKey("qx5203tv");
    std::string first = "AB", second = "CD";
    crypt.Crypt(first);
    crypt.Crypt(second);
    // Two calls on one object equal one call over the joined text, because the running code
    // carries over between calls.
    EXPECT_EQ(first + second, Scrambled("ABCD", "qx5203tv"));
    // A wrapper call starts afresh, whatever ran before it.
    TRtcCrypt fresh;
    fresh.SetKey("qx5203tv");
    std::string alone = "CD";
    fresh.Crypt(alone);
    EXPECT_EQ(Scrambled("CD", "qx5203tv"), alone);
    // A fresh object starts "CD" at the key's first code, so its output differs from the second
    // half of the continued stream.
    EXPECT_NE(alone, second);

    // Unscrambling in pieces continues the same way.
    TRtcCrypt back;
    back.SetKey("qx5203tv");
    std::string piece1 = first, piece2 = second;
    back.DeCrypt(piece1);
    back.DeCrypt(piece2);
    EXPECT_EQ(piece1 + piece2, "ABCD");
}

TEST(Crypt, InitRestartsOnlyAfterScrambling) {
    TRtcCrypt crypt;
    crypt.SetKey("qx5203tv");
    crypt.Init(); // right after the key: changes nothing
    std::string text = "ABCD";
    crypt.Crypt(text);
    EXPECT_EQ(text, Scrambled("ABCD", "qx5203tv"));
    crypt.Init(); // after scrambling: the stream starts again
    text = "ABCD";
    crypt.Crypt(text);
    EXPECT_EQ(text, Scrambled("ABCD", "qx5203tv"));
    EXPECT_EQ(crypt.GetKey(), "qx5203tv");
}

TEST(Crypt, FirstByteDependsOnKeySumAndLength) {
    const std::string first = Scrambled("RE=0;", "ab").substr(0, 1);
    // "ab" and "ba" share sum 195 and length 2, so the first byte matches, yet the later bytes
    // differ.
    EXPECT_EQ(Scrambled("RE=0;", "ba").substr(0, 1), first);
    EXPECT_NE(Scrambled("RE=0;", "ba"), Scrambled("RE=0;", "ab"));
    EXPECT_EQ(static_cast<uint8_t>(first[0]), 'R' ^ CodeOf(195));
    EXPECT_NE(Scrambled("RE=0;", "abc").substr(0, 1), first);
}

TEST(Crypt, KeyWithInitialCodeZeroUsesCorrectedValue) {
    // Search three printable characters whose sum gives the first code byte 0.
    std::string key;
    // Scans non-decreasing printable triples for a sum whose code folds to 0, such as 257 (0x101).
    for (char a = '!'; a <= '~' && key.empty(); ++a)
        for (char b = a; b <= '~' && key.empty(); ++b)
            for (char c = b; c <= '~' && key.empty(); ++c) {
                const uint32_t sum = static_cast<uint32_t>(a + b + c);
                if (CodeOf(sum) == 0)
                    key = {a, b, c};
            }
    ASSERT_FALSE(key.empty());
    const uint32_t sum = std::accumulate(key.begin(), key.end(), 0u);
    // The corrected start is sum plus CErr, and CErr is sum plus the key length 3: for 257 that is
    // 257 + 260 = 517 (0x205), code 0x07.
    const uint32_t corrected = sum + (sum + 3);
    EXPECT_NE(CodeOf(corrected), 0);
    // Scrambling a zero byte shows the start code directly, since 0 XOR code is the code.
    EXPECT_EQ(static_cast<uint8_t>(Scrambled(std::string(1, '\0'), key)[0]), CodeOf(corrected)) << key;
    EXPECT_EQ(static_cast<uint8_t>(Scrambled("x", key)[0]), 'x' ^ CodeOf(corrected));
}

TEST(Crypt, KeyTextBeyondLatin1GoesThroughTheCodePage) {
    TRtcCrypt crypt;
    crypt.SetKey("şé");
    // The key is kept as code-page bytes: ş becomes 0xFE and é becomes 0xE9. The UTF-8 text þé
    // must map to the same two bytes, as the equal output shows.
    EXPECT_EQ(crypt.GetKey(), "\xFE\xE9");
    EXPECT_EQ(Scrambled("text", "şé"), Scrambled("text", "\xC3\xBE\xC3\xA9")); // "þé"
}

} // namespace
