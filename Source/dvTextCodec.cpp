/*
 * Converts between UTF-8 text, UTF-16 code units, the Windows-1254 single-byte form and a per-unit
 * UTF-8 form, and folds case for searching. Every conversion passes through code points or UTF-16
 * units: NextCodePoint and AppendUtf16 carry UTF-8 into UTF-16, and AppendUtf8 carries units or
 * code points back. The table behind AnsiByteToChar serves both directions of the code page. The
 * per-unit functions encode each UTF-16 unit on its own, surrogates included.
 */
#include "dvTextCodec.h"

#include <array>

namespace {

// Windows-1254 bytes 0x80 to 0xFF; 0 marks a byte the code page leaves undefined, which decodes to
// the control character of the same number, as Windows does.
constexpr std::array<char16_t, 128> kCp1254High = {
    0x20AC, 0x0000, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152,
    0x0000, 0x0000, 0x0000, 0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122,
    0x0161, 0x203A, 0x0153, 0x0000, 0x0000, 0x0178, 0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6,
    0x00A7, 0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF, 0x00B0, 0x00B1, 0x00B2, 0x00B3,
    0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF, 0x00C0,
    0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD,
    0x00CE, 0x00CF, 0x011E, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7, 0x00D8, 0x00D9, 0x00DA,
    0x00DB, 0x00DC, 0x0130, 0x015E, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x011F, 0x00F1, 0x00F2, 0x00F3, 0x00F4,
    0x00F5, 0x00F6, 0x00F7, 0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0131, 0x015F, 0x00FF,
};

// Bytes below 0x80 are ASCII; the others are looked up in the table. A zero entry falls back to
// the byte's own number, so every byte decodes to some unit.
char16_t AnsiByteToChar(unsigned char aByte) {
    if (aByte < 0x80)
        return aByte;
    const char16_t mapped = kCp1254High[aByte - 0x80];
    return mapped ? mapped : aByte;
}

void AppendUtf8(std::string& aOut, char32_t aCode) {
    if (aCode < 0x80) {
        aOut += static_cast<char>(aCode);
    } else if (aCode < 0x800) {
        aOut += static_cast<char>(0xC0 | (aCode >> 6));
        aOut += static_cast<char>(0x80 | (aCode & 0x3F));
    } else if (aCode < 0x10000) {
        aOut += static_cast<char>(0xE0 | (aCode >> 12));
        aOut += static_cast<char>(0x80 | ((aCode >> 6) & 0x3F));
        aOut += static_cast<char>(0x80 | (aCode & 0x3F));
    } else {
        aOut += static_cast<char>(0xF0 | (aCode >> 18));
        aOut += static_cast<char>(0x80 | ((aCode >> 12) & 0x3F));
        aOut += static_cast<char>(0x80 | ((aCode >> 6) & 0x3F));
        aOut += static_cast<char>(0x80 | (aCode & 0x3F));
    }
}

// Code points from U+10000 split into a pair. For U+1F600, subtracting 0x10000 leaves 0xF600,
// which gives 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
void AppendUtf16(std::u16string& aOut, char32_t aCode) {
    if (aCode < 0x10000) {
        aOut += static_cast<char16_t>(aCode);
    } else {
        aCode -= 0x10000;
        aOut += static_cast<char16_t>(0xD800 + (aCode >> 10));
        aOut += static_cast<char16_t>(0xDC00 + (aCode & 0x3FF));
    }
}

// Decodes one UTF-8 sequence at aPos; returns U+FFFD (and moves one byte) for a malformed one.
char32_t NextCodePoint(std::string_view aText, size_t& aPos) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(aText[i]); };
    const unsigned char lead = byte(aPos);
    size_t length = 0;
    char32_t code = 0;
    if (lead < 0x80) {
        ++aPos;
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        ++aPos;
        return 0xFFFD;
    }
    if (aPos + length > aText.size()) {
        ++aPos;
        return 0xFFFD;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((byte(aPos + i) & 0xC0) != 0x80) {
            ++aPos;
            return 0xFFFD;
        }
        code = (code << 6) | (byte(aPos + i) & 0x3F);
    }
    // Refuses overlong forms (E0 80 80 decodes to 0, below 0x800), values past U+10FFFF and
    // surrogates. Only one byte is consumed, so the next byte is tried as a new lead.
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        ++aPos;
        return 0xFFFD;
    }
    aPos += length;
    return code;
}

} // namespace

std::u16string dvUtf8ToUtf16(std::string_view aText) {
    std::u16string out;
    out.reserve(aText.size());
    for (size_t pos = 0; pos < aText.size();)
        AppendUtf16(out, NextCodePoint(aText, pos));
    return out;
}

std::string dvUtf16ToUtf8(std::u16string_view aText) {
    std::string out;
    out.reserve(aText.size());
    for (size_t i = 0; i < aText.size(); ++i) {
        const char16_t unit = aText[i];
        // A high unit followed by a low unit joins back into one code point: D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < aText.size() && aText[i + 1] >= 0xDC00 &&
            aText[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (aText[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

// Searches by decoding each high byte, so undefined bytes map back from their control-character
// units and both directions agree. A unit that no byte decodes to becomes '?'.
char dvCharToAnsi(char16_t aChar) {
    if (aChar < 0x80)
        return static_cast<char>(aChar);
    for (size_t i = 0; i < kCp1254High.size(); ++i)
        if (AnsiByteToChar(static_cast<unsigned char>(0x80 + i)) == aChar)
            return static_cast<char>(0x80 + i);
    return '?';
}

std::string dvTextToAnsi(std::string_view aText) {
    std::string out;
    for (char16_t unit : dvUtf8ToUtf16(aText))
        out += dvCharToAnsi(unit);
    return out;
}

std::string dvAnsiToText(std::string_view aBytes) {
    std::string out;
    for (char byte : aBytes)
        AppendUtf8(out, AnsiByteToChar(static_cast<unsigned char>(byte)));
    return out;
}

std::string dvTextToByteChars(std::string_view aText) {
    std::string out;
    for (char16_t unit : dvUtf8ToUtf16(aText))
        out += unit <= 0xFF ? static_cast<char>(unit) : dvCharToAnsi(unit);
    return out;
}

std::string dvByteCharsToText(std::string_view aBytes) {
    std::string out;
    for (char byte : aBytes)
        AppendUtf8(out, static_cast<unsigned char>(byte));
    return out;
}

std::string dvTextLowBytes(std::string_view aText) {
    std::string out;
    for (char16_t unit : dvUtf8ToUtf16(aText))
        out += static_cast<char>(unit & 0xFF);
    return out;
}

size_t dvUnitUtf8Length(std::u16string_view aUnits) {
    size_t length = 0;
    for (char16_t unit : aUnits)
        length += unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
    return length;
}

void dvAppendUnitUtf8(std::string& aOut, std::u16string_view aUnits) {
    for (char16_t unit : aUnits)
        AppendUtf8(aOut, unit);
}

// Leads 0xC0 to 0xEF are decoded with their continuation bytes, so each sequence dvAppendUnitUtf8
// writes reads back to the same unit, surrogate halves included. A four-byte lead or a stray
// continuation byte ends the loop.
std::u16string dvUnitUtf8ToUtf16(std::string_view aBytes) {
    std::u16string out;
    out.reserve(aBytes.size());
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(aBytes[i]); };
    const auto follows = [&](size_t i) { return i < aBytes.size() && (byte(i) & 0xC0) == 0x80; };
    for (size_t i = 0; i < aBytes.size();) {
        const unsigned char lead = byte(i);
        if (lead < 0x80) {
            out += static_cast<char16_t>(lead);
            i += 1;
        } else if (lead >= 0xC0 && lead <= 0xDF && follows(i + 1)) {
            out += static_cast<char16_t>(((lead & 0x1F) << 6) | (byte(i + 1) & 0x3F));
            i += 2;
        } else if (lead >= 0xE0 && lead <= 0xEF && follows(i + 1) && follows(i + 2)) {
            out += static_cast<char16_t>(((lead & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) |
                                         (byte(i + 2) & 0x3F));
            i += 3;
        } else {
            break;
        }
    }
    return out;
}

namespace {

char16_t FoldUnit(char16_t c) {
    // These letters sit exactly 0x20 below their small forms; U+00D7, the multiplication sign, is
    // skipped.
    if ((c >= u'A' && c <= u'Z') || (c >= 0x00C0 && c <= 0x00DE && c != 0x00D7))
        return static_cast<char16_t>(c + 0x20);
    // This check must come first: U+0130 also lies in the even range below, which would turn it
    // into U+0131, the dotless small i.
    if (c == 0x0130) // capital I with dot
        return u'i';
    // U+0178 is the one capital here whose small form lies in a different block.
    if (c == 0x0178)
        return 0x00FF;
    // Latin Extended-A pairs capital and small letters as neighbours, capital first; the ranges
    // below are where the capital sits on the even or the odd number.
    const bool evenCapital = (c >= 0x0100 && c <= 0x0137) || (c >= 0x014A && c <= 0x0177);
    const bool oddCapital = (c >= 0x0139 && c <= 0x0148) || (c >= 0x0179 && c <= 0x017E);
    // U+011E is even in the first range and becomes U+011F; U+0139 is odd in the second and
    // becomes U+013A; U+0138 lies in neither range and is kept.
    if ((evenCapital && c % 2 == 0) || (oddCapital && c % 2 == 1))
        return static_cast<char16_t>(c + 1);
    return c;
}

} // namespace

std::u16string dvFoldCase(std::string_view aText) {
    std::u16string units = dvUtf8ToUtf16(aText);
    for (char16_t& c : units)
        c = FoldUnit(c);
    return units;
}

// Folding maps unit to unit, so both sides keep their lengths. Folding both with the same mapping
// lets "I" find "İ".
bool dvContainsText(std::string_view aText, std::string_view aPart) {
    return dvFoldCase(aText).find(dvFoldCase(aPart)) != std::u16string::npos;
}
