#pragma once
// Conversions between program text (UTF-8) and the byte forms the system's files and packages use.

#include <string>
#include <string_view>

// UTF-8 to UTF-16 code units; a malformed sequence gives U+FFFD.
std::u16string dvUtf8ToUtf16(std::string_view aText);
// UTF-16 code units to UTF-8; a lone surrogate gives U+FFFD.
std::string dvUtf16ToUtf8(std::u16string_view aText);

// The ANSI code page (Windows-1254, Turkish): one byte per UTF-16 code unit, "?" where the code
// page has no equivalent.
std::string dvTextToAnsi(std::string_view aText);
std::string dvAnsiToText(std::string_view aBytes);
char dvCharToAnsi(char16_t aChar);

// 8-bit characters: a character 0 to 255 is itself, one above goes through the ANSI code page.
std::string dvTextToByteChars(std::string_view aText);
// Each byte is the character of the same number (0 to 255).
std::string dvByteCharsToText(std::string_view aBytes);

// The low byte of each UTF-16 code unit.
std::string dvTextLowBytes(std::string_view aText);

// UTF-8 with each UTF-16 code unit encoded on its own (one to three bytes; a surrogate half takes
// three), as the record code form carries Text values and field names.
size_t dvUnitUtf8Length(std::u16string_view aUnits);
void dvAppendUnitUtf8(std::string& aOut, std::u16string_view aUnits);
// Sequences of one to three bytes, each one code unit; decoding stops at the first malformed
// sequence and drops the rest.
std::u16string dvUnitUtf8ToUtf16(std::string_view aBytes);

// Lower case for comparing text without regard to case: ASCII, Latin-1 and Latin Extended-A
// letters ("İ" becomes "i"; "I" becomes "i" as well, so a search typed on any keyboard finds it).
std::u16string dvFoldCase(std::string_view aText);
// aPart occurs in aText, ignoring case; an empty aPart occurs everywhere.
bool dvContainsText(std::string_view aText, std::string_view aPart);
