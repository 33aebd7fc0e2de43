#pragma once
// The JSON form of records and values, for copies in memory and for people to read. No file or
// package carries it. Every kind keeps its identity:
//   record             {"name": value, ...}   (fields in order)
//   array              [value, ...]
//   null               null
//   other kinds        {"S": "AB"}, {"T": "ğ"}, {"W": "Ş"}, {"B": true}, {"I": 80}, {"K": 1},
//                      {"L": 1}, {"F": 1.5} ("NAN", "INF", "-INF"), {"D": 45000.5} or, readable,
//                      {"D": "2023-3-15 12:0:0.0"}, {"BA": "00ff"} (hexadecimal)
//   a Text or WideString holding a lone surrogate: {"T16": "d800"}, {"W16": ...} (hexadecimal units)
// A one-key object whose value is not an object, array or null is a value of that kind; a record
// field always holds an object, an array or null, so the two never mix up.

#include "dvRecord.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

using TRtcJson = nlohmann::ordered_json;

enum class TRtcJsonDates {
    jdExact,   // days as a number: an exact copy
    jdReadable // the code form's date text, to the millisecond
};

TRtcJson dvValueToJson(const TRtcValue& aValue, TRtcJsonDates aDates = TRtcJsonDates::jdExact);
TRtcJson dvRecordToJson(const TRtcRecord& aRecord, TRtcJsonDates aDates = TRtcJsonDates::jdExact);
// Throw ERtcCodeError (ceBadJson) for JSON that describes no value.
TRtcValue dvValueFromJson(const TRtcJson& aJson);
TRtcRecord dvRecordFromJson(const TRtcJson& aJson);

// As text; aIndent < 0 gives one line.
std::string dvRecordToJsonText(const TRtcRecord& aRecord, int aIndent = -1,
                               TRtcJsonDates aDates = TRtcJsonDates::jdExact);
TRtcRecord dvRecordFromJsonText(std::string_view aText);

// For people: records and arrays indented by two spaces, one field or element a line, each value
// of a kind on its line ("c": {"S": "AB"}), dates as text. Reads back with dvRecordFromJsonText.
std::string dvRecordToReadableText(const TRtcRecord& aRecord);
