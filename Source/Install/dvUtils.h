#pragma once
// Installation helpers: folder locations, paths, folder creation and deletion, copying with retries,
// service and version names, size and number texts, text normalisers, validators and role checks.
//
// Paths use the platform's separator (PathDelimiter: "/" on Linux); a folder text always ends with
// it. Folder locations come from dvPlatform(). No function raises to its caller: failures give false
// or an empty text. Every function may be called from any thread.

#include "Platform/dvPlatformFolders.h"
#include "Platform/dvProcessFacts.h"
#include "dvTypes.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

// ---- Folder locations (each ends with the separator, or is empty when the system has none)

std::string PathDelimiter();
std::string GetSpecialFolder(TdvSpecialFolder aFolder);
std::string GetCommonDesktopFolder();
std::string GetUserDesktopFolder();
std::string GetProgramFilesFolder();
std::string GetWindowsFolder();
std::string GetSystemFolder();
// The system's temporary folder; when it has none, the current folder + "Temp".
std::string GetTempFolder();
// Temp folder + aName; an empty name means the program's name, then "TempApp65000". Not created.
std::string GetTempSubFolder(const std::string& aName);
// The all-users application-data folder + "Dravelo"; see the definition for the fall-backs.
std::string GetDataRoot();
// Data root + the program's name; created with its parents when missing.
std::string GetAppFolder();
// Application folder + "UISettings.ini".
std::string GetUISettingsFile();

// ---- Paths, folders and files

// Trimmed; the separator appended unless the result is empty or already ends with one.
std::string IncludeTrailingBackslash(const std::string& aPath);
bool DirectoryExists(const std::string& aPath);
// Creates every missing level from the left, going on past a level that cannot be created; true when
// the whole path exists as a folder at the end. False for an empty path.
bool ForceDirectories(const std::string& aPath);
// Removes the folder with everything in it; symbolic links inside are removed, never followed.
// True when the folder no longer exists; false for an empty path.
bool DeleteFolder(const std::string& aPath);
// A folder as DeleteFolder; a file only when it can be opened for reading, making it writable when
// the first delete fails. True when it was deleted.
bool DeleteFileOrFolder(const std::string& aPath);

// ---- Copying with retries

enum class TdvCopyFailure {
    cfSourceOpen,        // the source could not be opened for reading
    cfDestinationCreate, // the destination could not be created
    cfIncomplete,        // a read or write failed: the sizes differ
};
// A short Turkish text for the installation log.
std::string CopyFailureText(TdvCopyFailure aFailure);

struct TdvCopyOptions {
    // The pause between attempts; the default sleeps on dvClock().
    std::function<void(std::chrono::milliseconds aPause)> Sleep;
    // Called after every failed attempt (1-based, out of aAttempts at most), before the pause.
    // aDetail is the system's error text where there is one.
    std::function<void(int aAttempt, int aAttempts, TdvCopyFailure aFailure, const std::string& aDetail)>
        OnAttemptFailed;
};

// Copies aSource over aDestination in up to aRetries + 1 attempts, 1000 ms apart. An existing
// destination is first renamed to name_N.tmp beside it (N random, 0 to 999); the backup stays on
// success and is put back when every attempt fails. True at once when both name the same existing
// file. The copy takes the source's permission bits, so programs stay runnable.
bool CopyFileWithRetries(const std::string& aSource, const std::string& aDestination, int aRetries,
                         const TdvCopyOptions& aOptions = {});

// ---- Service and version names

// The text after the first "-" (else the first "_") of the file name without folder and extension;
// an empty aFileName means the program's own file.
std::string ServiceSuffixOfFile(const std::string& aFileName);
// "DraveloServer", or "DraveloServer_" + the suffix: DraveloSrv-ABC123.exe gives DraveloServer_ABC123.
std::string ServiceNameOfFile(const std::string& aFileName);
// The service this process runs as: never one.
std::string GetServiceName();

// major.(minor*100 + release*10 + build) without trailing zeros after the first decimal: 1.2.3.4
// gives 1.234, 1.2.0.0 gives 1.2, 1.0.0.0 gives 1.0; "0.0.0.0" without version information.
std::string FileVersionShort(const std::string& aFileName);
// major.minor.release.build; "1.0.0.0" without version information.
std::string FileVersionFull(const std::string& aFileName);

// ---- Numbers and sizes

// The decimal text of aValue, left-filled with "0" to aWidth characters (after a minus sign).
std::string ZeroPad(int aWidth, int64_t aValue);
// "Bayt", "KB", "MB", "GB", "TB": the largest unit up to aMaxUnit (an index into that list) that
// keeps the number at least 1; bytes as whole numbers, the others with two decimals, thousands
// separated. The second form takes the separators from the user's locale.
std::string FormatByteSize(int aMaxUnit, int64_t aSize, const TdvNumberFormat& aFormat);
std::string FormatByteSize(int aMaxUnit, int64_t aSize);
// Three decimal digits per byte: {65, 66} gives "065066".
std::string BytesToDigits(const TBytes& aBytes);
// The reverse; stops at the first group that is not a number, leaving a zero byte for it.
TBytes DigitsToBytes(const std::string& aText);
// The standard CRC-32 of the text in the ANSI code page.
uint32_t Crc32OfText(const std::string& aText);
// The standard CRC-32 of the stream from its current position to its end, read in 1 MiB chunks.
uint32_t Crc32OfStream(std::istream& aStream);

// ---- Texts

// Replaces every occurrence of aOld, compared without regard to ASCII case, by aNew.
std::string ReplaceTextNoCase(const std::string& aOld, const std::string& aNew, const std::string& aText);
// Trimmed, upper-case ASCII letters, digits, "-" and "."; Turkish letters become their ASCII base
// letter; everything else is dropped.
std::string NormalizeCode(const std::string& aText);
// Trimmed, without " ", "(" and ")"; a lone "+" becomes empty.
std::string NormalizePhone(const std::string& aText);
bool IsValidEMail(const std::string& aText);
bool IsValidURL(const std::string& aText);
// Longer than aMinLength, of "-", ".", "_", "@", ASCII letters and digits, without "..", "--" or
// "__", and the first ".", "-" or "_" not last. An empty text is valid when aAllowEmpty.
bool IsValidIdentifier(const std::string& aText, int aMinLength, bool aAllowEmpty);
// At least aMinLength characters; an empty text is valid when aAllowEmpty.
bool HasMinLength(const std::string& aText, int aMinLength, bool aAllowEmpty);

// ---- Role checks on the process's command line

struct TdvCommandLine {
    // The program, then each argument.
    std::vector<std::string> Args;

    // The whole line as the system shows it: the parts joined by blanks, those with blanks quoted.
    std::string Text() const;
    // An argument "-aName" or "/aName", compared without regard to ASCII case.
    bool HasSwitch(std::string_view aName) const;
};

// The running process's command line.
TdvCommandLine dvProcessCommandLine();

// True with the switch INSTALL or UNINSTALL. Worked out once from the process's command line.
bool IsServiceMode();
bool IsServiceModeOf(const TdvCommandLine& aCommandLine);
// The upper-cased line contains " -K SERVICE" or " -UI".
bool HasServiceOrUISwitch(const TdvCommandLine& aCommandLine = dvProcessCommandLine());
// The upper-cased line contains "-RDP".
bool HasRDPSwitch(const TdvCommandLine& aCommandLine = dvProcessCommandLine());
// The program's file with the extension ".rha" exists and can be read.
bool HasMarkerFile();
