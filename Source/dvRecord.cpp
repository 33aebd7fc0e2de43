/*
 * Writes and reads the tagged text code form of values, records and arrays. A TRtcValue keeps a
 * type plus one content alternative: int64 for booleans and every integer kind, double for floats
 * and date-times, raw bytes for String and ByteArray, UTF-16 units for Text and WideString, and an
 * owned record or array. Writers append to a single buffer that is reserved from CodeSizeHint.
 * TRtcCodeReader parses forward under a nesting-depth budget, and every error is thrown as
 * ERtcCodeError through Fail. Records keep their fields in order and find names without regard to
 * ASCII case, using a hash index once they grow large.
 */
#include "dvRecord.h"

#include "dvRecordFormat.h"
#include "dvTextCodec.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Records with more fields than this keep a hash index of their names.
constexpr size_t kIndexedFieldCount = 12;
// Longest piece of the input an error message quotes.
constexpr size_t kQuotedLength = 64;

// True when no byte has its high bit set. Empty text counts as ASCII, so the converters below skip
// their codecs for it.
bool IsAscii(std::string_view aText) {
    for (char c : aText)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// The same test for UTF-16 units: every unit must be below 0x80.
bool IsAscii(std::u16string_view aUnits) {
    for (char16_t unit : aUnits)
        if (unit >= 0x80)
            return false;
    return true;
}

// Only A..Z move. Bytes of multi-byte UTF-8 sequences are 0x80 or above and pass through
// unchanged.
char LowerAscii(char aChar) {
    return aChar >= 'A' && aChar <= 'Z' ? static_cast<char>(aChar + ('a' - 'A')) : aChar;
}

bool SameName(std::string_view aLeft, std::string_view aRight) {
    if (aLeft.size() != aRight.size())
        return false;
    for (size_t i = 0; i < aLeft.size(); ++i)
        if (aLeft[i] != aRight[i] && LowerAscii(aLeft[i]) != LowerAscii(aRight[i]))
            return false;
    return true;
}

// A multiply-xor hash over each byte after it is lowered. Names that SameName calls equal
// therefore hash alike, which IndexOf's bucket lookup depends on.
size_t NameHash(std::string_view aName) {
    uint64_t hash = 14695981039346656037ull;
    for (char c : aName)
        hash = (hash ^ static_cast<unsigned char>(LowerAscii(c))) * 1099511628211ull;
    return static_cast<size_t>(hash);
}

// 24 characters always suffice, because the longest int64 text, the minimum with its sign, has 20.
void AppendNumber(std::string& aOut, int64_t aValue) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, aValue);
    aOut.append(buffer, result.ptr);
}

// Program text (UTF-8) to 8-bit characters and back.
std::string ToByteChars(std::string_view aText) {
    // Only non-ASCII text goes through the codec; ASCII is copied as it is.
    return IsAscii(aText) ? std::string(aText) : dvTextToByteChars(aText);
}

std::string FromByteChars(std::string_view aChars) {
    return IsAscii(aChars) ? std::string(aChars) : dvByteCharsToText(aChars);
}

// A String value's bytes read back through the ANSI code page, so that the Turkish letters written
// through it come back as themselves ("ş", not "þ"). Every byte still round-trips: a byte the code
// page reads as a character above 255 is written back through the code page to the same byte.
std::string FromAnsiChars(std::string_view aChars) {
    return IsAscii(aChars) ? std::string(aChars) : dvAnsiToText(aChars);
}

// ASCII units narrow one to one (u"ab" gives "ab"); anything else goes through the UTF-16 codec.
std::string FromUnits(std::u16string_view aUnits) {
    if (!IsAscii(aUnits))
        return dvUtf16ToUtf8(aUnits);
    return std::string(aUnits.begin(), aUnits.end());
}

std::u16string ToUnits(std::string_view aText) {
    if (!IsAscii(aText))
        return dvUtf8ToUtf16(aText);
    return std::u16string(aText.begin(), aText.end());
}

// NaN gives 0. Values at or past the int64 limits saturate, because casting an out-of-range double
// to int64 is undefined behaviour. In range the cast truncates toward zero: -2.7 gives -2, and
// 1e19 gives the int64 maximum.
int64_t FloatToLargeInt(double aValue) {
    if (std::isnan(aValue))
        return 0;
    constexpr double kLimit = 9223372036854775807.0;
    if (aValue >= kLimit)
        return std::numeric_limits<int64_t>::max();
    if (aValue <= -kLimit)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(aValue);
}

// Bit for bit (0 and -0 differ), except that every NaN is the same value.
bool SameFloat(double aLeft, double aRight) {
    // memcmp on two NaNs would compare their payloads, so NaN is settled first.
    if (std::isnan(aLeft) || std::isnan(aRight))
        return std::isnan(aLeft) && std::isnan(aRight);
    // Comparing the bytes tells 0.0 from -0.0, which == would call equal.
    return std::memcmp(&aLeft, &aRight, sizeof aLeft) == 0;
}

// Keeps error messages short. Text longer than 64 characters is cut to its first 64, followed by
// "...".
std::string Quoted(std::string_view aText) {
    if (aText.size() <= kQuotedLength)
        return std::string(aText);
    return std::string(aText.substr(0, kQuotedLength)) + "...";
}

// aAt is a character position in the code text. Kinds without a position ignore aAt and aDetail.
// The line after the switch covers values outside the enumeration.
std::string CodeErrorText(TRtcCodeErrorKind aKind, size_t aAt, std::string_view aDetail) {
    const std::string at = std::to_string(aAt);
    switch (aKind) {
    case TRtcCodeErrorKind::ceStartNegative:
        return "Starting position < 0 !?";
    case TRtcCodeErrorKind::ceNoMoreData:
        return "No more data. Starting position beyond end-of-String.";
    case TRtcCodeErrorKind::ceNoTypeInfo:
        return "Not enough data to include type info.";
    case TRtcCodeErrorKind::ceTypeExpected:
        return "Expected object type specifier not found.";
    case TRtcCodeErrorKind::ceEndMarkNotFound:
        return "End Mark not found.";
    case TRtcCodeErrorKind::ceEndMarkMissing:
        return "END-MARK missing.";
    case TRtcCodeErrorKind::ceStringStartMark:
        return "String START-MARK missing.";
    case TRtcCodeErrorKind::ceNotEnoughData:
        return "Not enough data.";
    case TRtcCodeErrorKind::ceStringEndMark:
        return "String END-MARK missing.";
    case TRtcCodeErrorKind::ceCommandEndMark:
        return "COMMAND END-MARK missing.";
    case TRtcCodeErrorKind::ceNameEndMark:
        return "NAME END-MARK missing.";
    case TRtcCodeErrorKind::ceMidMark:
        return "MID-MARK missing.";
    case TRtcCodeErrorKind::ceTypeNotFound:
        return "Object type specifier not found.";
    case TRtcCodeErrorKind::ceUnknownType:
        return "Unknown object type specifier at " + at + ": " + Quoted(aDetail);
    case TRtcCodeErrorKind::ceRecordTooDeep:
        return "TRtcRecord.from_Code(" + at + "): Exceeded max allowed Nesting Depth.";
    case TRtcCodeErrorKind::ceArrayTooDeep:
        return "TRtcArray.from_Code(" + at + "): Exceeded max allowed Nesting Depth.";
    case TRtcCodeErrorKind::ceRecordCount:
        return "TRtcRecord.from_Code(" + at + "): Field Count missing.";
    case TRtcCodeErrorKind::ceArrayCount:
        return "TRtcArray.from_Code(" + at + "): Field Count missing.";
    case TRtcCodeErrorKind::ceRecordTrailing:
        return "TRtcRecord.FromCode @" + at + ": String contains more data than expected.";
    case TRtcCodeErrorKind::ceValueTrailing:
        return "TRtcValueObject.ObjectFromCode @" + at + ": String contains more data than expected.";
    case TRtcCodeErrorKind::ceRecordInUse:
        return "Can not merge Record data. TRtcRecord object is already in use.";
    case TRtcCodeErrorKind::ceArrayInUse:
        return "Can not merge Arrays. TRtcArray is already in use.";
    case TRtcCodeErrorKind::ceBadContent:
        return "Invalid value at " + at + ": " + Quoted(aDetail);
    case TRtcCodeErrorKind::ceBadJson:
        return "Invalid JSON form of a value: " + Quoted(aDetail);
    }
    return "Invalid code text.";
}

// Every read error leaves through here, so callers catch a single exception type that carries both
// the kind and the message.
[[noreturn]] void Fail(TRtcCodeErrorKind aKind, size_t aAt = 0, std::string_view aDetail = {}) {
    throw ERtcCodeError(aKind, CodeErrorText(aKind, aAt, aDetail));
}

// Maps a tag to the kinds this reader accepts. Any other tag, including tags RtcTypeTag holds for
// other kinds, gives rtc_Variant, and PeekType rejects that.
TRtcValueTypes TypeOfTag(std::string_view aTag) {
    if (aTag.size() == 1) {
        switch (aTag[0]) {
        case 'X':
            return rtc_Null;
        case 'T':
            return rtc_Text;
        case 'S':
            return rtc_String;
        case 'W':
            return rtc_WideString;
        case 'B':
            return rtc_Boolean;
        case 'I':
            return rtc_Integer;
        case 'K':
            return rtc_Cardinal;
        case 'L':
            return rtc_LargeInt;
        case 'F':
            return rtc_Float;
        case 'D':
            return rtc_DateTime;
        }
    } else if (aTag == "RE") {
        return rtc_Record;
    } else if (aTag == "AR") {
        return rtc_Array;
    } else if (aTag == "BA") {
        return rtc_ByteArray;
    }
    // Unknown, or a kind this program neither writes nor reads (its tag stays reserved).
    return rtc_Variant;
}

// The short form: tag "F" with content "1.5" gives "F=1.5;". The content must not contain ";"
// because the reader ends it at the first one.
void AppendShort(std::string& aOut, std::string_view aTag, std::string_view aContent) {
    aOut += aTag;
    aOut += '=';
    aOut += aContent;
    aOut += ';';
}

// Tag, "=", the number unless it is 0, and aEnd, in one append: the writer's most frequent piece.
void AppendTagged(std::string& aOut, std::string_view aTag, int64_t aNumber, char aEnd) {
    // 32 bytes hold a short tag, "=", up to 20 digits and the end character.
    char buffer[32];
    char* end = std::copy(aTag.begin(), aTag.end(), buffer);
    *end++ = '=';
    // Traced: ("I", 42, ';') gives "I=42;" and ("I", 0, ';') gives "I=;". ("S", 0, '"') gives just
    // "S=", and AppendLongTail then closes it as "S=;".
    if (aNumber != 0)
        end = std::to_chars(end, buffer + sizeof buffer, aNumber).ptr;
    if (aNumber != 0 || aEnd == ';')
        *end++ = aEnd;
    aOut.append(buffer, end);
}

// Opens the long form: "S" with length 3 gives S=3". For length 0 only "S=" is written.
void AppendLongHead(std::string& aOut, std::string_view aTag, size_t aLength) {
    AppendTagged(aOut, aTag, static_cast<int64_t>(aLength), '"');
}

// Must get the same length as the head: after an empty head ";" alone closes it, and otherwise the
// closing quote comes first.
void AppendLongTail(std::string& aOut, size_t aLength) {
    aOut += aLength == 0 ? ";" : "\";";
}

// A full long form: tag "S" with content abc gives S=3"abc";. The content may hold any byte,
// because the count ends it, not a mark.
void AppendLong(std::string& aOut, std::string_view aTag, std::string_view aContent) {
    AppendLongHead(aOut, aTag, aContent.size());
    aOut += aContent;
    AppendLongTail(aOut, aContent.size());
}

// aUnits as UTF-8 with each unit on its own, aLength bytes in all.
void AppendUnitUtf8(std::string& aOut, std::u16string_view aUnits, size_t aLength) {
    // The space is sized once up front, so aLength must equal exactly what the loop writes. The
    // Text writer gets it from dvUnitUtf8Length. Each unit is encoded alone, so a surrogate half
    // takes three bytes, and u'ş' (0x15F) takes two: C5 9F.
    const size_t start = aOut.size();
    aOut.resize(start + aLength);
    char* out = aOut.data() + start;
    for (char16_t unit : aUnits) {
        if (unit < 0x80) {
            *out++ = static_cast<char>(unit);
        } else if (unit < 0x800) {
            *out++ = static_cast<char>(0xC0 | (unit >> 6));
            *out++ = static_cast<char>(0x80 | (unit & 0x3F));
        } else {
            *out++ = static_cast<char>(0xE0 | (unit >> 12));
            *out++ = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
}

// At least the long form's length: tag, "=", N, two double quotes, ";" and the content.
size_t LongFormSize(size_t aTagLength, size_t aLength) {
    // Worked: a two-letter tag with 10 bytes of content gives 2 + 24 + 10 = 36.
    return aTagLength + 24 + aLength;
}

// A 4-byte UTF-8 character takes 6 bytes as two units; the long form adds at most 24.
size_t NameSizeHint(std::string_view aName) {
    // Worked: an 8-byte name gives a hint of 8 * 3 / 2 + 24 = 36.
    return aName.size() * 3 / 2 + 24;
}

// Whether a name is plain ASCII without ":", as almost every name is: then it is written as it is.
bool IsPlainName(std::string_view aName) {
    // ORing every byte into one value lets a single test at the end catch any high bit. The empty
    // name is not plain, because it has to be written as "::".
    unsigned char seen = 0;
    bool colon = false;
    for (char c : aName) {
        seen |= static_cast<unsigned char>(c);
        colon |= c == ':';
    }
    return seen < 0x80 && !colon && !aName.empty();
}

// Writes "name:" or "::" for the empty name. A name holding ":" gets a counted form, so "a:b"
// becomes :3"a:b":. A non-ASCII name is turned into UTF-16 and written one unit at a time, which
// mirrors how ReadName decodes it; the count is in encoded bytes.
void AppendName(std::string& aOut, std::string_view aName) {
    if (IsPlainName(aName)) {
        aOut += aName;
        aOut += ':';
        return;
    }
    std::string encoded;
    if (!IsAscii(aName)) {
        const std::u16string units = dvUtf8ToUtf16(aName);
        dvAppendUnitUtf8(encoded, units);
        // aName now views encoded, which lives until the function returns.
        aName = encoded;
    }
    if (aName.empty()) {
        aOut += "::";
    } else if (aName.find(':') == std::string_view::npos) {
        aOut += aName;
        aOut += ':';
    } else {
        aOut += ':';
        AppendNumber(aOut, static_cast<int64_t>(aName.size()));
        aOut += '"';
        aOut += aName;
        aOut += "\":";
    }
}

template <class TEach>
void AppendContainer(std::string& aOut, std::string_view aTag, size_t aCount, TEach aEach) {
    aOut += aTag;
    aOut += '=';
    AppendNumber(aOut, static_cast<int64_t>(aCount));
    aOut += ';';
    for (size_t i = 0; i < aCount; ++i)
        aEach(i);
}

// The code text is byte-sized already, so each character becomes one byte with no conversion.
TBytes ToBytes(const std::string& aCode) {
    return TBytes(aCode.begin(), aCode.end());
}

} // namespace

// Indexed by the type's ordinal. A type past the end of the table gives an empty tag, as the
// table's last entry does.
std::string_view RtcTypeTag(TRtcValueTypes aType) {
    static constexpr std::string_view kTags[] = {"X", "V", "FC", "E", "AR", "RE", "DS", "T", "S",  "W", "B",
                                                 "I", "K", "L",  "F", "C",  "D",  "BS", "O", "BA", ""};
    return aType < std::size(kTags) ? kTags[aType] : std::string_view();
}

// ---- reading ---------------------------------------------------------------------------------------------

// Reads the code form forward from one position, never going back.
class TRtcCodeReader {
public:
    // The reader only views aText, which must outlive it. aAt is the first position to read.
    TRtcCodeReader(std::string_view aText, size_t aAt) : FText(aText), FAt(aAt) {}

    size_t At() const { return FAt; }

    // PeekType picks the branch, and each branch then reads its own tag again through ReadTag.
    // start keeps the value's first position for error messages. Worked: "I=3000000000;" parses as
    // an int64 but falls outside int32, so it fails with ceBadContent at start.
    void ReadValue(TRtcValue& aValue, int aDepth) {
        const size_t start = FAt;
        switch (PeekType()) {
        case rtc_Null:
            ReadShort("X", TRtcCodeErrorKind::ceEndMarkNotFound);
            aValue.setNull();
            break;
        case rtc_Record:
            // NewRecord replaces whatever aValue held. The depth is passed on unchanged, because
            // ReadRecord both checks it and decrements it.
            ReadRecord(aValue.NewRecord(), aDepth);
            break;
        case rtc_Array:
            ReadArray(aValue.NewArray(), aDepth);
            break;
        case rtc_String:
            // String and ByteArray keep the bytes between the quotes exactly as read.
            aValue.Assign(rtc_String, std::string(ReadLong("S")));
            break;
        case rtc_ByteArray:
            aValue.Assign(rtc_ByteArray, std::string(ReadLong("BA")));
            break;
        case rtc_Text:
            // Text content is UTF-8 written one unit at a time, turned back here into UTF-16
            // units.
            aValue.Assign(rtc_Text, dvUnitUtf8ToUtf16(ReadLong("T")));
            break;
        case rtc_WideString:
            // WideString content holds two bytes per unit; WideUnits rebuilds the units.
            aValue.Assign(rtc_WideString, WideUnits(ReadLong("W")));
            break;
        case rtc_Boolean:
            aValue.setBoolean(RtcParseBoolean(ReadShort("B", TRtcCodeErrorKind::ceEndMarkNotFound)));
            break;
        case rtc_Integer: {
            const int64_t value = ReadInteger("I", start);
            if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
                Fail(TRtcCodeErrorKind::ceBadContent, start, std::to_string(value));
            aValue.setInteger(static_cast<int32_t>(value));
            break;
        }
        case rtc_Cardinal:
            aValue.setCardinal(static_cast<uint32_t>(ReadInteger("K", start)));
            break;
        case rtc_LargeInt:
            aValue.setLargeInt(ReadInteger("L", start));
            break;
        case rtc_Float: {
            // Empty content, "F=;", reads as 0, which is the form the writer uses for 0.
            const std::string_view content = ReadShort("F", TRtcCodeErrorKind::ceEndMarkNotFound);
            double value = 0;
            if (!content.empty() && !RtcParseFloat(content, value))
                Fail(TRtcCodeErrorKind::ceBadContent, start, content);
            aValue.setFloat(value);
            break;
        }
        case rtc_DateTime: {
            const std::string_view content = ReadShort("D", TRtcCodeErrorKind::ceEndMarkNotFound);
            TDateTime value = 0;
            if (!RtcParseDateTime(content, value))
                Fail(TRtcCodeErrorKind::ceBadContent, start, content);
            aValue.setDateTime(value);
            break;
        }
        default:
            break; // PeekType has failed already
        }
    }

    void ReadRecord(TRtcRecord& aRecord, int aDepth) {
        const size_t start = FAt;
        // Each nested container gets one less depth. With aDepth 0 the record itself still reads,
        // but a record or array inside it would arrive at -1 and fail.
        if (aDepth < 0)
            Fail(TRtcCodeErrorKind::ceRecordTooDeep, start);
        const size_t count = ReadCount("RE", TRtcCodeErrorKind::ceRecordCount, start);
        // One buffer is reused for every name. The view ReadName returns may point into it, but
        // Put copies the name before the next ReadName overwrites it. A repeated name lands in the
        // same field, so the later value replaces the earlier one and the record ends with fewer
        // fields than the count.
        std::string decoded;
        for (size_t i = 0; i < count; ++i)
            ReadValue(aRecord.Put(ReadName(decoded)), aDepth - 1);
    }

    // Elements are appended after whatever the array already holds, each with one less depth.
    void ReadArray(TRtcArray& aArray, int aDepth) {
        const size_t start = FAt;
        if (aDepth < 0)
            Fail(TRtcCodeErrorKind::ceArrayTooDeep, start);
        const size_t count = ReadCount("AR", TRtcCodeErrorKind::ceArrayCount, start);
        for (size_t i = 0; i < count; ++i)
            ReadValue(aArray.FValues.emplace_back(), aDepth - 1);
    }

private:
    // Reading never moves FAt past the end of the text, so this never wraps.
    size_t Left() const { return FText.size() - FAt; }
    // Returns '\0' past the end, so a look ahead needs no separate bounds test.
    char CharAt(size_t aPos) const { return aPos < FText.size() ? FText[aPos] : '\0'; }

    // The kind whose tag starts at the position (the tag runs to the next "=").
    TRtcValueTypes PeekType() const {
        // Does not move FAt. The tag is everything up to the next "=" anywhere in the rest of the
        // text, so "Q=1;" fails as an unknown type that quotes "Q".
        if (FAt >= FText.size())
            Fail(TRtcCodeErrorKind::ceNoMoreData);
        const void* mark = std::memchr(FText.data() + FAt, '=', Left());
        if (!mark)
            Fail(TRtcCodeErrorKind::ceTypeNotFound);
        const std::string_view tag(FText.data() + FAt, static_cast<const char*>(mark) - (FText.data() + FAt));
        const TRtcValueTypes type = TypeOfTag(tag);
        if (type == rtc_Variant)
            Fail(TRtcCodeErrorKind::ceUnknownType, FAt, tag);
        return type;
    }

    // aTag and "=" at the position.
    void ReadTag(std::string_view aTag) {
        // Worked: aTag "I" at "I=5;" moves FAt on by 2, to the content.
        if (FAt >= FText.size())
            Fail(TRtcCodeErrorKind::ceNoMoreData);
        if (Left() < aTag.size() + 1)
            Fail(TRtcCodeErrorKind::ceNoTypeInfo);
        if (FText.compare(FAt, aTag.size(), aTag) != 0 || FText[FAt + aTag.size()] != '=')
            Fail(TRtcCodeErrorKind::ceTypeExpected);
        FAt += aTag.size() + 1;
    }

    // Tag, "=", content, ";".
    std::string_view ReadShort(std::string_view aTag, TRtcCodeErrorKind aNoEndMark) {
        // The content runs to the first ";" and the returned view points into the text. FAt moves
        // past that ";".
        ReadTag(aTag);
        const void* mark = std::memchr(FText.data() + FAt, ';', Left());
        if (!mark)
            Fail(aNoEndMark);
        const size_t end = static_cast<const char*>(mark) - FText.data();
        const std::string_view content = FText.substr(FAt, end - FAt);
        FAt = end + 1;
        return content;
    }

    // Decimal digits at the position; saturates above what the text could still hold.
    bool ReadLength(size_t& aLength) {
        // The result is capped at size()+1, so a long run of digits cannot overflow. Any length
        // that large fails in ReadCounted, because it exceeds what is left.
        const size_t start = FAt;
        aLength = 0;
        while (FAt < FText.size() && FText[FAt] >= '0' && FText[FAt] <= '9') {
            aLength = std::min(aLength * 10 + (FText[FAt] - '0'), FText.size() + 1);
            ++FAt;
        }
        return FAt > start;
    }

    // N characters after a double quote, then a double quote; N must fit in what is left.
    std::string_view ReadCounted(size_t aLength) {
        // aLength, not a mark, ends the content, so the content may hold quotes, ";" and ":".
        if (aLength > Left())
            Fail(TRtcCodeErrorKind::ceNotEnoughData);
        const std::string_view content = FText.substr(FAt, aLength);
        FAt += aLength;
        if (FAt >= FText.size() || FText[FAt] != '"')
            Fail(TRtcCodeErrorKind::ceStringEndMark);
        ++FAt;
        return content;
    }

    // Tag, "=", then ";" or N, a double quote, N characters, a double quote, ";".
    std::string_view ReadLong(std::string_view aTag) {
        // "S=;" gives empty content. S=3"a;b"; gives a;b. Any other shape after the tag is
        // ceStringStartMark.
        ReadTag(aTag);
        if (FAt < FText.size() && FText[FAt] == ';') {
            ++FAt;
            return {};
        }
        size_t length = 0;
        if (!ReadLength(length) || FAt >= FText.size() || FText[FAt] != '"')
            Fail(TRtcCodeErrorKind::ceStringStartMark);
        ++FAt;
        const std::string_view content = ReadCounted(length);
        if (FAt >= FText.size() || FText[FAt] != ';')
            Fail(TRtcCodeErrorKind::ceEndMarkMissing);
        ++FAt;
        return content;
    }

    // Empty content ("I=;", the writer's form of 0) gives 0. aStart is the value's first position,
    // used for the error message.
    int64_t ReadInteger(std::string_view aTag, size_t aStart) {
        const std::string_view content = ReadShort(aTag, TRtcCodeErrorKind::ceEndMarkNotFound);
        int64_t value = 0;
        if (!content.empty() && !RtcParseInteger(content, value))
            Fail(TRtcCodeErrorKind::ceBadContent, aStart, content);
        return value;
    }

    // The count after "RE=" or "AR="; an empty one is 0.
    size_t ReadCount(std::string_view aTag, TRtcCodeErrorKind aBadCount, size_t aStart) {
        // A leading digit is required, so a sign is rejected: "RE=2;" gives 2, while "RE=-1;" and
        // a count above the int32 maximum fail with aBadCount.
        const std::string_view content = ReadShort(aTag, TRtcCodeErrorKind::ceCommandEndMark);
        int64_t count = 0;
        if (content.empty())
            return 0;
        if (content[0] < '0' || content[0] > '9' || !RtcParseInteger(content, count) ||
            count > std::numeric_limits<int32_t>::max())
            Fail(aBadCount, aStart);
        return static_cast<size_t>(count);
    }

    // "name:", "::" (empty) or ":N"name":" for a name holding ":". A name beyond ASCII is decoded
    // into aDecoded.
    std::string_view ReadName(std::string& aDecoded) {
        if (FAt >= FText.size())
            Fail(TRtcCodeErrorKind::ceNoMoreData);
        std::string_view raw;
        // Plain form: everything up to the next ":" is the name.
        if (FText[FAt] != ':') {
            const void* mark = std::memchr(FText.data() + FAt, ':', Left());
            if (!mark)
                Fail(TRtcCodeErrorKind::ceNameEndMark);
            const size_t end = static_cast<const char*>(mark) - FText.data();
            raw = FText.substr(FAt, end - FAt);
            FAt = end + 1;
        } else if (CharAt(FAt + 1) == ':') {
            FAt += 2;
            return {};
        } else {
            // Counted form: ":", a digit count, then a quote, the name, a quote and ":".
            ++FAt;
            size_t length = 0;
            if (!ReadLength(length) || FAt >= FText.size() || FText[FAt] != '"')
                Fail(TRtcCodeErrorKind::ceMidMark);
            ++FAt;
            raw = ReadCounted(length);
            if (FAt >= FText.size() || FText[FAt] != ':')
                Fail(TRtcCodeErrorKind::ceNameEndMark);
            ++FAt;
        }
        // An ASCII name returns as a view into the text. Otherwise the per-unit UTF-8 is turned
        // into UTF-16 and then into proper UTF-8 inside aDecoded.
        if (IsAscii(raw))
            return raw;
        aDecoded = dvUtf16ToUtf8(dvUnitUtf8ToUtf16(raw));
        return aDecoded;
    }

    // Low byte first: the bytes 5F 01 give the unit 0x015F. An odd final byte is dropped by the
    // halving.
    static std::u16string WideUnits(std::string_view aBytes) {
        std::u16string units(aBytes.size() / 2, u'\0');
        for (size_t i = 0; i < units.size(); ++i)
            units[i] = static_cast<char16_t>(static_cast<unsigned char>(aBytes[2 * i]) |
                                             static_cast<unsigned char>(aBytes[2 * i + 1]) << 8);
        return units;
    }

    // A view only; the caller owns the characters.
    std::string_view FText;
    size_t FAt;
};

namespace {

// One value that must fill the whole text.
template <class TResult, class TRead>
TResult ReadWhole(std::string_view aCode, TRtcCodeErrorKind aTrailing, TRead aRead) {
    // The read must use up the whole text. Leftover characters fail with aTrailing at the reader's
    // position, so "I=1;X=;" read as one value fails at 4.
    TResult result;
    TRtcCodeReader reader(aCode, 0);
    aRead(reader, result);
    if (reader.At() != aCode.size())
        Fail(aTrailing, reader.At());
    return result;
}

// The writer appends to one buffer, reserved once.
template <class TSource>
std::string CodeOf(const TSource& aSource) {
    // Reserving from the size hint lets the appends rarely reallocate. The hint is only an
    // estimate; a wrong guess costs time, not correctness.
    std::string code;
    code.reserve(aSource.CodeSizeHint());
    aSource.AppendCode(code);
    return code;
}

} // namespace

// ---- values ----------------------------------------------------------------------------------------------

TRtcValue::TRtcValue() = default;
// Moves carry the owned record or array pointer across without copying it.
TRtcValue::TRtcValue(TRtcValue&& aOther) noexcept = default;
TRtcValue& TRtcValue::operator=(TRtcValue&& aOther) noexcept = default;
TRtcValue::~TRtcValue() = default;

// A unique_ptr cannot be copied, so a nested record or array is duplicated in full. Every other
// content is copied by value.
TRtcValue::TRtcValue(const TRtcValue& aOther) : FType(aOther.FType) {
    FContent = std::visit(
        [](const auto& aContent) -> TContent {
            using T = std::decay_t<decltype(aContent)>;
            if constexpr (std::is_same_v<T, std::unique_ptr<TRtcRecord>>)
                return std::make_unique<TRtcRecord>(*aContent);
            else if constexpr (std::is_same_v<T, std::unique_ptr<TRtcArray>>)
                return std::make_unique<TRtcArray>(*aContent);
            else
                return aContent;
        },
        aOther.FContent);
}

// The copy is built first and then moved in, so a copy that throws leaves *this unchanged.
TRtcValue& TRtcValue::operator=(const TRtcValue& aOther) {
    if (this != &aOther)
        *this = TRtcValue(aOther);
    return *this;
}

// The caller must pair the type with its matching content alternative. The readers depend on that
// through std::get, which throws std::bad_variant_access on a mismatch.
void TRtcValue::Assign(TRtcValueTypes aType, TContent aContent) {
    FType = aType;
    FContent = std::move(aContent);
}

// Numbers count as true when they are non-zero: Integer 0 is false and Float 0.5 is true. Texts go
// through RtcParseBoolean. Null, ByteArray, Record and Array are false.
bool TRtcValue::asBoolean() const {
    switch (FType) {
    case rtc_Boolean:
    case rtc_Integer:
    case rtc_Cardinal:
    case rtc_LargeInt:
        return std::get<int64_t>(FContent) != 0;
    case rtc_Float:
    case rtc_DateTime:
        return std::get<double>(FContent) != 0;
    case rtc_String:
        return RtcParseBoolean(std::get<std::string>(FContent));
    case rtc_Text:
    case rtc_WideString:
        return RtcParseBoolean(asString());
    default:
        return false;
    }
}

// Keeps the low 32 bits of asLargeInt: LargeInt 4294967297 gives 1.
int32_t TRtcValue::asInteger() const {
    return static_cast<int32_t>(asLargeInt());
}

uint32_t TRtcValue::asCardinal() const {
    return static_cast<uint32_t>(asLargeInt());
}

// Floats and date-times go through FloatToLargeInt, so 2.9 gives 2. Text that does not parse gives
// 0, and so do ByteArray, Record, Array and Null.
int64_t TRtcValue::asLargeInt() const {
    switch (FType) {
    case rtc_Boolean:
    case rtc_Integer:
    case rtc_Cardinal:
    case rtc_LargeInt:
        return std::get<int64_t>(FContent);
    case rtc_Float:
    case rtc_DateTime:
        return FloatToLargeInt(std::get<double>(FContent));
    case rtc_String:
    case rtc_Text:
    case rtc_WideString: {
        int64_t value = 0;
        return RtcParseInteger(asString(), value) ? value : 0;
    }
    default:
        return 0;
    }
}

// Integer kinds widen to double. Text that does not parse, and the non-scalar kinds, give 0.
double TRtcValue::asFloat() const {
    switch (FType) {
    case rtc_Boolean:
    case rtc_Integer:
    case rtc_Cardinal:
    case rtc_LargeInt:
        return static_cast<double>(std::get<int64_t>(FContent));
    case rtc_Float:
    case rtc_DateTime:
        return std::get<double>(FContent);
    case rtc_String:
    case rtc_Text:
    case rtc_WideString: {
        double value = 0;
        return RtcParseFloat(asString(), value) ? value : 0;
    }
    default:
        return 0;
    }
}

// Only texts are parsed as date-times. Every other kind goes through asFloat, so Integer 1 gives
// 1.0.
TDateTime TRtcValue::asDateTime() const {
    switch (FType) {
    case rtc_String:
    case rtc_Text:
    case rtc_WideString: {
        TDateTime value = 0;
        return RtcParseDateTime(asString(), value) ? value : 0;
    }
    default:
        return asFloat();
    }
}

// String bytes are read through the ANSI code page and ByteArray bytes through the byte-character
// codec. Integer kinds give decimal text. Null, Record and Array give empty text.
std::string TRtcValue::asString() const {
    switch (FType) {
    case rtc_String:
        return FromAnsiChars(std::get<std::string>(FContent));
    case rtc_ByteArray:
        return FromByteChars(std::get<std::string>(FContent));
    case rtc_Text:
    case rtc_WideString:
        return FromUnits(std::get<std::u16string>(FContent));
    case rtc_Boolean:
        return std::get<int64_t>(FContent) ? "True" : "False";
    case rtc_Integer:
    case rtc_Cardinal:
    case rtc_LargeInt:
        return std::to_string(std::get<int64_t>(FContent));
    case rtc_Float:
        return RtcFloatText(std::get<double>(FContent));
    case rtc_DateTime:
        return RtcDateTimeText(std::get<double>(FContent));
    default:
        return {};
    }
}

// String and ByteArray return their stored bytes untouched. Any other kind is converted to text
// first and then to 8-bit characters.
std::string TRtcValue::asRawString() const {
    if (FType == rtc_String || FType == rtc_ByteArray)
        return std::get<std::string>(FContent);
    return ToByteChars(asString());
}

// Text and WideString return their units as stored; any other kind goes through asString.
std::u16string TRtcValue::asTextUnits() const {
    if (FType == rtc_Text || FType == rtc_WideString)
        return std::get<std::u16string>(FContent);
    return ToUnits(asString());
}

// Only String and ByteArray have bytes. Every other kind, Integer 5 for one, gives an empty array.
TBytes TRtcValue::asByteArray() const {
    if (FType != rtc_String && FType != rtc_ByteArray)
        return {};
    const std::string& bytes = std::get<std::string>(FContent);
    return TBytes(bytes.begin(), bytes.end());
}

// The value owns the record. The pointer dies when the value is assigned again or destroyed.
TRtcRecord* TRtcValue::asRecord() {
    return FType == rtc_Record ? std::get<std::unique_ptr<TRtcRecord>>(FContent).get() : nullptr;
}

const TRtcRecord* TRtcValue::asRecord() const {
    return FType == rtc_Record ? std::get<std::unique_ptr<TRtcRecord>>(FContent).get() : nullptr;
}

TRtcArray* TRtcValue::asArray() {
    return FType == rtc_Array ? std::get<std::unique_ptr<TRtcArray>>(FContent).get() : nullptr;
}

const TRtcArray* TRtcValue::asArray() const {
    return FType == rtc_Array ? std::get<std::unique_ptr<TRtcArray>>(FContent).get() : nullptr;
}

void TRtcValue::setNull() {
    Assign(rtc_Null, std::monostate());
}

// Booleans and every integer kind share the int64 alternative; Cardinal is widened, so it keeps
// its full unsigned range.
void TRtcValue::setBoolean(bool aValue) {
    Assign(rtc_Boolean, int64_t(aValue ? 1 : 0));
}

void TRtcValue::setInteger(int32_t aValue) {
    Assign(rtc_Integer, int64_t(aValue));
}

void TRtcValue::setCardinal(uint32_t aValue) {
    Assign(rtc_Cardinal, int64_t(aValue));
}

void TRtcValue::setLargeInt(int64_t aValue) {
    Assign(rtc_LargeInt, aValue);
}

void TRtcValue::setFloat(double aValue) {
    Assign(rtc_Float, aValue);
}

void TRtcValue::setDateTime(TDateTime aValue) {
    Assign(rtc_DateTime, aValue);
}

// Program text is stored as 8-bit characters. setRawString below keeps its bytes as given.
void TRtcValue::setString(std::string_view aText) {
    Assign(rtc_String, ToByteChars(aText));
}

void TRtcValue::setRawString(std::string_view aChars) {
    Assign(rtc_String, std::string(aChars));
}

void TRtcValue::setText(std::string_view aText) {
    Assign(rtc_Text, ToUnits(aText));
}

void TRtcValue::setText(std::u16string_view aUnits) {
    Assign(rtc_Text, std::u16string(aUnits));
}

void TRtcValue::setWideString(std::string_view aText) {
    Assign(rtc_WideString, ToUnits(aText));
}

void TRtcValue::setWideString(std::u16string_view aUnits) {
    Assign(rtc_WideString, std::u16string(aUnits));
}

void TRtcValue::setByteArray(const TBytes& aBytes) {
    Assign(rtc_ByteArray, std::string(aBytes.begin(), aBytes.end()));
}

void TRtcValue::setByteArray(std::string_view aBytes) {
    Assign(rtc_ByteArray, std::string(aBytes));
}

// Replaces the content with an empty record and returns it. The reference stays valid until the
// value is assigned again.
TRtcRecord& TRtcValue::NewRecord() {
    auto record = std::make_unique<TRtcRecord>();
    TRtcRecord& result = *record;
    Assign(rtc_Record, std::move(record));
    return result;
}

TRtcArray& TRtcValue::NewArray() {
    auto array = std::make_unique<TRtcArray>();
    TRtcArray& result = *array;
    Assign(rtc_Array, std::move(array));
    return result;
}

// The argument is moved into the fresh record that NewRecord creates.
void TRtcValue::setRecord(TRtcRecord aRecord) {
    NewRecord() = std::move(aRecord);
}

void TRtcValue::setArray(TRtcArray aArray) {
    NewArray() = std::move(aArray);
}

// Types must match, so Integer 1 and LargeInt 1 differ. Equal types mean equal alternatives, which
// makes the std::get on aOther sound. Floats compare through SameFloat, and records and arrays
// compare in depth.
bool TRtcValue::operator==(const TRtcValue& aOther) const {
    if (FType != aOther.FType)
        return false;
    return std::visit(
        [&](const auto& aContent) {
            using T = std::decay_t<decltype(aContent)>;
            const T& other = std::get<T>(aOther.FContent);
            if constexpr (std::is_same_v<T, double>)
                return SameFloat(aContent, other);
            else if constexpr (std::is_same_v<T, std::unique_ptr<TRtcRecord>> ||
                               std::is_same_v<T, std::unique_ptr<TRtcArray>>)
                return *aContent == *other;
            else
                return aContent == other;
        },
        FContent);
}

// Each kind has its own form: Boolean "B=T;" or "B=;", Integer 0 as "I=;", texts and bytes in the
// long form. Anything without a branch, Null included, is written "X=;".
void TRtcValue::AppendCode(std::string& aOut) const {
    switch (FType) {
    case rtc_Boolean:
        aOut += std::get<int64_t>(FContent) ? "B=T;" : "B=;";
        break;
    case rtc_Integer:
    case rtc_Cardinal:
    case rtc_LargeInt: {
        AppendTagged(aOut, RtcTypeTag(FType), std::get<int64_t>(FContent), ';');
        break;
    }
    case rtc_Float: {
        const double value = std::get<double>(FContent);
        // 0 is written with empty content. -0.0 equals 0 here too, so it is written "F=;" and
        // reads back as +0.
        AppendShort(aOut, "F", value == 0 ? std::string() : RtcFloatText(value));
        break;
    }
    case rtc_DateTime:
        AppendShort(aOut, "D", RtcDateTimeText(std::get<double>(FContent)));
        break;
    case rtc_String:
    case rtc_ByteArray:
        AppendLong(aOut, RtcTypeTag(FType), std::get<std::string>(FContent));
        break;
    case rtc_Text: {
        const std::u16string& units = std::get<std::u16string>(FContent);
        // The byte length must be known before the content, because the head carries it.
        const size_t length = dvUnitUtf8Length(units);
        AppendLongHead(aOut, "T", length);
        AppendUnitUtf8(aOut, units, length);
        AppendLongTail(aOut, length);
        break;
    }
    case rtc_WideString: {
        const std::u16string& units = std::get<std::u16string>(FContent);
        // Two bytes per unit, low byte first: u"A" gives the head W=2", then the bytes 41 00, then
        // ";.
        AppendLongHead(aOut, "W", units.size() * 2);
        const size_t start = aOut.size();
        aOut.resize(start + units.size() * 2);
        char* out = aOut.data() + start;
        for (char16_t unit : units) {
            *out++ = static_cast<char>(unit & 0xFF);
            *out++ = static_cast<char>(unit >> 8);
        }
        AppendLongTail(aOut, units.size() * 2);
        break;
    }
    case rtc_Record:
        asRecord()->AppendCode(aOut);
        break;
    case rtc_Array:
        asArray()->AppendCode(aOut);
        break;
    default:
        aOut += "X=;";
        break;
    }
}

// An estimate for reserving the buffer. Text allows 3 bytes per unit, the most a single unit
// takes, and the fallback of 3 fits "X=;".
size_t TRtcValue::CodeSizeHint() const {
    switch (FType) {
    case rtc_Boolean:
        return 4;
    case rtc_Integer:
    case rtc_Cardinal:
    case rtc_LargeInt:
    case rtc_Float:
    case rtc_DateTime:
        return 32;
    case rtc_String:
    case rtc_ByteArray:
        return LongFormSize(2, std::get<std::string>(FContent).size());
    case rtc_Text:
        return LongFormSize(1, std::get<std::u16string>(FContent).size() * 3);
    case rtc_WideString:
        return LongFormSize(1, std::get<std::u16string>(FContent).size() * 2);
    case rtc_Record:
        return asRecord()->CodeSizeHint();
    case rtc_Array:
        return asArray()->CodeSizeHint();
    default:
        return 3;
    }
}

std::string TRtcValue::toCode() const {
    return CodeOf(*this);
}

TBytes TRtcValue::toCodeEx() const {
    return ToBytes(CodeOf(*this));
}

// The whole text must be one value, read with the full nesting budget.
TRtcValue TRtcValue::FromCode(std::string_view aCode) {
    return ReadWhole<TRtcValue>(
        aCode, TRtcCodeErrorKind::ceValueTrailing,
        [](TRtcCodeReader& aReader, TRtcValue& aValue) { aReader.ReadValue(aValue, kRtcMaxNesting); });
}

// Reads one value starting at aAt and stores the position just after it, so several values can be
// read in turn from one text. A negative start fails. A start past the end is clamped and then
// fails with ceNoMoreData. When the read throws, aAt keeps its old value.
TRtcValue TRtcValue::ReadCode(std::string_view aCode, std::ptrdiff_t& aAt, int aMaxDepth) {
    if (aAt < 0)
        Fail(TRtcCodeErrorKind::ceStartNegative);
    TRtcCodeReader reader(aCode, std::min(static_cast<size_t>(aAt), aCode.size()));
    TRtcValue value;
    reader.ReadValue(value, aMaxDepth);
    aAt = static_cast<std::ptrdiff_t>(reader.At());
    return value;
}

// ---- records ---------------------------------------------------------------------------------------------

TRtcRecord::TRtcRecord(const TRtcRecord& aOther)
    : FFields(aOther.FFields), FIndex(aOther.FIndex ? std::make_unique<TIndex>(*aOther.FIndex) : nullptr),
      FAutoCreate(aOther.FAutoCreate) {}

// The copy is built first and then moved in, so a failed copy leaves this record as it was.
TRtcRecord& TRtcRecord::operator=(const TRtcRecord& aOther) {
    if (this != &aOther)
        *this = TRtcRecord(aOther);
    return *this;
}

// Gives size() when the name is absent. Index buckets are filtered by SameName because different
// names can hash alike. Without an index the linear scan gives the first match.
size_t TRtcRecord::IndexOf(std::string_view aName) const {
    if (FIndex) {
        const auto [first, last] = FIndex->equal_range(NameHash(aName));
        for (auto it = first; it != last; ++it)
            if (SameName(FFields[it->second].Name, aName))
                return it->second;
        return FFields.size();
    }
    for (size_t i = 0; i < FFields.size(); ++i)
        if (SameName(FFields[i].Name, aName))
            return i;
    return FFields.size();
}

// Runs after each new field. The index is built over every field when the count first goes past
// 12, at the 13th field, and fields added after that are indexed one at a time.
void TRtcRecord::IndexField(size_t aIndex) {
    if (FIndex) {
        FIndex->emplace(NameHash(FFields[aIndex].Name), static_cast<uint32_t>(aIndex));
    } else if (FFields.size() > kIndexedFieldCount) {
        FIndex = std::make_unique<TIndex>();
        FIndex->reserve(FFields.size() * 2);
        for (size_t i = 0; i < FFields.size(); ++i)
            FIndex->emplace(NameHash(FFields[i].Name), static_cast<uint32_t>(i));
    }
}

// The pointer is valid only until a later Put adds a field, because the field vector may
// reallocate.
const TRtcValue* TRtcRecord::Find(std::string_view aName) const {
    const size_t index = IndexOf(aName);
    return index < FFields.size() ? &FFields[index].Value : nullptr;
}

TRtcValue* TRtcRecord::Find(std::string_view aName) {
    const size_t index = IndexOf(aName);
    return index < FFields.size() ? &FFields[index].Value : nullptr;
}

// An existing field keeps the case of its name: Put("Name") followed by Put("NAME") returns the
// same value. A new field starts out as a default value.
TRtcValue& TRtcRecord::Put(std::string_view aName) {
    const size_t index = IndexOf(aName);
    if (index < FFields.size())
        return FFields[index].Value;
    FFields.push_back(TField{std::string(aName), TRtcValue()});
    IndexField(FFields.size() - 1);
    return FFields.back().Value;
}

void TRtcRecord::Clear() {
    FFields.clear();
    FIndex.reset();
}

// Order matters, and names are compared exactly, unlike lookup: a record with fields a, b differs
// from one with b, a.
bool TRtcRecord::operator==(const TRtcRecord& aOther) const {
    if (FFields.size() != aOther.FFields.size())
        return false;
    for (size_t i = 0; i < FFields.size(); ++i)
        if (FFields[i].Name != aOther.FFields[i].Name || !(FFields[i].Value == aOther.FFields[i].Value))
            return false;
    return true;
}

// A record holding "i" = Integer 5 gives "RE=1;i:I=5;".
void TRtcRecord::AppendCode(std::string& aOut) const {
    AppendContainer(aOut, "RE", FFields.size(), [&](size_t i) {
        AppendName(aOut, FFields[i].Name);
        FFields[i].Value.AppendCode(aOut);
    });
}

// 24 covers the "RE=" head with its count; each field adds its name hint and its value's hint.
size_t TRtcRecord::CodeSizeHint() const {
    size_t size = 24;
    for (const TField& field : FFields)
        size += NameSizeHint(field.Name) + field.Value.CodeSizeHint();
    return size;
}

std::string TRtcRecord::toCode() const {
    return CodeOf(*this);
}

TBytes TRtcRecord::toCodeEx() const {
    return ToBytes(CodeOf(*this));
}

TRtcRecord TRtcRecord::FromCode(std::string_view aCode) {
    return ReadWhole<TRtcRecord>(
        aCode, TRtcCodeErrorKind::ceRecordTrailing,
        [](TRtcCodeReader& aReader, TRtcRecord& aRecord) { aReader.ReadRecord(aRecord, kRtcMaxNesting); });
}

// Loads only into an empty record; otherwise it fails with ceRecordInUse. A failed read clears the
// record and rethrows. FAutoCreate is left as it was.
void TRtcRecord::LoadCode(std::string_view aCode) {
    if (!FFields.empty())
        Fail(TRtcCodeErrorKind::ceRecordInUse);
    try {
        TRtcRecord record = FromCode(aCode);
        FFields = std::move(record.FFields);
        FIndex = std::move(record.FIndex);
    } catch (...) {
        Clear();
        throw;
    }
}

// ---- arrays ----------------------------------------------------------------------------------------------

TRtcValue& TRtcArray::Put(size_t aIndex) {
    // Grows with default values as needed: Put(5) on an empty array leaves six elements.
    if (aIndex >= FValues.size())
        FValues.resize(aIndex + 1);
    return FValues[aIndex];
}

// An array holding Integer 1 and Null gives "AR=2;I=1;X=;".
void TRtcArray::AppendCode(std::string& aOut) const {
    AppendContainer(aOut, "AR", FValues.size(), [&](size_t i) { FValues[i].AppendCode(aOut); });
}

size_t TRtcArray::CodeSizeHint() const {
    size_t size = 24;
    for (const TRtcValue& value : FValues)
        size += value.CodeSizeHint();
    return size;
}

std::string TRtcArray::toCode() const {
    return CodeOf(*this);
}

TBytes TRtcArray::toCodeEx() const {
    return ToBytes(CodeOf(*this));
}

// Leftover text fails with ceValueTrailing, the same kind a value read uses.
TRtcArray TRtcArray::FromCode(std::string_view aCode) {
    return ReadWhole<TRtcArray>(
        aCode, TRtcCodeErrorKind::ceValueTrailing,
        [](TRtcCodeReader& aReader, TRtcArray& aArray) { aReader.ReadArray(aArray, kRtcMaxNesting); });
}

void TRtcArray::LoadCode(std::string_view aCode) {
    // Loads only into an empty array; otherwise it fails with ceArrayInUse.
    if (!FValues.empty())
        Fail(TRtcCodeErrorKind::ceArrayInUse);
    FValues = FromCode(aCode).FValues; // a failed read leaves the array as it was: empty
}
