#pragma once
// The text forms of booleans, numbers and date-times inside the record code form.

#include "dvTypes.h"

#include <cstdint>
#include <string>
#include <string_view>

// Optional sign and decimal digits, 64-bit; false for anything else (also for an empty text).
bool RtcParseInteger(std::string_view aText, int64_t& aValue);

// Upper-cased empty, "0", "F", "N", "FALSE" and "NO" are false; anything else is true.
bool RtcParseBoolean(std::string_view aText);

// The shortest general text with at most 15 significant digits, "." as decimal separator and
// "E" before an exponent ("1.5", "1E20", "1.25E-7"); "NAN", "INF" and "-INF" for the others.
std::string RtcFloatText(double aValue);
bool RtcParseFloat(std::string_view aText, double& aValue);

// "Y-M-D h:n:s.z", "Y-M-D" for a whole day, "h:n:s.z" for a time of day on day 0, each number
// without leading zeros; empty for 0. Values outside the years 1 to 9999 are clamped to them.
std::string RtcDateTimeText(TDateTime aValue);
// Reads the text above; also "/" in the date, "T" before the time, a missing seconds or
// milliseconds part, and a "+" or "-" zone suffix after the milliseconds, which is ignored.
bool RtcParseDateTime(std::string_view aText, TDateTime& aValue);

// Days from 30 December 1899 to a calendar date, and back.
int64_t RtcDaysOfDate(int64_t aYear, unsigned aMonth, unsigned aDay);
void RtcDateOfDays(int64_t aDays, int64_t& aYear, unsigned& aMonth, unsigned& aDay);
