#pragma once
// Facts about the running process that every platform reads from the real system.

#include <string>
#include <vector>

// The full path of the running program's file; empty when the system does not tell.
std::string dvProgramFilePath();
// The folder the process runs in, without a trailing separator.
std::string dvCurrentDirectory();
// The program as started, then each argument.
std::vector<std::string> dvProcessArguments();

// The separators of the user's number format.
struct TdvNumberFormat {
    std::string ThousandSeparator = ",";
    std::string DecimalSeparator = ".";
};

// The number format of the user's locale as the environment names it (LC_ALL, LC_NUMERIC, LANG);
// the "C" locale's when the environment names none or one that is not installed.
TdvNumberFormat dvUserNumberFormat();
// The number format of a named locale; false when that locale is not installed.
bool dvNumberFormatOfLocale(const std::string& aLocaleName, TdvNumberFormat& aFormat);
