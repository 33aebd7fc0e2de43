/*
 * Checks the text conversions: UTF-8 to UTF-16 and back, replacement characters for malformed
 * input, and the Windows-1254 code page for ANSI text. It also checks byte characters that keep 0
 * to 255 and fall back to the code page, the low byte of each UTF-16 unit, and a search that
 * ignores the case of Turkish and Western letters.
 */
#include "dvTextCodec.h"

#include <gtest/gtest.h>

namespace {

TEST(TextCodec, Utf16RoundTripsEveryPlane) {
    const std::string text = "aş€𝄞İ"; // ASCII, two-byte, three-byte and four-byte UTF-8
    const std::u16string units = dvUtf8ToUtf16(text);
    // Five characters give six units, because the four-byte character becomes the surrogate pair
    // D834 DD1E.
    EXPECT_EQ(units, (std::u16string{u'a', 0x015F, 0x20AC, 0xD834, 0xDD1E, 0x0130}));
    EXPECT_EQ(dvUtf16ToUtf8(units), text);
}

TEST(TextCodec, MalformedInputBecomesReplacementCharacter) {
    EXPECT_EQ(dvUtf8ToUtf16("a\xC3"), (std::u16string{u'a', 0xFFFD}));       // cut short
    // Each byte of the overlong form, and of the encoded surrogate below, becomes its own
    // replacement character.
    EXPECT_EQ(dvUtf8ToUtf16("\xC0\xAF"), (std::u16string{0xFFFD, 0xFFFD}));  // overlong
    EXPECT_EQ(dvUtf8ToUtf16("\xED\xA0\x80"), (std::u16string(3, 0xFFFD)));   // encoded surrogate
    EXPECT_EQ(dvUtf16ToUtf8(std::u16string{0xD800, u'x'}), "\xEF\xBF\xBDx"); // lone surrogate
}

TEST(TextCodec, AnsiCodePageIsTurkish) {
    struct Case {
        std::string text;
        std::string ansi;
    };
    const Case cases[] = {
        {"ğüşıöçĞÜŞİÖÇ", "\xF0\xFC\xFE\xFD\xF6\xE7\xD0\xDC\xDE\xDD\xD6\xC7"},
        {"€", "\x80"},
        {"þ", "?"}, // Latin-1 thorn has no place in Windows-1254
        {"日本", "??"},
        {"plain", "plain"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dvTextToAnsi(c.text), c.ansi) << c.text;
        // Cases whose text maps to '?' are not converted back, since '?' cannot give back the lost
        // character.
        if (c.ansi.find('?') == std::string::npos) {
            EXPECT_EQ(dvAnsiToText(c.ansi), c.text) << c.text;
        }
    }
}

TEST(TextCodec, ByteCharsKeepLatin1AndFallBackToAnsi) {
    EXPECT_EQ(dvTextToByteChars("þé"), "\xFE\xE9"); // 0..255 stay themselves
    EXPECT_EQ(dvTextToByteChars("ş"), "\xFE");      // above 255: code page
    EXPECT_EQ(dvTextToByteChars("日"), "?");
    EXPECT_EQ(dvByteCharsToText("\xFE\xE9"), "þé");
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    // Every byte from 0 to 255, read as text and written back, gives the same byte, so byte
    // characters round-trip the whole range.
    EXPECT_EQ(dvTextToByteChars(dvByteCharsToText(all)), all);
}

TEST(TextCodec, LowBytesOfEachCodeUnit) {
    // U+015F keeps only its low byte 0x5F, which is '_'.
    EXPECT_EQ(dvTextLowBytes("ş"), "_"); // U+015F
    EXPECT_EQ(dvTextLowBytes("abc"), "abc");
    // The surrogate pair D834 DD1E gives its low bytes 0x34 and 0x1E.
    EXPECT_EQ(dvTextLowBytes("𝄞"), std::string("\x34\x1E")); // both surrogate halves
}

} // namespace

TEST(TextCodec, ContainsTextIgnoresCaseOfTurkishAndWesternLetters) {
    const struct {
        const char* Text;
        const char* Part;
        bool Found;
    } cases[] = {
        {"Ayşe Yılmaz", "AYŞE", true},
        {"ŞAHİN ÖZGÜR", "şahin özgür", true},
        {"İSTANBUL", "istanbul", true},
        {"ISTANBUL", "istanbul", true},
        {"Çağrı", "ÇAĞRI", false},
        {"Çağrı", "çağr", true}, // ı has no capital of its own here
        {"Ünal Ğ Ž Ÿ", "ünal ğ ž ÿ", true},
        {"abc", "", true},
        {"abc", "abd", false},
        {"", "a", false},
        {"x × y", "X × Y", true},
        {"ĸ ŉ", "ĸ ŉ", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dvContainsText(c.Text, c.Part), c.Found) << c.Text << " / " << c.Part;
}
