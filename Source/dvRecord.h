#pragma once
// Records and values, and their code form: the text that every settings file, the server parameter
// file and every gateway payload carries. Peers and older installations read these texts, so the
// writer is byte-exact and the reader accepts exactly what they write.
//
// Program-side accessors take and give UTF-8 program text. The kinds keep their own byte forms:
//   String     8-bit characters (a character above 255 is stored through Windows-1254, "?" when it
//              has no place there; reading gives each byte back as the character of that number)
//   Text       UTF-16 code units, written as UTF-8 with each unit encoded on its own
//   WideString UTF-16 code units, written as UTF-16LE
//   ByteArray  bytes
//
// Reading a missing field, a null or a kind that does not convert gives the empty value of the
// requested kind (empty text, 0, false, date-time 0). Numbers, booleans and date-times convert
// into each other; a text gives a number, boolean or date-time when it reads as one.
//
// Usage:
//   TRtcRecord rec;
//   rec.setString("c", "SRV001");
//   rec.setInteger("p", 80);
//   rec.NewRecord("x").setText("name", "Çağrı");
//   std::string code = rec.toCode();               // "RE=3;c:S=6\"SRV001\";p:I=80;x:RE=1;..."
//   TRtcRecord back = TRtcRecord::FromCode(code);   // throws ERtcCodeError
//   back.asInteger("P");                            // 80: names ignore the case of A to Z
//   back.asRecord("missing");                       // nullptr, or a new record with AutoCreate on
//
// Values own their children; copies are deep. Values are not locked: one thread at a time.

#include "dvTypes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

// Every kind, in this order; the tags of the kinds the program does not use stay reserved.
enum TRtcValueTypes : uint8_t {
    rtc_Null,
    rtc_Variable,
    rtc_Function,
    rtc_Exception,
    rtc_Array,
    rtc_Record,
    rtc_DataSet,
    rtc_Text,
    rtc_String,
    rtc_WideString,
    rtc_Boolean,
    rtc_Integer,
    rtc_Cardinal,
    rtc_LargeInt,
    rtc_Float,
    rtc_Currency,
    rtc_DateTime,
    rtc_ByteStream,
    rtc_OID,
    rtc_ByteArray,
    rtc_Variant,
};

// The text that introduces a kind in the code form ("X", "RE", "S", ...; empty for rtc_Variant).
std::string_view RtcTypeTag(TRtcValueTypes aType);

// Deepest nesting FromCode reads: the outermost record or array and 1000 levels inside it.
constexpr int kRtcMaxNesting = 1000;

// Why a code text did not read.
enum class TRtcCodeErrorKind {
    ceStartNegative,
    ceNoMoreData,
    ceNoTypeInfo,
    ceTypeExpected,
    ceEndMarkNotFound,
    ceEndMarkMissing,
    ceStringStartMark,
    ceNotEnoughData,
    ceStringEndMark,
    ceCommandEndMark,
    ceNameEndMark,
    ceMidMark,
    ceTypeNotFound,
    ceUnknownType,
    ceRecordTooDeep,
    ceArrayTooDeep,
    ceRecordCount,
    ceArrayCount,
    ceRecordTrailing,
    ceValueTrailing,
    ceRecordInUse,
    ceArrayInUse,
    ceBadContent, // a number or date-time that does not read
    ceBadJson,    // the in-memory JSON form does not describe a value
};

// The one error every reader raises; callers that read files or packages treat it as absent input.
class ERtcCodeError : public std::runtime_error {
public:
    ERtcCodeError(TRtcCodeErrorKind aKind, const std::string& aMessage)
        : std::runtime_error(aMessage), FKind(aKind) {}
    TRtcCodeErrorKind Kind() const { return FKind; }

private:
    TRtcCodeErrorKind FKind;
};

class TRtcRecord;
class TRtcArray;

// One value of any kind, or none (null).
class TRtcValue {
public:
    TRtcValue();
    TRtcValue(const TRtcValue& aOther);
    TRtcValue(TRtcValue&& aOther) noexcept;
    TRtcValue& operator=(const TRtcValue& aOther);
    TRtcValue& operator=(TRtcValue&& aOther) noexcept;
    ~TRtcValue();

    TRtcValueTypes isType() const { return FType; }
    bool isNull() const { return FType == rtc_Null; }

    bool asBoolean() const;
    int32_t asInteger() const;
    uint32_t asCardinal() const;
    int64_t asLargeInt() const;
    double asFloat() const;
    TDateTime asDateTime() const;
    // Any text kind as UTF-8; a number, boolean or date-time as its text.
    std::string asString() const;
    std::string asText() const { return asString(); }
    std::string asWideString() const { return asString(); }
    // The 8-bit characters of a String (another kind: its text through the String conversion).
    std::string asRawString() const;
    // The code units of a Text or WideString (another kind: its text as UTF-16).
    std::u16string asTextUnits() const;
    // The bytes of a ByteArray or String.
    TBytes asByteArray() const;
    TRtcRecord* asRecord();
    const TRtcRecord* asRecord() const;
    TRtcArray* asArray();
    const TRtcArray* asArray() const;

    void setNull();
    void setBoolean(bool aValue);
    void setInteger(int32_t aValue);
    void setCardinal(uint32_t aValue);
    void setLargeInt(int64_t aValue);
    void setFloat(double aValue);
    void setDateTime(TDateTime aValue);
    void setString(std::string_view aText);
    void setRawString(std::string_view aChars);
    void setText(std::string_view aText);
    void setText(std::u16string_view aUnits);
    void setWideString(std::string_view aText);
    void setWideString(std::u16string_view aUnits);
    void setByteArray(const TBytes& aBytes);
    void setByteArray(std::string_view aBytes);
    // Replaces the value with a new, empty record or array and returns it.
    TRtcRecord& NewRecord();
    TRtcArray& NewArray();
    void setRecord(TRtcRecord aRecord);
    void setArray(TRtcArray aArray);

    // Same kind, same content (floats and date-times bit for bit; every NaN the same).
    bool operator==(const TRtcValue& aOther) const;

    std::string toCode() const;
    TBytes toCodeEx() const;
    void AppendCode(std::string& aOut) const;
    // At least the length of the code text: what to reserve before AppendCode.
    size_t CodeSizeHint() const;

    // Reads one value that must fill the whole text.
    static TRtcValue FromCode(std::string_view aCode);
    // Reads one value starting at aAt and moves aAt past it; text may follow.
    static TRtcValue ReadCode(std::string_view aCode, std::ptrdiff_t& aAt, int aMaxDepth = kRtcMaxNesting);

private:
    friend class TRtcCodeReader;
    using TContent = std::variant<std::monostate, int64_t, double, std::string, std::u16string,
                                  std::unique_ptr<TRtcRecord>, std::unique_ptr<TRtcArray>>;

    void Assign(TRtcValueTypes aType, TContent aContent);

    TRtcValueTypes FType = rtc_Null;
    TContent FContent;
};

// Accessors that records (by name) and arrays (by index) share. TOwner provides Find(key) (the
// value or nullptr), Put(key) (the value, created null when missing) and AutoCreate().
template <class TOwner, class TKey>
class TRtcValueAccess {
public:
    TRtcValueTypes isType(TKey aKey) const { return Get(aKey).isType(); }

    bool asBoolean(TKey aKey) const { return Get(aKey).asBoolean(); }
    int32_t asInteger(TKey aKey) const { return Get(aKey).asInteger(); }
    uint32_t asCardinal(TKey aKey) const { return Get(aKey).asCardinal(); }
    int64_t asLargeInt(TKey aKey) const { return Get(aKey).asLargeInt(); }
    double asFloat(TKey aKey) const { return Get(aKey).asFloat(); }
    TDateTime asDateTime(TKey aKey) const { return Get(aKey).asDateTime(); }
    std::string asString(TKey aKey) const { return Get(aKey).asString(); }
    std::string asText(TKey aKey) const { return Get(aKey).asText(); }
    std::string asWideString(TKey aKey) const { return Get(aKey).asWideString(); }
    std::string asRawString(TKey aKey) const { return Get(aKey).asRawString(); }
    std::u16string asTextUnits(TKey aKey) const { return Get(aKey).asTextUnits(); }
    TBytes asByteArray(TKey aKey) const { return Get(aKey).asByteArray(); }

    void setNull(TKey aKey) { Self().Put(aKey).setNull(); }
    void setBoolean(TKey aKey, bool aValue) { Self().Put(aKey).setBoolean(aValue); }
    void setInteger(TKey aKey, int32_t aValue) { Self().Put(aKey).setInteger(aValue); }
    void setCardinal(TKey aKey, uint32_t aValue) { Self().Put(aKey).setCardinal(aValue); }
    void setLargeInt(TKey aKey, int64_t aValue) { Self().Put(aKey).setLargeInt(aValue); }
    void setFloat(TKey aKey, double aValue) { Self().Put(aKey).setFloat(aValue); }
    void setDateTime(TKey aKey, TDateTime aValue) { Self().Put(aKey).setDateTime(aValue); }
    void setString(TKey aKey, std::string_view aText) { Self().Put(aKey).setString(aText); }
    void setRawString(TKey aKey, std::string_view aChars) { Self().Put(aKey).setRawString(aChars); }
    void setText(TKey aKey, std::string_view aText) { Self().Put(aKey).setText(aText); }
    void setText(TKey aKey, std::u16string_view aUnits) { Self().Put(aKey).setText(aUnits); }
    void setWideString(TKey aKey, std::string_view aText) { Self().Put(aKey).setWideString(aText); }
    void setWideString(TKey aKey, std::u16string_view aUnits) { Self().Put(aKey).setWideString(aUnits); }
    void setByteArray(TKey aKey, const TBytes& aBytes) { Self().Put(aKey).setByteArray(aBytes); }

    // A nested record or array; nullptr when missing or of another kind. With AutoCreate on, a
    // missing or null one is created (and inherits AutoCreate).
    TRtcRecord* asRecord(TKey aKey);
    const TRtcRecord* asRecord(TKey aKey) const { return Get(aKey).asRecord(); }
    TRtcArray* asArray(TKey aKey);
    const TRtcArray* asArray(TKey aKey) const { return Get(aKey).asArray(); }
    // Puts a new, empty record or array there (inheriting AutoCreate) and returns it.
    TRtcRecord& NewRecord(TKey aKey);
    TRtcArray& NewArray(TKey aKey);

private:
    TOwner& Self() { return static_cast<TOwner&>(*this); }
    const TOwner& Self() const { return static_cast<const TOwner&>(*this); }
    const TRtcValue& Get(TKey aKey) const;
};

// Named fields in insertion order. Names keep their spelling; lookup ignores the case of A to Z.
// Setting an existing field replaces its value in place.
class TRtcRecord : public TRtcValueAccess<TRtcRecord, std::string_view> {
public:
    TRtcRecord() = default;
    TRtcRecord(const TRtcRecord& aOther);
    TRtcRecord(TRtcRecord&& aOther) noexcept = default;
    TRtcRecord& operator=(const TRtcRecord& aOther);
    TRtcRecord& operator=(TRtcRecord&& aOther) noexcept = default;

    bool AutoCreate() const { return FAutoCreate; }
    void setAutoCreate(bool aAutoCreate) { FAutoCreate = aAutoCreate; }

    size_t FieldCount() const { return FFields.size(); }
    const std::string& FieldName(size_t aIndex) const { return FFields.at(aIndex).Name; }
    const TRtcValue& FieldValue(size_t aIndex) const { return FFields.at(aIndex).Value; }
    TRtcValue& FieldValue(size_t aIndex) { return FFields.at(aIndex).Value; }

    const TRtcValue* Find(std::string_view aName) const;
    TRtcValue* Find(std::string_view aName);
    TRtcValue& Put(std::string_view aName);

    void Clear();
    bool operator==(const TRtcRecord& aOther) const;

    std::string toCode() const;
    TBytes toCodeEx() const;
    void AppendCode(std::string& aOut) const;
    size_t CodeSizeHint() const;

    // A new record from a code text that must hold one record and nothing after it.
    static TRtcRecord FromCode(std::string_view aCode);
    // Reads a code text into this record, which must be empty; on failure it stays empty.
    void LoadCode(std::string_view aCode);

private:
    struct TField {
        std::string Name;
        TRtcValue Value;
    };

    // Hash of the lower-cased name to the field's index; kept only for records with many fields.
    using TIndex = std::unordered_multimap<size_t, uint32_t>;

    size_t IndexOf(std::string_view aName) const;
    void IndexField(size_t aIndex);

    std::vector<TField> FFields;
    std::unique_ptr<TIndex> FIndex;
    bool FAutoCreate = false;
};

// Values indexed from 0; may hold nulls. Setting past the end grows the array with nulls.
class TRtcArray : public TRtcValueAccess<TRtcArray, size_t> {
public:
    bool AutoCreate() const { return FAutoCreate; }
    void setAutoCreate(bool aAutoCreate) { FAutoCreate = aAutoCreate; }

    size_t Count() const { return FValues.size(); }
    const TRtcValue* Find(size_t aIndex) const {
        return aIndex < FValues.size() ? &FValues[aIndex] : nullptr;
    }
    TRtcValue* Find(size_t aIndex) { return aIndex < FValues.size() ? &FValues[aIndex] : nullptr; }
    TRtcValue& Put(size_t aIndex);
    // Appends a null and returns it.
    TRtcValue& Add() { return FValues.emplace_back(); }

    void Clear() { FValues.clear(); }
    bool operator==(const TRtcArray& aOther) const { return FValues == aOther.FValues; }

    std::string toCode() const;
    TBytes toCodeEx() const;
    void AppendCode(std::string& aOut) const;
    size_t CodeSizeHint() const;

    static TRtcArray FromCode(std::string_view aCode);
    void LoadCode(std::string_view aCode);

private:
    friend class TRtcCodeReader;
    std::vector<TRtcValue> FValues;
    bool FAutoCreate = false;
};

template <class TOwner, class TKey>
const TRtcValue& TRtcValueAccess<TOwner, TKey>::Get(TKey aKey) const {
    static const TRtcValue kEmpty;
    const TRtcValue* value = Self().Find(aKey);
    return value ? *value : kEmpty;
}

template <class TOwner, class TKey>
TRtcRecord& TRtcValueAccess<TOwner, TKey>::NewRecord(TKey aKey) {
    TRtcRecord& record = Self().Put(aKey).NewRecord();
    record.setAutoCreate(Self().AutoCreate());
    return record;
}

template <class TOwner, class TKey>
TRtcArray& TRtcValueAccess<TOwner, TKey>::NewArray(TKey aKey) {
    TRtcArray& array = Self().Put(aKey).NewArray();
    array.setAutoCreate(Self().AutoCreate());
    return array;
}

template <class TOwner, class TKey>
TRtcRecord* TRtcValueAccess<TOwner, TKey>::asRecord(TKey aKey) {
    TRtcValue* value = Self().Find(aKey);
    if (value && !value->isNull())
        return value->asRecord();
    return Self().AutoCreate() ? &NewRecord(aKey) : nullptr;
}

template <class TOwner, class TKey>
TRtcArray* TRtcValueAccess<TOwner, TKey>::asArray(TKey aKey) {
    TRtcValue* value = Self().Find(aKey);
    if (value && !value->isNull())
        return value->asArray();
    return Self().AutoCreate() ? &NewArray(aKey) : nullptr;
}
