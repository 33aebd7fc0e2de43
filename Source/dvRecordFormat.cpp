/*
 * Writes and reads the text forms of integers, booleans, floats and date-times used inside the
 * code form, and converts between day numbers and calendar dates. Each parser returns false on any
 * text it does not accept, and what each writer produces is accepted by its parser: RtcFloatText
 * by RtcParseFloat, RtcDateTimeText by RtcParseDateTime. A date-time counts days from 30 December
 * 1899, with the time of day as the fraction. RtcDaysOfDate and RtcDateOfDays are the two
 * directions of the calendar mapping that both date functions use. The small helpers move one
 * shared position forward through the text.
 */
#include "dvRecordFormat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Milliseconds per day: date-times are written and read at whole-millisecond precision.
constexpr int64_t kMSecsPerDay = 86400000;
constexpr int64_t kFirstDay = -693593; // 1 January 0001
constexpr int64_t kLastDay = 2958465;  // 31 December 9999
// Significant digits of RtcFloatText; to_chars in scientific form with precision 14 gives one
// digit before the point and 14 after it.
constexpr int kFloatDigits = 15;

bool IsDigit(char aChar) {
    return aChar >= '0' && aChar <= '9';
}

// to_chars needs no terminator, and 24 chars hold the 20 characters of the most negative 64-bit
// number.
void AppendNumber(std::string& aOut, int64_t aValue) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, aValue);
    aOut.append(buffer, result.ptr);
}

bool IsLeapYear(int64_t aYear) {
    return aYear % 4 == 0 && (aYear % 100 != 0 || aYear % 400 == 0);
}

// aMonth must be 1 to 12; RtcParseDateTime checks the month before it asks.
unsigned DaysInMonth(int64_t aYear, unsigned aMonth) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return aMonth == 2 && IsLeapYear(aYear) ? 29 : kDays[aMonth - 1];
}

// Reads up to aMaxDigits decimal digits (at least one) at aPos.
bool ReadDigits(std::string_view aText, size_t& aPos, int aMaxDigits, int64_t& aValue) {
    // Stops at the first non-digit or after aMaxDigits digits, so "20240" read with 4 gives 2024
    // and leaves aPos at the last 0. Returns false only when no digit was read, and then aPos has
    // not moved.
    const size_t start = aPos;
    aValue = 0;
    while (aPos < aText.size() && IsDigit(aText[aPos]) && aPos - start < static_cast<size_t>(aMaxDigits))
        aValue = aValue * 10 + (aText[aPos++] - '0');
    return aPos > start;
}

bool ReadChar(std::string_view aText, size_t& aPos, char aChar) {
    if (aPos >= aText.size() || aText[aPos] != aChar)
        return false;
    ++aPos;
    return true;
}

// "h:n[:s[.z]]" and an ignored "+..." or "-..." zone suffix; gives the milliseconds of the day.
bool ParseTime(std::string_view aText, size_t aPos, int64_t aHour, int64_t& aMSecs) {
    // aPos is taken by value and must point at the ':' after the hour, which the caller has
    // already read. Milliseconds are a plain count of up to three digits, matching the writer,
    // which prints them without leading zeros: "0:0:0.5" is 5 ms.
    int64_t minute = 0, second = 0, msec = 0;
    if (!ReadChar(aText, aPos, ':') || !ReadDigits(aText, aPos, 2, minute))
        return false;
    if (ReadChar(aText, aPos, ':')) {
        if (!ReadDigits(aText, aPos, 2, second))
            return false;
        if (ReadChar(aText, aPos, '.') && !ReadDigits(aText, aPos, 3, msec))
            return false;
    }
    // Whatever is left must start a zone suffix. The suffix itself is not read, so "10:30+02:00"
    // gives 10:30 and the offset is dropped.
    if (aPos < aText.size() && aText[aPos] != '+' && aText[aPos] != '-')
        return false;
    // The hour is checked here because both callers read it themselves; a minute or second above
    // 59 fails rather than carrying into the next unit.
    if (aHour > 23 || minute > 59 || second > 59)
        return false;
    // "1:02:03.4" gives ((1*60+2)*60+3)*1000+4 = 3723004.
    aMSecs = ((aHour * 60 + minute) * 60 + second) * 1000 + msec;
    return true;
}

// Removes a leading "+"; false when no number can follow.
bool StripPlus(std::string_view& aText) {
    // from_chars accepts only a leading '-', so a '+' is removed first. A second sign after it
    // ("+-5", "++5") or a bare "+" is rejected instead of reaching from_chars.
    if (!aText.empty() && aText[0] == '+') {
        aText.remove_prefix(1);
        if (!aText.empty() && aText[0] == '-')
            return false;
    }
    return !aText.empty() && aText[0] != '+';
}

// The power of ten of the first significant digit of a decimal number text.
int64_t DecimalExponent(std::string_view aText) {
    // aText must be non-empty and is a text that from_chars has already matched whole. Zeros
    // before the first significant whole digit are skipped. When the whole part has no significant
    // digit, the zeros right after the point set the power instead: "123.4e2" gives 2 + 2 = 4, and
    // "0.00012" gives -3 - 1 = -4.
    size_t pos = aText[0] == '-' ? 1 : 0;
    int64_t wholeDigits = 0, zerosAfterPoint = 0;
    bool significant = false;
    for (; pos < aText.size() && IsDigit(aText[pos]); ++pos)
        if (significant || aText[pos] != '0') {
            significant = true;
            ++wholeDigits;
        }
    if (pos < aText.size() && aText[pos] == '.')
        for (++pos; pos < aText.size() && IsDigit(aText[pos]); ++pos) {
            if (aText[pos] != '0')
                significant = true;
            else if (!significant)
                ++zerosAfterPoint;
        }
    int64_t exponent = 0;
    if (pos < aText.size() && (aText[pos] == 'e' || aText[pos] == 'E')) {
        const std::string_view digits = aText.substr(pos + 1);
        // An exponent too long for 64 bits still keeps its sign, as a power far beyond any
        // double's range.
        if (!RtcParseInteger(digits, exponent))
            exponent = !digits.empty() && digits[0] == '-' ? INT32_MIN : INT32_MAX;
    }
    return (wholeDigits > 0 ? wholeDigits - 1 : -zerosAfterPoint - 1) + exponent;
}

} // namespace

// The whole text must be a number. Trailing text or a value outside 64 bits gives false, never a
// partial or saturated result.
bool RtcParseInteger(std::string_view aText, int64_t& aValue) {
    if (!StripPlus(aText))
        return false;
    const auto result = std::from_chars(aText.data(), aText.data() + aText.size(), aValue);
    return result.ec == std::errc() && result.ptr == aText.data() + aText.size();
}

bool RtcParseBoolean(std::string_view aText) {
    static constexpr std::string_view kFalse[] = {"", "0", "F", "N", "FALSE", "NO"};
    // No false word is longer than five characters, so a longer text is true without upper-casing;
    // this also keeps the copy inside the five-byte buffer.
    if (aText.size() > 5)
        return true;
    char upper[5];
    for (size_t i = 0; i < aText.size(); ++i)
        upper[i] = aText[i] >= 'a' && aText[i] <= 'z' ? static_cast<char>(aText[i] - 32) : aText[i];
    const std::string_view text(upper, aText.size());
    return std::find(std::begin(kFalse), std::end(kFalse), text) == std::end(kFalse);
}

std::string RtcFloatText(double aValue) {
    // NaN and the infinities get fixed words before to_chars. RtcParseFloat reads them back
    // because from_chars accepts these words in any case.
    if (std::isnan(aValue))
        return "NAN";
    if (std::isinf(aValue))
        return aValue < 0 ? "-INF" : "INF";
    // Zero, negative zero included, is written as plain "0".
    if (aValue == 0)
        return "0";
    // d.dddddddddddddde[+-]x, correctly rounded to 15 significant digits
    char buffer[40];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, aValue, std::chars_format::scientific,
                                      kFloatDigits - 1);
    const std::string_view scientific(buffer, result.ptr - buffer);
    const bool negative = scientific[0] == '-';
    const size_t mantissaStart = negative ? 1 : 0;
    const size_t ePos = scientific.find('e');
    std::string digits;
    // Collects the 15 mantissa digits without sign or point, then drops trailing zeros: 1234.5
    // gives "1.23450000000000e+03", the digits "12345" and the exponent 3.
    for (size_t i = mantissaStart; i < ePos; ++i)
        if (scientific[i] != '.')
            digits += scientific[i];
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    int64_t exponent = 0;
    // The exponent text carries a '+' for positive powers, which RtcParseInteger accepts.
    RtcParseInteger(scientific.substr(ePos + 1), exponent);

    std::string out = negative ? "-" : "";
    // A power of 15 or more, or below -5, takes the exponent form; every other power is written
    // out in full.
    if (exponent >= kFloatDigits || exponent < -5) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'E';
        AppendNumber(out, exponent);
    } else if (exponent >= 0) {
        // With exponent 3, four digits go before the point, so "12345" becomes "1234.5"; "1" with
        // exponent 2 is padded to "100".
        const size_t whole = static_cast<size_t>(exponent) + 1;
        if (digits.size() <= whole) {
            out += digits;
            out.append(whole - digits.size(), '0');
        } else {
            out.append(digits, 0, whole);
            out += '.';
            out.append(digits, whole);
        }
    } else {
        // A negative power puts -exponent-1 zeros after "0.": 0.00125 has exponent -3 and gives
        // "0.00125".
        out += "0.";
        out.append(static_cast<size_t>(-exponent - 1), '0');
        out += digits;
    }
    return out;
}

bool RtcParseFloat(std::string_view aText, double& aValue) {
    if (!StripPlus(aText))
        return false;
    const auto result = std::from_chars(aText.data(), aText.data() + aText.size(), aValue);
    // The whole text must match. from_chars reports out-of-range only after a match, so a range
    // error after this check still means a well-formed number.
    if (result.ptr != aText.data() + aText.size())
        return false;
    if (result.ec == std::errc::result_out_of_range) {
        // Too large reads as the largest double (15 digits of it round above it), too small as 0.
        const bool negative = aText[0] == '-';
        // The sign of the decimal power tells overflow from underflow: "1e400" becomes the largest
        // double, and "-1e-400" becomes negative zero.
        const double limit = DecimalExponent(aText) > 0 ? std::numeric_limits<double>::max() : 0.0;
        aValue = negative ? -limit : limit;
        return true;
    }
    return result.ec == std::errc();
}

int64_t RtcDaysOfDate(int64_t aYear, unsigned aMonth, unsigned aDay) {
    // Days from civil date (proleptic Gregorian), shifted from 1970-01-01 to 1899-12-30.
    const int64_t year = aYear - (aMonth <= 2);
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (aMonth > 2 ? aMonth - 3 : aMonth + 9) + 2) / 5 + aDay - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 30 December 1899 gives era 4, year of era 299, day of year 304 and day of era 109511, and
    // 584388 + 109511 - 719468 + 25569 = 0; 1 January 1970 gives 25569.
    return era * 146097 + dayOfEra - 719468 + 25569;
}

void RtcDateOfDays(int64_t aDays, int64_t& aYear, unsigned& aMonth, unsigned& aDay) {
    // The inverse of RtcDaysOfDate. Day 0 gives era 4, day of era 109511, year of era 299, day of
    // year 304 and month index 9, which is December 30, 1899.
    const int64_t days = aDays - 25569 + 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    // The three divisions take out the leap days the era has counted so far before dividing by
    // 365.
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    aDay = static_cast<unsigned>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    aMonth = static_cast<unsigned>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    aYear = yearOfEra + era * 400 + (aMonth <= 2);
}

std::string RtcDateTimeText(TDateTime aValue) {
    // NaN and the infinities write as the empty text, which reads back as 0.
    if (!std::isfinite(aValue))
        return {};
    // Whole milliseconds; the time of day counts away from day 0 on both sides of it.
    const double lowest = static_cast<double>(kFirstDay * kMSecsPerDay - (kMSecsPerDay - 1));
    const double highest = static_cast<double>(kLastDay * kMSecsPerDay + (kMSecsPerDay - 1));
    // Clamping before llround keeps the product inside 64 bits and the year inside four digits.
    // 1.25 gives 108000000 ms, which is day 1 and 6 hours: "1899-12-31 6:0:0.0".
    const int64_t msecs = std::llround(std::clamp(aValue * kMSecsPerDay, lowest, highest));
    const int64_t days = msecs / kMSecsPerDay;
    // Division truncates toward zero and the remainder is taken as a magnitude. So -1.25 gives day
    // -1 and 6 hours, "1899-12-29 6:0:0.0", which RtcParseDateTime turns back into -1 - 0.25.
    const int64_t time = std::abs(msecs % kMSecsPerDay);
    std::string out;
    // Day 0 has no date part and a whole day has no time part, so 0 writes as the empty text.
    if (days != 0) {
        int64_t year;
        unsigned month, day;
        RtcDateOfDays(days, year, month, day);
        AppendNumber(out, year);
        out += '-';
        AppendNumber(out, month);
        out += '-';
        AppendNumber(out, day);
        if (time != 0)
            out += ' ';
    }
    if (time != 0) {
        AppendNumber(out, time / 3600000);
        out += ':';
        AppendNumber(out, time / 60000 % 60);
        out += ':';
        AppendNumber(out, time / 1000 % 60);
        out += '.';
        AppendNumber(out, time % 1000);
    }
    return out;
}

bool RtcParseDateTime(std::string_view aText, TDateTime& aValue) {
    // The empty text is the written form of 0.
    aValue = 0;
    if (aText.empty())
        return true;
    size_t pos = 0;
    int64_t first = 0;
    // At most four digits are read here, so a year above 9999 fails at the separator test. A text
    // of digits alone fails because no separator follows.
    if (!ReadDigits(aText, pos, 4, first) || pos >= aText.size())
        return false;
    int64_t msecs = 0;
    // A ':' right after the first number means a time of day alone, on day 0, and that number is
    // its hour.
    if (aText[pos] == ':') {
        if (!ParseTime(aText, pos, first, msecs))
            return false;
        aValue = static_cast<double>(msecs) / kMSecsPerDay;
        return true;
    }
    const char separator = aText[pos];
    if (separator != '-' && separator != '/')
        return false;
    int64_t month = 0, day = 0;
    ++pos;
    // The same separator must appear both times, so "2024-1/5" fails.
    if (!ReadDigits(aText, pos, 2, month) || !ReadChar(aText, pos, separator) ||
        !ReadDigits(aText, pos, 2, day))
        return false;
    // Year 0 and impossible days fail: "2023-2-29" is rejected because February 2023 has 28 days.
    if (first < 1 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(first, static_cast<unsigned>(month)))
        return false;
    const int64_t days = RtcDaysOfDate(first, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // A date with nothing after it is the start of that day.
    if (pos < aText.size()) {
        if (aText[pos] != ' ' && aText[pos] != 'T')
            return false;
        int64_t hour = 0;
        ++pos;
        if (!ReadDigits(aText, pos, 2, hour) || !ParseTime(aText, pos, hour, msecs))
            return false;
    }
    const double time = static_cast<double>(msecs) / kMSecsPerDay;
    aValue = static_cast<double>(days) + (days < 0 ? -time : time);
    return true;
}
