/*
 * Converts values to and from an in-memory JSON form, and prints records as indented text. A
 * record becomes a JSON object with its fields in order, an array becomes a JSON array and a null
 * becomes JSON null. Each scalar becomes a one-key object whose key names its kind ("S", "T", "I",
 * "F", "D", "BA" and others). Reading depends on that split: in this form a record field or array
 * item is never a bare primitive, so an object whose one key holds a non-null primitive is a
 * scalar and any other object is a record. Malformed input is raised as ERtcCodeError of kind
 * ceBadJson, the same error the code-form readers raise.
 */
#include "dvRecordJson.h"

#include "dvRecordFormat.h"

#include <cmath>
#include <limits>

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Every JSON reading error goes through here, so callers catch one exception type.
[[noreturn]] void BadJson(const std::string& aWhy) {
    throw ERtcCodeError(TRtcCodeErrorKind::ceBadJson, "Invalid JSON form of a value: " + aWhy);
}

bool HasLoneSurrogate(std::u16string_view aUnits) {
    // A high surrogate followed by a low one is a pair and is skipped whole. Any other surrogate
    // unit is lone, for example 0xD800 followed by 'A'.
    for (size_t i = 0; i < aUnits.size(); ++i) {
        const char16_t unit = aUnits[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < aUnits.size() && aUnits[i + 1] >= 0xDC00 &&
            aUnits[i + 1] <= 0xDFFF)
            ++i;
        else if (unit >= 0xD800 && unit <= 0xDFFF)
            return true;
    }
    return false;
}

int HexDigit(char aChar) {
    if (aChar >= '0' && aChar <= '9')
        return aChar - '0';
    if (aChar >= 'a' && aChar <= 'f')
        return aChar - 'a' + 10;
    if (aChar >= 'A' && aChar <= 'F')
        return aChar - 'A' + 10;
    BadJson("not a hexadecimal digit");
}

// aDigits hexadecimal digits per item.
std::string Hex(uint32_t aValue, int aDigits) {
    // Fixed width, lower case, most significant digit first: Hex(0xE9, 4) is "00e9".
    std::string out(static_cast<size_t>(aDigits), '0');
    for (int i = aDigits - 1; i >= 0; --i, aValue >>= 4)
        out[static_cast<size_t>(i)] = kHex[aValue & 0xF];
    return out;
}

template <class TItem>
std::basic_string<TItem> FromHex(const std::string& aText, size_t aDigits) {
    // Each item takes exactly aDigits characters, so a cut-off item fails instead of being read
    // short. "00e9" with 4 digits gives the single unit 0xE9.
    if (aText.size() % aDigits != 0)
        BadJson("hexadecimal text of a wrong length");
    std::basic_string<TItem> out;
    for (size_t i = 0; i < aText.size(); i += aDigits) {
        uint32_t item = 0;
        for (size_t j = 0; j < aDigits; ++j)
            item = item << 4 | static_cast<uint32_t>(HexDigit(aText[i + j]));
        out += static_cast<TItem>(item);
    }
    return out;
}

TRtcJson UnitsToJson(const char* aTag, const char* aUnitsTag, std::u16string_view aUnits,
                     const TRtcValue& aValue) {
    // UTF-8 text cannot carry a surrogate without its partner. Such units go under the second tag
    // as four hex digits each, and KindFromJson decodes them one by one.
    if (!HasLoneSurrogate(aUnits))
        return TRtcJson{{aTag, aValue.asString()}};
    std::string hex;
    for (char16_t unit : aUnits)
        hex += Hex(unit, 4);
    return TRtcJson{{aUnitsTag, hex}};
}

TRtcJson FloatToJson(double aValue) {
    // JSON numbers have no NaN or infinity, so those go as RtcFloatText words, which FloatOf reads
    // back.
    if (std::isfinite(aValue))
        return aValue;
    return RtcFloatText(aValue);
}

TRtcJson ValueToJson(const TRtcValue& aValue, TRtcJsonDates aDates);

TRtcJson RecordToJson(const TRtcRecord& aRecord, TRtcJsonDates aDates) {
    TRtcJson out = TRtcJson::object();
    // The names are distinct already: append without the object's linear search for each one.
    auto& fields = static_cast<TRtcJson::object_t::Container&>(out.get_ref<TRtcJson::object_t&>());
    fields.reserve(aRecord.FieldCount());
    for (size_t i = 0; i < aRecord.FieldCount(); ++i)
        fields.emplace_back(aRecord.FieldName(i), ValueToJson(aRecord.FieldValue(i), aDates));
    return out;
}

TRtcJson ValueToJson(const TRtcValue& aValue, TRtcJsonDates aDates) {
    switch (aValue.isType()) {
    case rtc_Record:
        // The kind was checked, so the pointer is not null.
        return RecordToJson(*aValue.asRecord(), aDates);
    case rtc_Array: {
        TRtcJson out = TRtcJson::array();
        const TRtcArray& array = *aValue.asArray();
        for (size_t i = 0; i < array.Count(); ++i)
            out.push_back(ValueToJson(*array.Find(i), aDates));
        return out;
    }
    case rtc_String:
        return TRtcJson{{"S", aValue.asString()}};
    case rtc_Text:
        return UnitsToJson("T", "T16", aValue.asTextUnits(), aValue);
    case rtc_WideString:
        return UnitsToJson("W", "W16", aValue.asTextUnits(), aValue);
    case rtc_Boolean:
        return TRtcJson{{"B", aValue.asBoolean()}};
    case rtc_Integer:
        return TRtcJson{{"I", aValue.asInteger()}};
    case rtc_Cardinal:
        return TRtcJson{{"K", aValue.asCardinal()}};
    case rtc_LargeInt:
        return TRtcJson{{"L", aValue.asLargeInt()}};
    case rtc_Float:
        return TRtcJson{{"F", FloatToJson(aValue.asFloat())}};
    case rtc_DateTime:
        // The text form keeps whole milliseconds and clamps to years 1 to 9999, while the number
        // form keeps the exact day fraction.
        if (aDates == TRtcJsonDates::jdReadable)
            return TRtcJson{{"D", RtcDateTimeText(aValue.asDateTime())}};
        return TRtcJson{{"D", FloatToJson(aValue.asDateTime())}};
    case rtc_ByteArray: {
        std::string hex;
        // Two hex digits per byte: the bytes 1 and 255 give "01ff".
        for (uint8_t byte : aValue.asByteArray())
            hex += Hex(byte, 2);
        return TRtcJson{{"BA", hex}};
    }
    default:
        // Null and the kinds the program does not use become JSON null and read back as null.
        return nullptr;
    }
}

const std::string& TextOf(const TRtcJson& aJson) {
    if (!aJson.is_string())
        BadJson("a text was expected");
    return aJson.get_ref<const std::string&>();
}

double FloatOf(const TRtcJson& aJson) {
    // Both a number and a number text are read, so the words written by FloatToJson come back.
    if (aJson.is_number())
        return aJson.get<double>();
    double value = 0;
    if (!RtcParseFloat(TextOf(aJson), value))
        BadJson("a number was expected");
    return value;
}

template <class TInteger>
TInteger IntegerOf(const TRtcJson& aJson) {
    // kMin is 0 for unsigned types. A JSON float or text fails instead of being truncated.
    constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<TInteger>::max());
    constexpr auto kMin = static_cast<int64_t>(std::numeric_limits<TInteger>::min());
    // Unsigned and signed JSON integers are checked separately so that no comparison mixes signs:
    // 3000000000 fails for "I" but fits "K".
    if (aJson.is_number_unsigned()) {
        const uint64_t value = aJson.get<uint64_t>();
        if (value <= kMax)
            return static_cast<TInteger>(value);
    } else if (aJson.is_number_integer()) {
        const int64_t value = aJson.get<int64_t>();
        if (value >= kMin && (value < 0 || static_cast<uint64_t>(value) <= kMax))
            return static_cast<TInteger>(value);
    }
    BadJson("an integer in range was expected");
}

// A one-key object holding a primitive: a value of the kind the key names.
bool IsKindObject(const TRtcJson& aJson) {
    // Record fields and array items are always objects, arrays or null in this form, so a one-key
    // object holding a primitive cannot be a record.
    return aJson.is_object() && aJson.size() == 1 && aJson.begin()->is_primitive() &&
           !aJson.begin()->is_null();
}

void KindFromJson(const std::string& aTag, const TRtcJson& aContent, TRtcValue& aValue) {
    // Each tag is one that ValueToJson writes. "T16" and "W16" carry raw code units, so lone
    // surrogates survive the round trip.
    if (aTag == "S")
        aValue.setString(TextOf(aContent));
    else if (aTag == "T")
        aValue.setText(TextOf(aContent));
    else if (aTag == "W")
        aValue.setWideString(TextOf(aContent));
    else if (aTag == "T16")
        aValue.setText(FromHex<char16_t>(TextOf(aContent), 4));
    else if (aTag == "W16")
        aValue.setWideString(FromHex<char16_t>(TextOf(aContent), 4));
    else if (aTag == "B" && aContent.is_boolean())
        aValue.setBoolean(aContent.get<bool>());
    else if (aTag == "I")
        aValue.setInteger(IntegerOf<int32_t>(aContent));
    else if (aTag == "K")
        aValue.setCardinal(IntegerOf<uint32_t>(aContent));
    else if (aTag == "L")
        aValue.setLargeInt(IntegerOf<int64_t>(aContent));
    else if (aTag == "F")
        aValue.setFloat(FloatOf(aContent));
    else if (aTag == "D" && aContent.is_string()) {
        TDateTime value = 0;
        // Date texts go through the code form's own parser, so its variants, such as "/" in the
        // date or "T" before the time, are also accepted.
        if (!RtcParseDateTime(TextOf(aContent), value))
            BadJson("a date-time was expected");
        aValue.setDateTime(value);
    } else if (aTag == "D")
        aValue.setDateTime(FloatOf(aContent));
    else if (aTag == "BA") {
        // Each pair of hex digits becomes one byte.
        const std::string bytes = FromHex<char>(TextOf(aContent), 2);
        aValue.setByteArray(std::string_view(bytes));
    } else
        BadJson("unknown kind " + aTag);
}

void ValueFromJson(const TRtcJson& aJson, TRtcValue& aValue, int aDepth);

void RecordFromJson(const TRtcJson& aJson, TRtcRecord& aRecord, int aDepth) {
    // Fields are stored through Put, so two keys that differ only in the case of A to Z land on
    // one field and the later value replaces the earlier one.
    for (const auto& [name, field] : aJson.items())
        ValueFromJson(field, aRecord.Put(name), aDepth + 1);
}

void ValueFromJson(const TRtcJson& aJson, TRtcValue& aValue, int aDepth) {
    // The limit stops deeply nested input from exhausting the stack. The depth grows by one for
    // each record field or array item, and not for a kind object.
    if (aDepth > kRtcMaxNesting + 1)
        BadJson("nested too deeply");
    if (aJson.is_null()) {
        aValue.setNull();
    } else if (IsKindObject(aJson)) {
        KindFromJson(aJson.begin().key(), aJson.begin().value(), aValue);
    } else if (aJson.is_object()) {
        // NewRecord replaces whatever aValue held, so a reused value keeps nothing of its old
        // content.
        RecordFromJson(aJson, aValue.NewRecord(), aDepth);
    } else if (aJson.is_array()) {
        TRtcArray& array = aValue.NewArray();
        for (const TRtcJson& item : aJson)
            ValueFromJson(item, array.Add(), aDepth + 1);
    } else {
        BadJson("a value must be an object, an array or null");
    }
}

void AppendReadable(std::string& aOut, const TRtcJson& aJson, const std::string& aIndent) {
    // A kind object stays on one line, as {"I": 80}, so each field takes one line.
    if (IsKindObject(aJson)) {
        aOut += '{';
        aOut += TRtcJson(aJson.begin().key()).dump();
        aOut += ": ";
        aOut += aJson.begin().value().dump();
        aOut += '}';
        return;
    }
    // Primitives, and empty objects or arrays, print compact, as "{}" or "[]".
    if (!aJson.is_structured() || aJson.empty()) {
        aOut += aJson.dump();
        return;
    }
    std::string inner = aIndent;
    inner += "  ";
    aOut += aJson.is_object() ? "{\n" : "[\n";
    for (auto it = aJson.begin(); it != aJson.end(); ++it) {
        aOut += inner;
        if (aJson.is_object()) {
            // Keys are dumped as JSON strings, so quotes and control characters in a name are
            // escaped.
            aOut += TRtcJson(it.key()).dump();
            aOut += ": ";
        }
        AppendReadable(aOut, it.value(), inner);
        // Every item but the last ends with a comma, and the closing bracket goes at the outer
        // indent.
        aOut += std::next(it) == aJson.end() ? "\n" : ",\n";
    }
    aOut += aIndent;
    aOut += aJson.is_object() ? '}' : ']';
}

} // namespace

TRtcJson dvValueToJson(const TRtcValue& aValue, TRtcJsonDates aDates) {
    return ValueToJson(aValue, aDates);
}

TRtcJson dvRecordToJson(const TRtcRecord& aRecord, TRtcJsonDates aDates) {
    return RecordToJson(aRecord, aDates);
}

TRtcValue dvValueFromJson(const TRtcJson& aJson) {
    TRtcValue value;
    ValueFromJson(aJson, value, 0);
    return value;
}

TRtcRecord dvRecordFromJson(const TRtcJson& aJson) {
    // A one-key primitive object is a scalar, so it is refused here with the record error instead
    // of failing later on its primitive field.
    if (!aJson.is_object() || IsKindObject(aJson))
        BadJson("a record was expected");
    TRtcRecord record;
    RecordFromJson(aJson, record, 0);
    return record;
}

std::string dvRecordToJsonText(const TRtcRecord& aRecord, int aIndent, TRtcJsonDates aDates) {
    return dvRecordToJson(aRecord, aDates).dump(aIndent);
}

TRtcRecord dvRecordFromJsonText(std::string_view aText) {
    // With exceptions off, bad text gives a discarded value. That value becomes ceBadJson, so
    // callers catch only ERtcCodeError.
    const TRtcJson json = TRtcJson::parse(aText, nullptr, false);
    if (json.is_discarded())
        BadJson("not JSON text");
    return dvRecordFromJson(json);
}

std::string dvRecordToReadableText(const TRtcRecord& aRecord) {
    std::string text;
    // Dates print as text here, so the readable form drops fractions below a millisecond.
    AppendReadable(text, dvRecordToJson(aRecord, TRtcJsonDates::jdReadable), "");
    return text;
}
