#pragma once
// Small text helpers of the device unit, as the system's own string functions behave.

#include <string>

// Without the characters up to the blank (control characters included) at both ends.
std::string kzTrim(const std::string& aText);
// ASCII letters only; other bytes stay as they are.
std::string kzUpperAscii(std::string aText);
std::string kzLowerAscii(std::string aText);
// Every occurrence, case-sensitive.
std::string kzReplaceAll(std::string aText, const std::string& aOld, const std::string& aNew);
