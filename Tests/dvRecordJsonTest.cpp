/*
 * Checks the JSON form of records. Every kind, including NaN, negative zero, lone surrogates and
 * names beyond ASCII, must survive a trip through JSON text and through the JSON tree. The
 * readable forms must show each value as an object keyed by its kind letter, with dates written as
 * the code form's date text. Malformed or overly deep input must throw ERtcCodeError.
 */
#include "dvRecordJson.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// One field of every kind, with the values most likely to lose something on the way.
TRtcRecord EveryKind() {
    TRtcRecord record;
    record.setNull("null");
    record.setBoolean("true", true);
    record.setBoolean("false", false);
    record.setInteger("integer", INT32_MIN);
    record.setCardinal("cardinal", UINT32_MAX);
    record.setLargeInt("largeint", INT64_MIN);
    record.setLargeInt("largeint max", INT64_MAX);
    record.setFloat("float", 0.1);
    // Negative zero, NaN of either sign and infinity have no plain JSON number, so they show
    // whether floats keep their exact bits through the JSON spelling.
    record.setFloat("negative zero", -0.0);
    record.setFloat("nan", std::nan(""));
    record.setFloat("negative nan", -std::nan(""));
    record.setFloat("inf", HUGE_VAL);
    record.setDateTime("date-time", 45000.123456789);
    record.setString("string", "S\"\x01 çş");
    record.setText("text", "ğ 😀");
    // A lone surrogate is no valid character, yet the text kind must keep it as a 16-bit unit
    // through JSON, and so must the wide string below.
    record.setText("lone surrogate", u"a\xD800z");
    record.setWideString("wide", "Ş");
    record.setWideString("wide lone", u"\xDC00");
    record.setByteArray("bytes", TBytes{0, 0x7F, 0xFF});
    record.setString("S", "a field named like a kind");
    record.NewRecord("single").setString("S", "x"); // a record whose only field is named like a kind
    record.NewRecord("empty");
    TRtcArray& array = record.NewArray("array");
    array.setInteger(0, 1);
    array.NewArray(2);
    array.NewRecord(3).setText("T", "t");
    record.setText("Çağrı:", "a name beyond ASCII");
    return record;
}

TEST(RecordJson, CopiesEveryKindExactly) {
    const TRtcRecord record = EveryKind();
    const std::string text = dvRecordToJsonText(record);
    const TRtcRecord copy = dvRecordFromJsonText(text);
    // Both equality and the code text are compared, and the JSON text is printed whenever the
    // records differ.
    EXPECT_TRUE(copy == record) << text;
    EXPECT_EQ(copy.toCode(), record.toCode());
    EXPECT_TRUE(dvRecordFromJson(dvRecordToJson(record)) == record);
    // The single-value functions are checked on field 0, the null field.
    EXPECT_TRUE(dvValueFromJson(dvValueToJson(record.FieldValue(0))) == record.FieldValue(0));
}

TEST(RecordJson, ReadableFormShowsKindsAndDates) {
    TRtcRecord record;
    record.setString("c", "AB");
    record.setInteger("p", 80);
    record.setDateTime("d", 45000.5);
    record.NewArray("a").setText(1, "ğ");
    // Each scalar becomes an object keyed by its kind letter, and the gap at array index 0 becomes
    // a bare null. With the readable option, 45000.5 is written as 2023-3-15 at noon, the same
    // text the code form uses. With -1 as the second argument, the text has no line breaks.
    EXPECT_EQ(dvRecordToJsonText(record, -1, TRtcJsonDates::jdReadable),
              R"({"c":{"S":"AB"},"p":{"I":80},"d":{"D":"2023-3-15 12:0:0.0"},"a":[null,{"T":"ğ"}]})");
    // Indented text with readable dates must still read back to an equal record.
    EXPECT_TRUE(dvRecordFromJsonText(dvRecordToJsonText(record, 2, TRtcJsonDates::jdReadable)) == record);
}

TEST(RecordJson, ReadableTextKeepsEachValueOnItsLine) {
    TRtcRecord record;
    record.setString("c", "SRV001");
    record.setInteger("p", 27400);
    record.NewRecord("empty");
    TRtcArray& array = record.NewArray("a");
    array.NewRecord(0).setText("t", "ğ");
    array.setDateTime(1, 45000.5);
    const std::string text = dvRecordToReadableText(record);
    // Scalars and empty records stay on one line each, while a non-empty record or array opens
    // onto indented lines, two spaces per level.
    EXPECT_EQ(text, R"({
  "c": {"S": "SRV001"},
  "p": {"I": 27400},
  "empty": {},
  "a": [
    {
      "t": {"T": "ğ"}
    },
    {"D": "2023-3-15 12:0:0.0"}
  ]
})");
    // The readable text is itself valid input, so it must read back to an equal record.
    EXPECT_TRUE(dvRecordFromJsonText(text) == record);
}

TEST(RecordJson, RefusesWhatDescribesNoValue) {
    // None of these describes a record: a top-level array, a lone kind object where a record is
    // expected, a bare number instead of a kind object, content the kind does not accept, an
    // integer above INT32_MAX, a negative cardinal, or an unknown kind letter.
    const char* cases[] = {
        "not json",
        "[]",
        R"({"S":"a record expected"})",
        R"({"a":1})",
        R"({"a":{"I":"x"}})",
        R"({"a":{"I":2147483648}})",
        R"({"a":{"K":-1}})",
        R"({"a":{"Q":1}})",
        R"({"a":{"BA":"abc"}})",
        R"({"a":{"BA":"zz"}})",
        R"({"a":{"D":"2023-13-1"}})",
        R"({"a":{"T16":"d80"}})",
    };
    // A case fails the test if it reads without throwing or throws a kind other than ceBadJson.
    for (const char* text : cases) {
        try {
            dvRecordFromJsonText(text);
            ADD_FAILURE() << text;
        } catch (const ERtcCodeError& e) {
            EXPECT_EQ(e.Kind(), TRtcCodeErrorKind::ceBadJson) << text;
        }
    }
    // Five thousand nested records exceed what the reader accepts, and for this case only the
    // exception class is checked.
    std::string deep;
    for (int i = 0; i < 5000; ++i)
        deep += R"({"a":)";
    deep += "null" + std::string(5000, '}');
    EXPECT_THROW(dvRecordFromJsonText(deep), ERtcCodeError);
}

} // namespace
