/*
 * Pins down the code text of TRtcValue, TRtcRecord and TRtcArray byte for byte: each value is
 * written as a type tag, an equals sign, its content and a semicolon, and strings, quoted names
 * and byte arrays carry a byte count before their quoted content. The tests check what is written
 * for every kind, which lenient forms written by peers are read, each error kind with its exact
 * message, and the nesting limit. Truncated or oversized input must throw, and damaged input must
 * either throw ERtcCodeError or read to something that rewrites stably. Later tests cover field
 * lookup, automatic creation, deep copies and conversions between kinds on reading.
 */
#include "dvRecord.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

using namespace std::string_literals;

namespace {

// One writing case: Set fills an empty value and Code is the exact text expected. RoundTrips is
// false where reading Code gives a different value, and then only the rewritten text is compared.
struct TFormCase {
    const char* Name;
    std::function<void(TRtcValue&)> Set;
    std::string Code;
    bool RoundTrips = true; // reading the code gives the same value back
};

// Every kind the program writes, byte for byte.
const TFormCase kForms[] = {
    {"null", [](TRtcValue& v) { v.setNull(); }, "X=;"},
    {"true", [](TRtcValue& v) { v.setBoolean(true); }, "B=T;"},
    {"false", [](TRtcValue& v) { v.setBoolean(false); }, "B=;"},
    {"integer 0", [](TRtcValue& v) { v.setInteger(0); }, "I=;"},
    {"integer 80", [](TRtcValue& v) { v.setInteger(80); }, "I=80;"},
    {"integer min", [](TRtcValue& v) { v.setInteger(INT32_MIN); }, "I=-2147483648;"},
    {"cardinal 0", [](TRtcValue& v) { v.setCardinal(0); }, "K=;"},
    {"cardinal max", [](TRtcValue& v) { v.setCardinal(UINT32_MAX); }, "K=4294967295;"},
    {"largeint 0", [](TRtcValue& v) { v.setLargeInt(0); }, "L=;"},
    {"largeint max", [](TRtcValue& v) { v.setLargeInt(INT64_MAX); }, "L=9223372036854775807;"},
    {"largeint min", [](TRtcValue& v) { v.setLargeInt(INT64_MIN); }, "L=-9223372036854775808;"},
    {"float 0", [](TRtcValue& v) { v.setFloat(0); }, "F=;"},
    {"float 1.5", [](TRtcValue& v) { v.setFloat(-1.5); }, "F=-1.5;"},
    {"float big", [](TRtcValue& v) { v.setFloat(1e20); }, "F=1E20;"},
    {"float 15 digits", [](TRtcValue& v) { v.setFloat(123456789012345); }, "F=123456789012345;"},
    {"float 1E15", [](TRtcValue& v) { v.setFloat(1e15); }, "F=1E15;"},
    {"float small", [](TRtcValue& v) { v.setFloat(1.25e-7); }, "F=1.25E-7;"},
    {"float 0.00001", [](TRtcValue& v) { v.setFloat(0.00001); }, "F=0.00001;"},
    {"float third", [](TRtcValue& v) { v.setFloat(1.0 / 3); }, "F=0.333333333333333;", false},
    {"float nan", [](TRtcValue& v) { v.setFloat(std::nan("")); }, "F=NAN;"},
    {"float inf", [](TRtcValue& v) { v.setFloat(-HUGE_VAL); }, "F=-INF;"},
    {"date-time 0", [](TRtcValue& v) { v.setDateTime(0); }, "D=;"},
    {"date", [](TRtcValue& v) { v.setDateTime(45000); }, "D=2023-3-15;"},
    {"date and time", [](TRtcValue& v) { v.setDateTime(45000.5); }, "D=2023-3-15 12:0:0.0;"},
    {"milliseconds", [](TRtcValue& v) { v.setDateTime(45000 + (3723004.0 / 86400000)); },
     "D=2023-3-15 1:2:3.4;", false},
    {"time of day", [](TRtcValue& v) { v.setDateTime(0.25); }, "D=6:0:0.0;"},
    {"before 1899-12-30", [](TRtcValue& v) { v.setDateTime(-1.25); }, "D=1899-12-29 6:0:0.0;"},
    {"string", [](TRtcValue& v) { v.setString("AB"); }, "S=2\"AB\";"},
    {"empty string", [](TRtcValue& v) { v.setString(""); }, "S=;"},
    {"string with marks", [](TRtcValue& v) { v.setString("a\";b"); }, "S=4\"a\";b\";"},
    {"string via code page", [](TRtcValue& v) { v.setString("ş"); }, "S=1\"\xFE\";", false},
    {"string unmappable", [](TRtcValue& v) { v.setString("日"); }, "S=1\"?\";", false},
    {"string 8-bit", [](TRtcValue& v) { v.setString("é"); }, "S=1\"\xE9\";"},
    {"text", [](TRtcValue& v) { v.setText("ğ"); }, "T=2\"\xC4\x9F\";"},
    {"empty text", [](TRtcValue& v) { v.setText(""); }, "T=;"},
    {"text surrogates", [](TRtcValue& v) { v.setText("😀"); }, "T=6\"\xED\xA0\xBD\xED\xB8\x80\";"},
    {"wide string", [](TRtcValue& v) { v.setWideString("Ş"); }, "W=2\"\x5E\x01\";"},
    {"wide ascii", [](TRtcValue& v) { v.setWideString("ab"); }, "W=4\"a\0b\0\";"s},
    {"byte array",
     [](TRtcValue& v) {
         // The quote byte needs no escape inside a byte array, because the count of 3 says where
         // the content ends.
         v.setByteArray(TBytes{0, 0xFF, '"'});
     },
     "BA=3\"\0\xFF\"\";"s},
    {"empty record", [](TRtcValue& v) { v.NewRecord(); }, "RE=0;"},
    {"empty array", [](TRtcValue& v) { v.NewArray(); }, "AR=0;"},
    {"record",
     [](TRtcValue& v) {
         // Fields are written in the order they were set, each as its name, a colon and its value,
         // after the field count 3.
         TRtcRecord& r = v.NewRecord();
         r.setString("c", "AB");
         r.setInteger("p", 80);
         r.setBoolean("b", false);
     },
     "RE=3;c:S=2\"AB\";p:I=80;b:B=;"},
    {"array with a gap",
     [](TRtcValue& v) {
         // Setting index 2 on an empty array fills index 1 with null, written X=;, so the count is
         // 3.
         TRtcArray& a = v.NewArray();
         a.setInteger(0, 1);
         a.setString(2, "x");
     },
     "AR=3;I=1;X=;S=1\"x\";"},
    {"names",
     [](TRtcValue& v) {
         // Only names holding a colon take the counted, quoted form opened by a colon. The empty
         // name is written as two colons, and a name beyond ASCII stays plain.
         TRtcRecord& r = v.NewRecord();
         r.setNull("a:b");
         r.setNull("");
         r.setNull("ş");
         r.setNull("ç:");
         r.NewArray("list").NewRecord(0);
     },
     "RE=5;:3\"a:b\":X=;::X=;ş:X=;:3\"ç:\":X=;list:AR=1;RE=0;"},
};

TEST(RecordCode, WritesEveryKindByteForByte) {
    for (const auto& form : kForms) {
        // Zero, false, empty strings and date-time 0 are all written with empty content, as in I=;
        // and D=;.
        TRtcValue value;
        // Floats keep up to 15 significant digits and take an E exponent when large or small. For
        // example, 123456789012345 is written whole but 1e15 becomes 1E15, and 0.00001 stays plain
        // but 1.25e-7 becomes 1.25E-7.
        form.Set(value);
        // Text is written as its bytes with their count. A character beyond 16 bits goes out as
        // two surrogate halves of three bytes each, so the emoji counts 6.
        EXPECT_EQ(value.toCode(), form.Code) << form.Name;
        // CodeSizeHint may overestimate, but it must never be below the written length.
        EXPECT_GE(value.CodeSizeHint(), form.Code.size()) << form.Name;
        // Wide strings write two bytes per 16-bit unit, low byte first, as a\0b\0 shows.
        EXPECT_EQ(value.toCodeEx(), TBytes(form.Code.begin(), form.Code.end())) << form.Name;
        // Even forms that do not round-trip, such as the third cut to 15 digits, must rewrite to
        // the same text once read.
        const TRtcValue back = TRtcValue::FromCode(form.Code);
        EXPECT_EQ(back.toCode(), form.Code) << form.Name;
        if (form.RoundTrips) {
            EXPECT_TRUE(back == value) << form.Name;
        }
    }
}

// A code text paired with a check of what reading it gives, for forms the program does not write
// itself.
struct TReadCase {
    std::string Code;
    std::function<void(const TRtcValue&)> Check;
};

TEST(RecordCode, ReadsWhatPeersMayWrite) {
    // Readers are lenient. An empty count is zero, and null ignores its content. Booleans accept
    // several spellings. Cardinals wrap modulo 2^32, so 4294967296 reads as 0 and -1 as
    // UINT32_MAX. Float overflow clamps to the largest double and underflow to 0. A date may use
    // slashes, a T and a zone offset, and the offset is ignored: 12:00 at +03:00 still reads as
    // 45000.5.
    const TReadCase cases[] = {
        {"RE=;", [](const TRtcValue& v) { EXPECT_EQ(v.asRecord()->FieldCount(), 0u); }},
        {"AR=;", [](const TRtcValue& v) { EXPECT_EQ(v.asArray()->Count(), 0u); }},
        {"X=anything;", [](const TRtcValue& v) { EXPECT_TRUE(v.isNull()); }},
        {"B=0;", [](const TRtcValue& v) { EXPECT_FALSE(v.asBoolean()); }},
        {"B=f;", [](const TRtcValue& v) { EXPECT_FALSE(v.asBoolean()); }},
        {"B=n;", [](const TRtcValue& v) { EXPECT_FALSE(v.asBoolean()); }},
        {"B=False;", [](const TRtcValue& v) { EXPECT_FALSE(v.asBoolean()); }},
        {"B=no;", [](const TRtcValue& v) { EXPECT_FALSE(v.asBoolean()); }},
        {"B=yes;", [](const TRtcValue& v) { EXPECT_TRUE(v.asBoolean()); }},
        {"B=1;", [](const TRtcValue& v) { EXPECT_TRUE(v.asBoolean()); }},
        {"I=+7;", [](const TRtcValue& v) { EXPECT_EQ(v.asInteger(), 7); }},
        {"K=4294967296;", [](const TRtcValue& v) { EXPECT_EQ(v.asCardinal(), 0u); }},
        {"K=-1;", [](const TRtcValue& v) { EXPECT_EQ(v.asCardinal(), UINT32_MAX); }},
        {"F=1.5e3;", [](const TRtcValue& v) { EXPECT_EQ(v.asFloat(), 1500); }},
        {"F=1E999;", [](const TRtcValue& v) { EXPECT_EQ(v.asFloat(), std::numeric_limits<double>::max()); }},
        {"F=-nan;", [](const TRtcValue& v) { EXPECT_EQ(v.toCode(), "F=NAN;"); }},
        {"F=1E-999;", [](const TRtcValue& v) { EXPECT_EQ(v.asFloat(), 0); }},
        {"D=2023/3/15T12:00:00.000+03:00;", [](const TRtcValue& v) { EXPECT_EQ(v.asDateTime(), 45000.5); }},
        {"D=2023-03-15 12:00:00.5-05;",
         [](const TRtcValue& v) { EXPECT_EQ(v.toCode(), "D=2023-3-15 12:0:0.5;"); }},
        {"D=1899-12-30;", [](const TRtcValue& v) { EXPECT_EQ(v.asDateTime(), 0); }},
        {"T=3\"a\xFFz\";", [](const TRtcValue& v) { EXPECT_EQ(v.asText(), "a"); }},
        {"T=2\"\xC3\xA7\";", [](const TRtcValue& v) { EXPECT_EQ(v.asText(), "ç"); }},
        {"T=3\"\xED\xA0\xBD\";", [](const TRtcValue& v) { EXPECT_EQ(v.asTextUnits(), u"\xD83D"); }},
        {"W=3\"a\0b\";"s, [](const TRtcValue& v) { EXPECT_EQ(v.asWideString(), "a"); }},
        {"S=2\"\xC4\x9F\";", [](const TRtcValue& v) { EXPECT_EQ(v.asString(), "ÄŸ"); }},
        {"RE=2;a:I=1;A:I=2;",
         [](const TRtcValue& v) {
             // Of two names differing only in case, the later value replaces the earlier one under
             // the first spelling, leaving one field.
             const TRtcRecord& r = *v.asRecord();
             ASSERT_EQ(r.FieldCount(), 1u);
             EXPECT_EQ(r.FieldName(0), "a");
             EXPECT_EQ(r.asInteger("a"), 2);
         }},
        {"RE=1;\xC5\x9F\xFF:I=1;", [](const TRtcValue& v) { EXPECT_EQ(v.asRecord()->FieldName(0), "ş"); }},
    };
    // A text value stops at its first byte that is no valid character, as does a field name. An
    // odd last byte of a wide string is dropped. A String's bytes are read one character per byte
    // through the code page.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Code);
        c.Check(TRtcValue::FromCode(c.Code));
    }
}

// A date-time counts days from 1899-12-30, with the time of day as the fraction. Every date from
// year 1 to 9999 must be written as text and read back to the exact double.
TEST(RecordCode, DateTimeTextCoversTheWholeRange) {
    struct TDateCase {
        std::string Text;
        TDateTime Value;
    };
    // 1900-3-1 is day 61: 1899-12-31 is day 1, January adds 31 and February 28, so 1900 has no 29
    // February. For -1.25, the whole part -1 gives the day 1899-12-29 and the fraction .25 gives
    // 6:00, not 1899-12-28 18:00.
    const TDateCase cases[] = {
        {"1-1-1", -693593},   {"9999-12-31 23:59:59.999", 2958465 + 86399999.0 / 86400000},
        {"1899-12-31", 1},    {"1900-3-1", 61},
        {"2024-2-29", 45351}, {"1899-12-29 6:0:0.0", -1.25},
    };
    for (const auto& c : cases) {
        TRtcValue value;
        value.setDateTime(c.Value);
        EXPECT_EQ(value.toCode(), "D=" + c.Text + ";") << c.Text;
        EXPECT_EQ(TRtcValue::FromCode("D=" + c.Text + ";").asDateTime(), c.Value) << c.Text;
    }
    TRtcValue far;
    far.setDateTime(1e300); // beyond the year 9999: written as its last millisecond
    EXPECT_EQ(far.toCode(), "D=9999-12-31 23:59:59.999;");
    // NaN is written with empty content, the same text as date-time 0.
    far.setDateTime(std::nan(""));
    EXPECT_EQ(far.toCode(), "D=;");
    // Year 10000 and year 0 are out of range, day 32, hour 24 and minute 60 do not exist, and a
    // character after the date is refused.
    for (const char* bad :
         {"D=10000-1-1;", "D=0-1-1;", "D=2023-1-32;", "D=24:0:0.0;", "D=12:60;", "D=2023-1-1x;"})
        EXPECT_THROW(TRtcValue::FromCode(bad), ERtcCodeError) << bad;
}

TEST(RecordCode, ReadsOneValueAfterAnother) {
    const std::string code = "I=1;S=1\"x\";RE=0;";
    // ReadCode reads one value starting at at and moves at past it, so repeated calls walk a text
    // of several values until at equals its length.
    std::ptrdiff_t at = 0;
    EXPECT_EQ(TRtcValue::ReadCode(code, at).asInteger(), 1);
    EXPECT_EQ(TRtcValue::ReadCode(code, at).asString(), "x");
    EXPECT_EQ(TRtcValue::ReadCode(code, at).isType(), rtc_Record);
    EXPECT_EQ(at, static_cast<std::ptrdiff_t>(code.size()));
}

// Repeats aOpen aLevels times and then appends aInner, which becomes the innermost value.
std::string Nested(const std::string& aOpen, int aLevels, const std::string& aInner) {
    std::string code;
    for (int i = 0; i < aLevels; ++i)
        code += aOpen;
    return code + aInner;
}

// Returns the message of the ERtcCodeError that aRead throws, or "no error" if it returns
// normally; any other exception passes through.
std::string ErrorOf(const std::function<void()>& aRead) {
    try {
        aRead();
    } catch (const ERtcCodeError& e) {
        return e.what();
    }
    return "no error";
}

// Reader picks which FromCode reads Code, because some errors arise only where a record or an
// array is expected.
struct TErrorCase {
    std::string Code;
    TRtcCodeErrorKind Kind;
    std::string Message;
    enum { rdValue, rdRecord, rdArray } Reader = rdValue;
};

TEST(RecordCode, EveryErrorHasItsMessage) {
    using K = TRtcCodeErrorKind;
    // Each RE=1;a: prefix is 7 characters and each AR=1; is 5, so the level that breaks the limit
    // starts at 7 or 5 times (kRtcMaxNesting + 1), the offset its message reports.
    const std::string deepRecord = Nested("RE=1;a:", kRtcMaxNesting + 1, "RE=0;");
    const std::string deepArray = Nested("AR=1;", kRtcMaxNesting + 1, "AR=0;");
    // Positions in messages are offsets of the value that failed: RE=1;a:Q=; reports 7, just after
    // RE=1;a:, and RE=0;x reports 5, where the extra data starts. An empty text and RE=1; with its
    // field absent both run out of data. A negative or too large count is reported as missing.
    const TErrorCase cases[] = {
        {"", K::ceNoMoreData, "No more data. Starting position beyond end-of-String."},
        {"RE=1;", K::ceNoMoreData, "No more data. Starting position beyond end-of-String."},
        {"RE", K::ceNoTypeInfo, "Not enough data to include type info.", TErrorCase::rdRecord},
        {"AR=0;", K::ceTypeExpected, "Expected object type specifier not found.", TErrorCase::rdRecord},
        {"I=5", K::ceEndMarkNotFound, "End Mark not found."},
        {"S=2\"AB\"x", K::ceEndMarkMissing, "END-MARK missing."},
        {"S=2AB\";", K::ceStringStartMark, "String START-MARK missing."},
        {"S=\"AB\";", K::ceStringStartMark, "String START-MARK missing."},
        {"S=5\"AB\";", K::ceNotEnoughData, "Not enough data."},
        {"S=2\"ABC;", K::ceStringEndMark, "String END-MARK missing."},
        {"RE=1", K::ceCommandEndMark, "COMMAND END-MARK missing."},
        {"RE=1;abc", K::ceNameEndMark, "NAME END-MARK missing."},
        {"RE=1;:3\"a:b\"X=;", K::ceNameEndMark, "NAME END-MARK missing."},
        {"RE=1;:3a:b\":X=;", K::ceMidMark, "MID-MARK missing."},
        {"RE=1;a:I", K::ceTypeNotFound, "Object type specifier not found."},
        {"RE=1;a:Q=;", K::ceUnknownType, "Unknown object type specifier at 7: Q"},
        {"E=3\"err\";", K::ceUnknownType, "Unknown object type specifier at 0: E"},
        {"XYZ=;", K::ceUnknownType, "Unknown object type specifier at 0: XYZ"},
        {deepRecord, K::ceRecordTooDeep,
         "TRtcRecord.from_Code(" + std::to_string(7 * (kRtcMaxNesting + 1)) +
             "): Exceeded max allowed Nesting Depth.",
         TErrorCase::rdRecord},
        {deepArray, K::ceArrayTooDeep,
         "TRtcArray.from_Code(" + std::to_string(5 * (kRtcMaxNesting + 1)) +
             "): Exceeded max allowed Nesting Depth.",
         TErrorCase::rdArray},
        {"RE=1;a:RE=x;", K::ceRecordCount, "TRtcRecord.from_Code(7): Field Count missing."},
        {"RE=-1;", K::ceRecordCount, "TRtcRecord.from_Code(0): Field Count missing."},
        {"AR=99999999999;", K::ceArrayCount, "TRtcArray.from_Code(0): Field Count missing."},
        {"RE=0;x", K::ceRecordTrailing, "TRtcRecord.FromCode @5: String contains more data than expected.",
         TErrorCase::rdRecord},
        {"I=1;;", K::ceValueTrailing,
         "TRtcValueObject.ObjectFromCode @4: String contains more data than expected."},
        {"AR=0;AR=0;", K::ceValueTrailing,
         "TRtcValueObject.ObjectFromCode @5: String contains more data than expected.", TErrorCase::rdArray},
        {"I=2147483648;", K::ceBadContent, "Invalid value at 0: 2147483648"},
        {"RE=1;a:L=1x;", K::ceBadContent, "Invalid value at 7: 1x"},
        {"D=2023-2-29;", K::ceBadContent, "Invalid value at 0: 2023-2-29"},
        {"F=1,5;", K::ceBadContent, "Invalid value at 0: 1,5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Code.substr(0, 40));
        try {
            if (c.Reader == TErrorCase::rdRecord)
                TRtcRecord::FromCode(c.Code);
            else if (c.Reader == TErrorCase::rdArray)
                TRtcArray::FromCode(c.Code);
            else
                TRtcValue::FromCode(c.Code);
            // Reading without any exception counts as a failure of that case.
            ADD_FAILURE() << "read without error";
        } catch (const ERtcCodeError& e) {
            EXPECT_EQ(e.Kind(), c.Kind);
            EXPECT_EQ(e.what(), c.Message);
        }
    }

    // A negative start position is refused before anything is read.
    std::ptrdiff_t at = -1;
    EXPECT_EQ(ErrorOf([&] { TRtcValue::ReadCode("X=;", at); }), "Starting position < 0 !?");
    // LoadCode fills only an empty record or array and refuses to merge into one that already
    // holds a field or an element.
    TRtcRecord used;
    used.setInteger("a", 1);
    EXPECT_EQ(ErrorOf([&] { used.LoadCode("RE=0;"); }),
              "Can not merge Record data. TRtcRecord object is already in use.");
    TRtcArray usedArray;
    usedArray.Add();
    EXPECT_EQ(ErrorOf([&] { usedArray.LoadCode("AR=0;"); }),
              "Can not merge Arrays. TRtcArray is already in use.");
}

TEST(RecordCode, NestingLimitCountsLevelsInsideTheOutermost) {
    // kRtcMaxNesting levels inside the outermost record must read and write back unchanged, and
    // one more level must throw.
    const std::string deepest = Nested("RE=1;a:", kRtcMaxNesting, "RE=0;");
    const TRtcRecord record = TRtcRecord::FromCode(deepest);
    EXPECT_EQ(record.toCode(), deepest);
    EXPECT_THROW(TRtcRecord::FromCode(Nested("RE=1;a:", kRtcMaxNesting + 1, "RE=0;")), ERtcCodeError);
    // Arrays and records share one depth count. An array chain at the limit may end in an empty
    // record, but a record nested inside that record goes one level too far.
    EXPECT_NO_THROW(TRtcValue::FromCode(Nested("AR=1;", kRtcMaxNesting, "RE=0;")));
    EXPECT_THROW(TRtcValue::FromCode(Nested("AR=1;", kRtcMaxNesting, "RE=1;a:RE=0;")), ERtcCodeError);
}

TEST(RecordCode, LoadCodeLeavesNothingBehindOnFailure) {
    TRtcRecord record;
    record.setAutoCreate(true);
    // The second field has an unknown kind, so the load fails after field a has been read. The
    // record must still end up empty and keep its AutoCreate setting, and the next load then
    // succeeds.
    EXPECT_THROW(record.LoadCode("RE=2;a:I=1;b:Q=;"), ERtcCodeError);
    EXPECT_EQ(record.FieldCount(), 0u);
    record.LoadCode("RE=1;a:I=1;");
    EXPECT_EQ(record.asInteger("a"), 1);
    EXPECT_TRUE(record.AutoCreate());
}

// A text with every kind, nested; reading any damaged form of it must fail cleanly or read.
std::string RichCode() {
    TRtcRecord record;
    record.setString("c", "SRV\"1;");
    record.setText("t", "Çağrı 😀");
    record.setWideString("w", "Şişli");
    record.setInteger("p", -80);
    record.setCardinal("k", 7);
    record.setLargeInt("l", 1LL << 40);
    record.setFloat("f", 2.5);
    record.setDateTime("d", 45000.75);
    record.setByteArray("ba", TBytes{0, 1, 255});
    record.setBoolean("b", true);
    record.setNull("n");
    // The name a:b needs the quoted name form, and setting index 2 leaves a null gap at index 1.
    TRtcArray& list = record.NewArray("a:b");
    list.NewRecord(0).setInteger("x", 1);
    list.setText(2, "y");
    return record.toCode();
}

TEST(RecordCode, EveryTruncationFailsCleanly) {
    const std::string code = RichCode();
    ASSERT_EQ(TRtcRecord::FromCode(code).toCode(), code);
    // Every proper prefix, from the empty text up to all but the final character, must throw
    // rather than read as a shorter record.
    for (size_t length = 0; length < code.size(); ++length)
        EXPECT_THROW(TRtcRecord::FromCode(code.substr(0, length)), ERtcCodeError) << length;
}

TEST(RecordCode, DamagedTextsReadOrFailCleanly) {
    const std::string code = RichCode();
    // Each of the marks, a digit, a type letter, NUL and a high byte is written at every position
    // in turn.
    const char replacements[] = {'\0', ';', ':', '"', '=', '9', 'X', '\xFF'};
    for (size_t at = 0; at < code.size(); ++at) {
        for (char replacement : replacements) {
            std::string damaged = code;
            damaged[at] = replacement;
            // Any exception other than ERtcCodeError escapes the try block and fails the test.
            try {
                const TRtcRecord record = TRtcRecord::FromCode(damaged);
                // What reads, writes back into something that reads the same.
                EXPECT_EQ(TRtcRecord::FromCode(record.toCode()).toCode(), record.toCode());
            } catch (const ERtcCodeError&) {
            }
        }
    }
}

TEST(RecordCode, AnnouncedSizesAreNotTrusted) {
    // Each would allocate gigabytes, or loop for a long time, if the reader believed it.
    const std::string cases[] = {
        "S=2147483648\"AB\";",
        "BA=99999999999999999999999999999\"x\";",
        "RE=1;:4294967296\"ab\":X=;",
        "RE=2147483647;a:X=;",
        "AR=2147483647;",
        Nested("AR=1;", 200000, ""),
        Nested("RE=1;a:", 200000, ""),
    };
    // Each announced count is far larger than the data that follows, so it must be refused against
    // what is left. The two 200000-level chains must stop at the nesting limit.
    for (const auto& code : cases)
        EXPECT_THROW(TRtcValue::FromCode(code), ERtcCodeError) << code.substr(0, 40);
}

TEST(Record, FieldsKeepOrderAndSpellingAndIgnoreCase) {
    TRtcRecord record;
    record.setInteger("p2", 1);
    record.setString("Name", "x");
    record.setInteger("P2", 2); // replaces in place
    ASSERT_EQ(record.FieldCount(), 2u);
    // The replaced field keeps its first spelling, p2, and its place before Name.
    EXPECT_EQ(record.FieldName(0), "p2");
    EXPECT_EQ(record.FieldName(1), "Name");
    EXPECT_EQ(record.asInteger("P2"), 2);
    EXPECT_EQ(record.isType("NAME"), rtc_String);
    EXPECT_EQ(record.isType("missing"), rtc_Null);
    // Case is ignored when reading code text as well.
    EXPECT_EQ(TRtcRecord::FromCode("RE=1;p2:I=5;").asInteger("P2"), 5);
    // Only A to Z fold: "Ş" and "ş" are different names.
    record.setInteger("Ş", 1);
    EXPECT_EQ(record.isType("ş"), rtc_Null);
    // setNull keeps the field and its place and only changes its kind to null, so the count stays
    // 3 and null is written X=;.
    record.setNull("p2");
    EXPECT_EQ(record.FieldCount(), 3u);
    EXPECT_EQ(record.isType("p2"), rtc_Null);
    EXPECT_EQ(record.toCode(), "RE=3;p2:X=;Name:S=1\"x\";Ş:I=1;");
}

TEST(Record, ManyFieldsStayFindable) {
    TRtcRecord record;
    // Every seventh of the 2000 fields is then set again under an upper-case name.
    for (int i = 0; i < 2000; ++i)
        record.setInteger("Field" + std::to_string(i), i);
    for (int i = 0; i < 2000; i += 7)
        record.setInteger("FIELD" + std::to_string(i), -i);
    // The upper-case names found the existing fields, so no field was added and every name keeps
    // its Field spelling.
    ASSERT_EQ(record.FieldCount(), 2000u);
    const TRtcRecord copy = TRtcRecord::FromCode(record.toCode());
    for (int i = 0; i < 2000; ++i) {
        // i % 7 == 0 picks the same indices as the step-7 loop, 0, 7, and so on up to 1995, and
        // those read back negated.
        EXPECT_EQ(copy.asInteger("field" + std::to_string(i)), i % 7 == 0 ? -i : i);
        EXPECT_EQ(copy.FieldName(static_cast<size_t>(i)), "Field" + std::to_string(i));
    }
}

TEST(Record, MissingAndNullGiveEmptyValues) {
    TRtcRecord record;
    record.setNull("n");
    // A null field and a missing one read alike: empty strings, zeros, false, empty bytes, and
    // null pointers for records and arrays.
    for (const char* name : {"n", "missing"}) {
        EXPECT_EQ(record.asString(name), "");
        EXPECT_EQ(record.asText(name), "");
        EXPECT_EQ(record.asInteger(name), 0);
        EXPECT_EQ(record.asLargeInt(name), 0);
        EXPECT_EQ(record.asCardinal(name), 0u);
        EXPECT_FALSE(record.asBoolean(name));
        EXPECT_EQ(record.asDateTime(name), 0);
        EXPECT_TRUE(record.asByteArray(name).empty());
        EXPECT_EQ(record.asRecord(name), nullptr);
        EXPECT_EQ(record.asArray(name), nullptr);
    }
    EXPECT_EQ(record.FieldCount(), 1u); // reading created nothing
}

TEST(Record, AutoCreateMakesMissingRecordsAndArrays) {
    TRtcRecord record;
    record.setAutoCreate(true);
    record.setInteger("i", 1);
    EXPECT_EQ(record.asRecord("i"), nullptr); // another kind stays
    // A missing name creates an empty record, stores it and returns it, and the new record
    // inherits AutoCreate.
    TRtcRecord* inner = record.asRecord("inner");
    ASSERT_NE(inner, nullptr);
    EXPECT_TRUE(inner->AutoCreate());
    // asArray on a missing name creates the array, and asRecord(2) grows it to three elements, the
    // first two null, before creating the record.
    inner->asArray("list")->asRecord(2)->setString("x", "y");
    EXPECT_EQ(record.toCode(), "RE=2;i:I=1;inner:RE=1;list:AR=3;X=;X=;RE=1;x:S=1\"y\";");
    // A second lookup returns the same stored record, not a new one.
    EXPECT_EQ(record.asRecord("inner"), inner);
}

TEST(Record, CopiesAreDeep) {
    TRtcRecord original;
    original.NewRecord("x").setInteger("v", 1);
    // Copying a record copies its nested records too, so changing the copy leaves the original's v
    // at 1.
    TRtcRecord copy = original;
    copy.asRecord("x")->setInteger("v", 2);
    EXPECT_EQ(original.asRecord("x")->asInteger("v"), 1);
    EXPECT_FALSE(copy == original);
    TRtcValue value;
    value.setRecord(original);
    // Copying a TRtcValue that holds a record is just as deep: replacing x inside other leaves
    // value's x a record.
    TRtcValue other = value;
    other.asRecord()->NewArray("x");
    EXPECT_EQ(value.asRecord()->isType("x"), rtc_Record);
    const TRtcValue& same = value;
    value = same; // assigning a value to itself keeps it
    EXPECT_EQ(value.asRecord()->asRecord("x")->asInteger("v"), 1);
    // Replacing a value with a part of itself.
    value.setRecord(*value.asRecord()->asRecord("x"));
    // The part taken from inside the old record arrives intact, so v is still 1 after the old
    // record is replaced.
    EXPECT_EQ(value.asRecord()->asInteger("v"), 1);
}

TEST(Record, KindsConvertOnReading) {
    TRtcRecord record;
    record.setString("s", "42");
    record.setText("t", "true");
    record.setInteger("i", -3);
    record.setFloat("f", 2.75);
    record.setDateTime("d", 45000.5);
    record.setBoolean("b", true);
    record.setString("date", "2023-3-15");
    record.setLargeInt("big", 1LL << 33);
    // Reading converts between kinds: a numeric string gives its number, and text "true" gives a
    // boolean.
    EXPECT_EQ(record.asInteger("s"), 42);
    EXPECT_EQ(record.asFloat("s"), 42);
    EXPECT_TRUE(record.asBoolean("t"));
    EXPECT_EQ(record.asString("i"), "-3");
    // A negative integer read as a cardinal keeps its bits, so -3 becomes 4294967293.
    EXPECT_EQ(record.asCardinal("i"), static_cast<uint32_t>(-3));
    // A float read as an integer loses its fraction, so 2.75 gives 2.
    EXPECT_EQ(record.asInteger("f"), 2);
    EXPECT_EQ(record.asString("f"), "2.75");
    // A date-time read as a string uses the code form's date text, and a boolean is spelled True.
    EXPECT_EQ(record.asString("d"), "2023-3-15 12:0:0.0");
    EXPECT_EQ(record.asString("b"), "True");
    EXPECT_EQ(record.asInteger("b"), 1);
    // A string in date form reads as its date-time, here 45000.
    EXPECT_EQ(record.asDateTime("date"), 45000);
    EXPECT_EQ(record.asInteger("big"), 0); // the low 32 bits
    EXPECT_EQ(record.asInteger("t"), 0);   // not a number
    EXPECT_EQ(record.asRawString("s"), "42");
}

TEST(Record, TextKindsKeepTheirCharacters) {
    TRtcRecord record;
    record.setString("s", "çğıöşü");
    record.setText("t", "çğıöşü€😀");
    record.setWideString("w", "çğıöşü€😀");
    // setRawString stores the bytes as given, and asString then maps them through the code page.
    record.setRawString("r", "\xFD\xFE");
    // 8-bit characters through the code page: the Turkish letters come back as themselves.
    EXPECT_EQ(record.asString("s"), "çğıöşü");
    EXPECT_EQ(record.asRawString("s"), "\xE7\xF0\xFD\xF6\xFE\xFC");
    EXPECT_EQ(record.asText("t"), "çğıöşü€😀");
    EXPECT_EQ(record.asWideString("w"), "çğıöşü€😀");
    EXPECT_EQ(record.asString("r"), "ış");
    // A trip through the code text must keep every kind with its characters.
    const TRtcRecord back = TRtcRecord::FromCode(record.toCode());
    EXPECT_TRUE(back == record);
}

// Whatever bytes a String holds (a key, a file's code text) survive being read as text and written
// back.
TEST(Record, EveryStringByteSurvivesATextRoundTrip) {
    std::string bytes;
    for (int b = 0; b < 256; ++b)
        bytes += static_cast<char>(b);
    TRtcRecord record;
    record.setRawString("raw", bytes);
    // All 256 byte values are turned into characters by asString and back into bytes by setString,
    // and must come out unchanged.
    record.setString("again", record.asString("raw"));
    EXPECT_EQ(record.asRawString("again"), bytes);
}

TEST(Array, GrowsWhenSetPastTheEnd) {
    TRtcArray array;
    // Setting index 3 on an empty array grows it to four elements, the first three null.
    array.setString(3, "x");
    EXPECT_EQ(array.Count(), 4u);
    EXPECT_EQ(array.isType(0), rtc_Null);
    EXPECT_EQ(array.asString(3), "x");
    // Reading past the end gives an empty value and leaves the count at 4.
    EXPECT_EQ(array.asString(10), "");
    EXPECT_EQ(array.Count(), 4u);
    // Add appends at index 4, after the element set at index 3.
    array.Add().setInteger(5);
    EXPECT_EQ(array.toCode(), "AR=5;X=;X=;X=;S=1\"x\";I=5;");
    EXPECT_TRUE(TRtcArray::FromCode(array.toCode()) == array);
}

} // namespace
