/*
 * Gathers general helpers: folder locations built from the platform's folder queries, file and
 * folder operations on std::filesystem, a file copy with retries, number and size formatting,
 * CRC-32 through zlib, text normalising and PCRE2 validation, and command-line role checks. File
 * system calls take std::error_code, so failures show only in return values. Path helpers trim
 * blanks first and treat both the platform separator and '/' as separators, and folder getters
 * return either a trailing separator or an empty text. CopyFileWithRetries runs CopyOnce once per
 * attempt and passes the same optional backup path to each one, so the original destination is
 * moved aside at most once and can be put back at the end.
 */
#include "dvUtils.h"

#include "Platform/dvPlatform.h"
#include "Platform/dvPlatformFileVersion.h"
#include "Platform/dvPlatformPath.h"
#include "Runtime/dvClock.h"
#include "dvTextCodec.h"

// pcre2.h needs the code-unit width set before it is included; 8 selects the byte functions, which
// take the UTF-8 std::string as it is.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <istream>
#include <optional>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// ---- Small text helpers

bool IsBlank(char aChar) {
    // The cast to unsigned char keeps UTF-8 lead and continuation bytes (0x80 and above) from
    // counting as blanks.
    return static_cast<unsigned char>(aChar) <= ' ';
}

// Drops blanks and control characters at both ends.
std::string TrimText(const std::string& aText) {
    size_t first = 0;
    size_t last = aText.size();
    while (first < last && IsBlank(aText[first]))
        ++first;
    while (last > first && IsBlank(aText[last - 1]))
        --last;
    return aText.substr(first, last - first);
}

char UpperAscii(char aChar) {
    // Only ASCII letters change and the byte count stays the same, so positions in the upper-cased
    // copy line up with the original.
    return aChar >= 'a' && aChar <= 'z' ? static_cast<char>(aChar - 'a' + 'A') : aChar;
}

std::string UpperAscii(std::string aText) {
    std::transform(aText.begin(), aText.end(), aText.begin(), [](char c) { return UpperAscii(c); });
    return aText;
}

bool SameTextAscii(std::string_view aLeft, std::string_view aRight) {
    return aLeft.size() == aRight.size() &&
           std::equal(aLeft.begin(), aLeft.end(), aRight.begin(),
                      [](char a, char b) { return UpperAscii(a) == UpperAscii(b); });
}

bool IsSeparator(char aChar) {
    return aChar == dvPathSeparator() || aChar == '/';
}

// The text after the last separator.
std::string ExtractFileName(const std::string& aPath) {
    size_t start = aPath.size();
    // Scans back from the end to the nearest separator; "C:/a/b.txt" gives "b.txt", and a path
    // ending in a separator gives an empty name.
    while (start > 0 && !IsSeparator(aPath[start - 1]))
        --start;
    return aPath.substr(start);
}

// The text up to and including the last separator.
std::string ExtractFilePath(const std::string& aPath) {
    return aPath.substr(0, aPath.size() - ExtractFileName(aPath).size());
}

// The extension starts at the last "." of the file name; a name without one gets aExtension added.
std::string ChangeFileExt(const std::string& aPath, const std::string& aExtension) {
    const std::string name = ExtractFileName(aPath);
    const size_t dot = name.rfind('.');
    const std::string base =
        aPath.substr(0, aPath.size() - name.size()) + (dot == std::string::npos ? name : name.substr(0, dot));
    return base + aExtension;
}

std::string ProgramFilePath() {
    return dvPlatform().Folders().ProgramFilePath();
}

std::string ProgramNameWithoutExt() {
    return ChangeFileExt(ExtractFileName(ProgramFilePath()), "");
}

// ---- File system helpers

bool IsFolder(const fs::path& aPath) {
    std::error_code error;
    return fs::is_directory(aPath, error);
}

bool IsSymlink(const fs::path& aPath) {
    std::error_code error;
    return fs::is_symlink(aPath, error);
}

bool CanOpenForReading(const fs::path& aPath) {
    std::filebuf file;
    return file.open(aPath, std::ios::in | std::ios::binary) != nullptr;
}

bool RemoveEntry(const fs::path& aPath) {
    std::error_code error;
    return fs::remove(aPath, error) && !error;
}

// A file that cannot be read is left alone. One that refuses the first delete is made writable and
// deleted again.
bool DeleteOneFile(const fs::path& aPath) {
    // A link is removed as an entry of its own, so its target is never touched.
    if (IsSymlink(aPath))
        return RemoveEntry(aPath);
    if (!CanOpenForReading(aPath))
        return false;
    if (RemoveEntry(aPath))
        return true;
    std::error_code error;
    // Adds owner write permission, for a file whose read-only mode made the first remove fail.
    fs::permissions(aPath, fs::perms::owner_write, fs::perm_options::add, error);
    return RemoveEntry(aPath);
}

void EmptyAndRemoveFolder(const fs::path& aFolder) {
    std::error_code error;
    std::vector<fs::path> entries;
    // Entries are gathered before any is deleted, so removals do not disturb the iteration; an
    // error stops the listing early.
    for (fs::directory_iterator it(aFolder, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path());
    for (const fs::path& entry : entries) {
        // A link to a folder is deleted as a link and not descended into, so nothing outside the
        // tree is emptied.
        if (!IsSymlink(entry) && IsFolder(entry))
            EmptyAndRemoveFolder(entry);
        else
            DeleteOneFile(entry);
    }
    // Fails without notice when an entry could not be deleted, because fs::remove only removes an
    // empty folder.
    fs::remove(aFolder, error);
}

// ---- Copy helpers

fs::path ResolvedPath(const std::string& aPath) {
    std::error_code error;
    fs::path path = fs::absolute(dvToPath(aPath), error);
    // weakly_canonical resolves links and "..", even when the tail of the path does not exist; on
    // an error the path is only tidied lexically.
    fs::path resolved = fs::weakly_canonical(path, error);
    return error ? path.lexically_normal() : resolved;
}

// Compared without regard to ASCII case as on Windows; on a file system that tells case apart, two
// names differing only in case must also name the same file.
bool IsSameExistingFile(const std::string& aSource, const std::string& aDestination) {
    const fs::path source = ResolvedPath(aSource);
    const fs::path destination = ResolvedPath(aDestination);
    const std::string sourceText = dvPathText(source);
    const std::string destinationText = dvPathText(destination);
    // Texts that differ in more than ASCII case can never name the same file, so the file system
    // is consulted only for texts that pass this check.
    if (!SameTextAscii(sourceText, destinationText))
        return false;
    std::error_code error;
    if (!fs::exists(source, error))
        return false;
    // Equal texts are one file; texts that differ only in case are one file only when
    // fs::equivalent finds the same file behind both.
    return sourceText == destinationText || fs::equivalent(source, destination, error);
}

int RandomBelow(int aLimit) {
    // One generator per thread, so threads never share its state. aLimit must be at least 1.
    thread_local std::mt19937 generator{std::random_device{}()};
    return std::uniform_int_distribution<int>(0, aLimit - 1)(generator);
}

// name_N.tmp beside the file, N from 0 to 999, starting at a random N and taking the first free one
// so that an older backup is never overwritten. Empty when all are taken.
std::optional<fs::path> FreeBackupName(const fs::path& aFile) {
    const std::string stem = ChangeFileExt(dvPathText(aFile.filename()), "");
    const int start = RandomBelow(1000);
    for (int step = 0; step < 1000; ++step) {
        // With start 998 the candidates are name_998.tmp, name_999.tmp, name_0.tmp and so on,
        // wrapping through all 1000.
        const fs::path candidate =
            aFile.parent_path() / dvToPath(stem + "_" + std::to_string((start + step) % 1000) + ".tmp");
        std::error_code error;
        // symlink_status counts a dangling link as taken, so an existing link is never replaced.
        if (!fs::exists(fs::symlink_status(candidate, error)))
            return candidate;
    }
    return std::nullopt;
}

struct TCopyAttempt {
    bool Succeeded = false;
    bool CreatedDestination = false;
    // cfIncomplete is the default, so write and read failures after the destination opened are
    // reported as an incomplete copy.
    TdvCopyFailure Failure = TdvCopyFailure::cfIncomplete;
    std::string Detail;
};

std::string LastSystemError() {
    // Callers set errno to 0 before the call they report, so an older error never gives the
    // message; zero gives an empty detail.
    return errno ? std::generic_category().message(errno) : std::string();
}

constexpr size_t kCopyBlockSize = 4816;

// One attempt. The original destination is set aside once, at the first attempt that gets as far;
// what a later attempt finds at the destination is a failed copy of its own and is overwritten.
TCopyAttempt CopyOnce(const fs::path& aSource, const fs::path& aDestination,
                      std::optional<fs::path>& aBackup) {
    TCopyAttempt attempt;
    std::filebuf source;
    errno = 0;
    // The source is opened before the destination is moved aside, so a missing source leaves the
    // destination where it is.
    if (!source.open(aSource, std::ios::in | std::ios::binary)) {
        attempt.Failure = TdvCopyFailure::cfSourceOpen;
        attempt.Detail = LastSystemError();
        return attempt;
    }
    std::error_code error;
    if (!aBackup && fs::exists(fs::symlink_status(aDestination, error))) {
        if (const auto backup = FreeBackupName(aDestination)) {
            // A failed rename leaves aBackup empty, so the next attempt tries again to set the
            // original aside.
            fs::rename(aDestination, *backup, error);
            if (!error)
                aBackup = backup;
        }
    }
    std::filebuf destination;
    errno = 0;
    // Truncation makes an attempt that finds the failed copy of an earlier attempt start from an
    // empty file.
    if (!destination.open(aDestination, std::ios::out | std::ios::binary | std::ios::trunc)) {
        attempt.Failure = TdvCopyFailure::cfDestinationCreate;
        attempt.Detail = LastSystemError();
        return attempt;
    }
    attempt.CreatedDestination = true;
    const fs::file_status sourceStatus = fs::status(aSource, error);
    // The copy gets the source's permission bits; a failure here is ignored.
    if (!error)
        fs::permissions(aDestination, sourceStatus.permissions(), error);

    std::array<char, kCopyBlockSize> block;
    try {
        for (;;) {
            const std::streamsize read = source.sgetn(block.data(), block.size());
            if (read <= 0)
                break;
            errno = 0;
            // A short write stops the loop; the size check below then marks the attempt failed.
            if (destination.sputn(block.data(), read) < read) {
                attempt.Detail = LastSystemError();
                break;
            }
        }
    } catch (const std::exception& e) {
        // The stream buffer raises on a read error; the sizes below then tell the attempt failed.
        attempt.Detail = e.what();
    }
    errno = 0;
    // Closing flushes the buffer, so a write error can first show here; an earlier detail is kept.
    if (!destination.close() && attempt.Detail.empty())
        attempt.Detail = LastSystemError();
    source.close();
    const auto sourceSize = fs::file_size(aSource, error);
    const bool sourceKnown = !error;
    const auto destinationSize = fs::file_size(aDestination, error);
    // Success means only that both sizes can be read and are equal; the content is not compared.
    attempt.Succeeded = sourceKnown && !error && sourceSize == destinationSize;
    return attempt;
}

void ClockSleep(std::chrono::milliseconds aPause) {
    // Sleeps on the program's clock object and not directly on the system.
    dvClock().Sleep(static_cast<uint64_t>(aPause.count()));
}

// ---- Number helpers

// Digits grouped by threes from the right.
std::string GroupThousands(const std::string& aDigits, const std::string& aSeparator) {
    std::string grouped;
    for (size_t i = 0; i < aDigits.size(); ++i) {
        // A separator goes before each digit whose count of remaining digits is a multiple of
        // three: "1234567" with "." gives "1.234.567".
        if (i > 0 && (aDigits.size() - i) % 3 == 0)
            grouped += aSeparator;
        grouped += aDigits[i];
    }
    return grouped;
}

// Turkish letters and the ASCII letter each stands for in a code.
constexpr std::pair<char16_t, char> kTurkishLetters[] = {
    {u'Ç', 'C'}, {u'ç', 'C'}, {u'Ö', 'O'}, {u'ö', 'O'}, {u'Ü', 'U'}, {u'ü', 'U'},
    {u'Ğ', 'G'}, {u'ğ', 'G'}, {u'İ', 'I'}, {u'ı', 'I'}, {u'Ş', 'S'}, {u'ş', 'S'},
};

bool IsDigit(char aChar) {
    return aChar >= '0' && aChar <= '9';
}

// ---- Regular expressions

// A compiled pattern shared by every thread; the match data is per call.
class TRegex {
public:
    explicit TRegex(const char* aPattern) {
        int errorCode = 0;
        PCRE2_SIZE errorOffset = 0;
        // UTF mode for the subject; \w stays ASCII. "$" matches only at the very end, so a trailing
        // line break does not pass.
        FCode = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(aPattern), PCRE2_ZERO_TERMINATED,
                              PCRE2_UTF | PCRE2_DOLLAR_ENDONLY, &errorCode, &errorOffset, nullptr);
        // A null context makes pcre2_match use its default limits.
        FContext = pcre2_match_context_create(nullptr);
        // Bounds the backtracking of nested repeats on long input that does not match.
        if (FContext)
            pcre2_set_match_limit(FContext, 1000000);
    }
    ~TRegex() {
        pcre2_match_context_free(FContext);
        pcre2_code_free(FCode);
    }
    TRegex(const TRegex&) = delete;
    TRegex& operator=(const TRegex&) = delete;

    // Match data is created per call, so one compiled pattern serves several threads at once; a
    // pattern that failed to compile never matches.
    bool Matches(const std::string& aText) const {
        if (!FCode)
            return false;
        pcre2_match_data* data = pcre2_match_data_create_from_pattern(FCode, nullptr);
        if (!data)
            return false;
        const int result = pcre2_match(FCode, reinterpret_cast<PCRE2_SPTR>(aText.data()), aText.size(), 0,
                                       PCRE2_NOTEMPTY, data, FContext);
        pcre2_match_data_free(data);
        return result >= 0;
    }

private:
    pcre2_code* FCode = nullptr;
    pcre2_match_context* FContext = nullptr;
};

// ---- Role checks

bool ContainsUpper(const TdvCommandLine& aCommandLine, std::string_view aNeedle) {
    // Only the command line is upper-cased, so aNeedle must already be upper case.
    return UpperAscii(aCommandLine.Text()).find(aNeedle) != std::string::npos;
}

// This program never runs as a service, so its own service is never start pending.
bool IsOwnServiceStartPending() {
    return false;
}

} // namespace

// ---- Folder locations

std::string PathDelimiter() {
    return std::string(1, dvPathSeparator());
}

std::string GetSpecialFolder(TdvSpecialFolder aFolder) {
    return IncludeTrailingBackslash(dvPlatform().Folders().SpecialFolder(aFolder));
}

std::string GetCommonDesktopFolder() {
    return GetSpecialFolder(TdvSpecialFolder::sfCommonDesktop);
}

std::string GetUserDesktopFolder() {
    return GetSpecialFolder(TdvSpecialFolder::sfUserDesktop);
}

std::string GetProgramFilesFolder() {
    return GetSpecialFolder(TdvSpecialFolder::sfProgramFiles);
}

std::string GetWindowsFolder() {
    return IncludeTrailingBackslash(dvPlatform().Folders().WindowsFolder());
}

std::string GetSystemFolder() {
    return IncludeTrailingBackslash(dvPlatform().Folders().SystemFolder());
}

std::string GetTempFolder() {
    // IncludeTrailingBackslash turns an empty answer into an empty text, so the test sees when the
    // platform has no temp path.
    const std::string temp = IncludeTrailingBackslash(dvPlatform().Folders().TempPath());
    if (!temp.empty())
        return temp;
    // Falls back to "Temp" under the current folder; the folder is not created here.
    return IncludeTrailingBackslash(dvPlatform().Folders().CurrentDirectory()) + "Temp" + PathDelimiter();
}

std::string GetTempSubFolder(const std::string& aName) {
    std::string name = aName.empty() ? ProgramNameWithoutExt() : aName;
    // An empty name would give the temp folder itself, so a fixed name takes its place.
    if (name.empty())
        name = "TempApp65000";
    return GetTempFolder() + name + PathDelimiter();
}

// The all-users application-data folder; else the system folder; else the program's own folder,
// then with "Data" instead of "Dravelo".
std::string GetDataRoot() {
    std::string suffix = "Dravelo";
    std::string base = GetSpecialFolder(TdvSpecialFolder::sfCommonAppData);
    if (base.empty())
        base = GetSystemFolder();
    if (base.empty()) {
        base = IncludeTrailingBackslash(ExtractFilePath(ProgramFilePath()));
        suffix = "Data";
    }
    // No folder at all: better no answer than the file system's root.
    if (base.empty())
        return {};
    return base + suffix + PathDelimiter();
}

std::string GetAppFolder() {
    const std::string root = GetDataRoot();
    if (root.empty())
        return {};
    // The folder comes back even when ForceDirectories could not create it.
    const std::string folder = root + ProgramNameWithoutExt() + PathDelimiter();
    if (!DirectoryExists(folder))
        ForceDirectories(folder);
    return folder;
}

std::string GetUISettingsFile() {
    const std::string folder = GetAppFolder();
    return folder.empty() ? std::string() : folder + "UISettings.ini";
}

// ---- Paths, folders and files

std::string IncludeTrailingBackslash(const std::string& aPath) {
    std::string path = TrimText(aPath);
    // An empty path stays empty and is never turned into a lone separator, which would name the
    // root.
    if (!path.empty() && !IsSeparator(path.back()))
        path += dvPathSeparator();
    return path;
}

bool DirectoryExists(const std::string& aPath) {
    const std::string path = TrimText(aPath);
    return !path.empty() && IsFolder(dvToPath(path));
}

bool ForceDirectories(const std::string& aPath) {
    const std::string path = IncludeTrailingBackslash(aPath);
    if (path.empty())
        return false;
    // Each separator ends one level, which is created when missing: "a/b/c/" tries "a", then
    // "a/b", then "a/b/c". The empty level before a leading "/" is skipped.
    for (size_t i = 0; i < path.size(); ++i) {
        if (!IsSeparator(path[i]))
            continue;
        const std::string level = path.substr(0, i);
        if (level.empty() || IsFolder(dvToPath(level)))
            continue;
        std::error_code error;
        fs::create_directory(dvToPath(level), error); // a level that fails is passed over
    }
    // The result tells only whether the whole path exists at the end, whatever happened on the
    // way.
    return DirectoryExists(path);
}

bool DeleteFolder(const std::string& aPath) {
    const std::string path = IncludeTrailingBackslash(aPath);
    // An empty path would name the current folder.
    if (path.empty())
        return false;
    const fs::path folder = dvToPath(path);
    // The path ends with a separator, so parent_path names the folder itself; a linked folder is
    // unlinked without emptying its target.
    if (IsSymlink(folder.parent_path()))
        RemoveEntry(folder.parent_path());
    else if (IsFolder(folder))
        EmptyAndRemoveFolder(folder);
    return !DirectoryExists(path);
}

bool DeleteFileOrFolder(const std::string& aPath) {
    const std::string path = TrimText(aPath);
    if (path.empty())
        return false;
    const fs::path entry = dvToPath(path);
    // A link to a folder is deleted as a file entry, so its target survives.
    if (!IsSymlink(entry) && IsFolder(entry))
        return DeleteFolder(path);
    return DeleteOneFile(entry);
}

// ---- Copying with retries

std::string CopyFailureText(TdvCopyFailure aFailure) {
    switch (aFailure) {
    case TdvCopyFailure::cfSourceOpen:
        return "Kaynak dosya açılamadı";
    case TdvCopyFailure::cfDestinationCreate:
        return "Hedef dosya oluşturulamadı";
    case TdvCopyFailure::cfIncomplete:
        return "Dosya eksik kopyalandı";
    }
    return {};
}

bool CopyFileWithRetries(const std::string& aSource, const std::string& aDestination, int aRetries,
                         const TdvCopyOptions& aOptions) {
    // A copy onto itself succeeds without touching the file; truncating the destination would
    // destroy the source.
    if (IsSameExistingFile(aSource, aDestination))
        return true;
    ForceDirectories(ExtractFilePath(TrimText(aDestination)));

    const fs::path source = dvToPath(aSource);
    const fs::path destination = dvToPath(aDestination);
    // Negative retries count as none: aRetries 2 gives three attempts, and each failed attempt,
    // the last included, waits 1000 ms.
    const int attempts = std::max(aRetries, 0) + 1;
    std::optional<fs::path> backup;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        const TCopyAttempt result = CopyOnce(source, destination, backup);
        if (result.Succeeded)
            return true;
        if (aOptions.OnAttemptFailed)
            aOptions.OnAttemptFailed(attempt, attempts, result.Failure, result.Detail);
        (aOptions.Sleep ? aOptions.Sleep : ClockSleep)(std::chrono::milliseconds(1000));
        // Only a copy of our own goes; a destination the attempt never replaced is left alone.
        if (result.CreatedDestination)
            RemoveEntry(destination);
    }
    // After the last failure the original comes back under its name. After a success the original
    // stays beside the copy under its _N.tmp name.
    if (backup) {
        std::error_code error;
        fs::remove(destination, error);
        fs::rename(*backup, destination, error);
    }
    return false;
}

// ---- Service and version names

std::string ServiceSuffixOfFile(const std::string& aFileName) {
    const std::string file = aFileName.empty() ? ProgramFilePath() : aFileName;
    const std::string name = ChangeFileExt(ExtractFileName(file), "");
    // A '-' anywhere beats any '_': "srv_a-b" gives "b", and "srv_a" gives "a". A name with
    // neither gives an empty suffix.
    size_t mark = name.find('-');
    if (mark == std::string::npos)
        mark = name.find('_');
    return mark == std::string::npos ? std::string() : name.substr(mark + 1);
}

std::string ServiceNameOfFile(const std::string& aFileName) {
    const std::string suffix = ServiceSuffixOfFile(aFileName);
    // Without a suffix the base service name is used alone; otherwise "_" and the suffix are
    // appended to it.
    return suffix.empty() ? "DraveloServer" : "DraveloServer_" + suffix;
}

std::string GetServiceName() {
    return {};
}

std::string FileVersionShort(const std::string& aFileName) {
    const auto version = dvPlatform().FileVersions().VersionOf(aFileName);
    if (!version)
        return "0.0.0.0";
    std::string text = std::to_string(version->Major) + "." +
                       std::to_string(version->Minor * 100 + version->Release * 10 + version->Build);
    while (text.size() > 1 && text.back() == '0' && text[text.size() - 2] != '.')
        text.pop_back();
    return text;
}

std::string FileVersionFull(const std::string& aFileName) {
    const auto version = dvPlatform().FileVersions().VersionOf(aFileName);
    if (!version)
        return "1.0.0.0";
    return std::to_string(version->Major) + "." + std::to_string(version->Minor) + "." +
           std::to_string(version->Release) + "." + std::to_string(version->Build);
}

// ---- Numbers and sizes

std::string ZeroPad(int aWidth, int64_t aValue) {
    const std::string sign = aValue < 0 ? "-" : "";
    // Negating in unsigned arithmetic also covers INT64_MIN, whose magnitude does not fit in
    // int64_t.
    const uint64_t magnitude = aValue < 0 ? 0 - static_cast<uint64_t>(aValue) : static_cast<uint64_t>(aValue);
    std::string digits = std::to_string(magnitude);
    // The sign counts towards the width: ZeroPad(3, -5) gives "-05" and ZeroPad(3, 7) gives "007";
    // wider numbers are never cut.
    const int width = aWidth - static_cast<int>(sign.size());
    if (static_cast<int>(digits.size()) < width)
        digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
    return sign + digits;
}

std::string FormatByteSize(int aMaxUnit, int64_t aSize, const TdvNumberFormat& aFormat) {
    static const char* const kUnits[] = {"Bayt", "KB", "MB", "GB", "TB"};
    constexpr int kLastUnit = 4;
    if (aSize == 0)
        return "0 Bayt";
    // Out-of-range units are clamped, so 9 means up to TB and -1 means bytes only.
    const int maxUnit = std::clamp(aMaxUnit, 0, kLastUnit);
    const bool negative = aSize < 0;
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(aSize) : static_cast<uint64_t>(aSize);
    int unit = 0;
    uint64_t divisor = 1;
    // Sizes below zero stay in bytes, as their quotient is never 1024 or more.
    while (!negative && unit < maxUnit && magnitude / divisor >= 1024) {
        divisor *= 1024;
        ++unit;
    }
    std::string text = negative ? "-" : "";
    if (unit == 0) {
        text += GroupThousands(std::to_string(magnitude), aFormat.ThousandSeparator);
    } else {
        // Hundredths, rounded half away from zero; exact, as the quotient is a binary fraction.
        const unsigned __int128 scaled = static_cast<unsigned __int128>(magnitude) * 100;
        // Adding half the divisor rounds: 1536 gives (153600 + 512) / 1024 = 150, shown as "1",
        // the decimal separator, "50" and "KB".
        const uint64_t hundredths = static_cast<uint64_t>((scaled + divisor / 2) / divisor);
        const uint64_t fraction = hundredths % 100;
        text += GroupThousands(std::to_string(hundredths / 100), aFormat.ThousandSeparator) +
                aFormat.DecimalSeparator + (fraction < 10 ? "0" : "") + std::to_string(fraction);
    }
    return text + " " + kUnits[unit];
}

std::string FormatByteSize(int aMaxUnit, int64_t aSize) {
    return FormatByteSize(aMaxUnit, aSize, dvUserNumberFormat());
}

std::string BytesToDigits(const TBytes& aBytes) {
    std::string digits;
    digits.reserve(aBytes.size() * 3);
    // Three digits per byte: {1, 255} gives "001255".
    for (const uint8_t byte : aBytes)
        digits += ZeroPad(3, byte);
    return digits;
}

TBytes DigitsToBytes(const std::string& aText) {
    TBytes bytes;
    // Reads groups of three from the start; a final group of two digits is still read, and a
    // single leftover digit is dropped.
    for (size_t start = 0; start + 1 < aText.size(); start += 3) {
        const std::string group = aText.substr(start, 3);
        if (!std::all_of(group.begin(), group.end(), IsDigit)) {
            // A group with anything but digits adds one 0 byte and ends the result.
            bytes.push_back(0);
            break;
        }
        // A group above 255 keeps only its low byte, e.g. "300" gives 44.
        bytes.push_back(static_cast<uint8_t>(std::stoi(group)));
    }
    return bytes;
}

uint32_t Crc32OfText(const std::string& aText) {
    // The checksum covers the ANSI bytes of the text, not its UTF-8 bytes, so texts with non-ASCII
    // letters give the value of their ANSI form.
    const std::string ansi = dvTextToAnsi(aText);
    return static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(ansi.data()),
                                       static_cast<uInt>(ansi.size())));
}

uint32_t Crc32OfStream(std::istream& aStream) {
    constexpr size_t kChunkSize = 1048576;
    std::vector<char> chunk(kChunkSize);
    uLong crc = crc32(0, nullptr, 0);
    while (aStream) {
        aStream.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        // gcount counts the short last chunk even though that read set the fail bit, so the tail
        // of the stream is included.
        const std::streamsize read = aStream.gcount();
        if (read <= 0)
            break;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(read));
    }
    return static_cast<uint32_t>(crc);
}

// ---- Texts

std::string ReplaceTextNoCase(const std::string& aOld, const std::string& aNew, const std::string& aText) {
    if (aOld.empty())
        return aText;
    const std::string oldUpper = UpperAscii(aOld);
    // Compared upper-cased, because the search below is case-blind.
    const bool newHoldsOld = UpperAscii(aNew).find(oldUpper) != std::string::npos;
    std::string text = aText;
    // Upper-casing ASCII keeps every byte where it is, so positions carry over.
    std::string upper = UpperAscii(text);
    // Searching again from the start catches occurrences a replacement joins together; when the new
    // text holds the old one that would never end, so the search then moves past each replacement.
    size_t from = 0;
    for (size_t at = upper.find(oldUpper, from); at != std::string::npos; at = upper.find(oldUpper, from)) {
        text.replace(at, aOld.size(), aNew);
        upper = UpperAscii(text);
        // Restarting at 0 lets joined text match: old "ab", new "a" and text "aabb" go to "aab"
        // and then "aa". When the new text holds the old one, e.g. "a" by "aa", the search goes on
        // after the inserted text.
        from = newHoldsOld ? at + aNew.size() : 0;
    }
    return text;
}

std::string NormalizeCode(const std::string& aText) {
    std::string code;
    // ASCII is upper-cased before the UTF-16 conversion and other letters are not, so the Turkish
    // table lists both cases.
    for (const char16_t c : dvUtf8ToUtf16(UpperAscii(TrimText(aText)))) {
        if (c == '-' || c == '.' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) {
            code += static_cast<char>(c);
            continue;
        }
        const auto letter = std::find_if(std::begin(kTurkishLetters), std::end(kTurkishLetters),
                                         [c](const auto& aLetter) { return aLetter.first == c; });
        // Any other character is dropped: " ab-ç 1" gives "AB-C1".
        if (letter != std::end(kTurkishLetters))
            code += letter->second;
    }
    return code;
}

std::string NormalizePhone(const std::string& aText) {
    std::string phone = TrimText(aText);
    // Only spaces and parentheses go: "+90 (212) 555" gives "+90212555"; dashes stay.
    std::erase_if(phone, [](char c) { return c == ' ' || c == '(' || c == ')'; });
    return phone == "+" ? std::string() : phone;
}

bool IsValidEMail(const std::string& aText) {
    // One or more name characters, "@", a domain label, a dot, and a tail ending in a letter or
    // digit; "$" takes no trailing line break.
    static const TRegex pattern(R"(^[a-zA-Z0-9_.+-]+@[a-zA-Z0-9-]+\.[a-zA-Z0-9-.]*[a-zA-Z0-9]+$)");
    return pattern.Matches(aText);
}

bool IsValidURL(const std::string& aText) {
    static const TRegex pattern(
        R"(^(?:http(s)?:\/\/)?[\w.-]+(?:\.[\w\.-]+)+[\w\-\._~:/?#[\]@!\$&'\(\)\*\+,;=.]+$)");
    return pattern.Matches(aText);
}

bool IsValidIdentifier(const std::string& aText, int aMinLength, bool aAllowEmpty) {
    if (aText.empty() && aAllowEmpty)
        return true;
    // The length must exceed aMinLength: with 3, "abc" fails and "abcd" passes. An empty text
    // fails here unless aAllowEmpty let it through above.
    if (static_cast<int64_t>(aText.size()) <= aMinLength)
        return false;
    for (const char* pair : {"..", "--", "__"})
        if (aText.find(pair) != std::string::npos)
            return false;
    for (const char mark : {'.', '-', '_'})
        if (aText.find(mark) == aText.size() - 1)
            return false;
    return std::all_of(aText.begin(), aText.end(), [](char c) {
        // The range '@' to 'Z' admits '@' as well as the capital letters.
        return c == '-' || c == '.' || IsDigit(c) || (c >= '@' && c <= 'Z') || c == '_' ||
               (c >= 'a' && c <= 'z');
    });
}

bool HasMinLength(const std::string& aText, int aMinLength, bool aAllowEmpty) {
    if (aText.empty() && aAllowEmpty)
        return true;
    // Counts UTF-16 units, so "ç" counts as one character although it is two UTF-8 bytes.
    return static_cast<int64_t>(dvUtf8ToUtf16(aText).size()) >= aMinLength;
}

// ---- Role checks

std::string TdvCommandLine::Text() const {
    std::string text;
    for (const std::string& arg : Args) {
        if (!text.empty())
            text += ' ';
        // Empty arguments and arguments with blanks are quoted, so they stay one argument in the
        // joined text; quotes inside an argument are not escaped.
        const bool quote = arg.empty() || arg.find_first_of(" \t") != std::string::npos;
        text += quote ? "\"" + arg + "\"" : arg;
    }
    return text;
}

bool TdvCommandLine::HasSwitch(std::string_view aName) const {
    // Starts at 1, as Args[0] is the program itself. "-x", "/x" and "/X" all match "x", and a lone
    // "-" or "/" never matches.
    for (size_t i = 1; i < Args.size(); ++i) {
        const std::string_view arg = Args[i];
        if (arg.size() > 1 && (arg[0] == '-' || arg[0] == '/') && SameTextAscii(arg.substr(1), aName))
            return true;
    }
    return false;
}

TdvCommandLine dvProcessCommandLine() {
    return TdvCommandLine{dvProcessArguments()};
}

// The system counts as the Windows NT family everywhere, so the switches decide.
bool IsServiceModeOf(const TdvCommandLine& aCommandLine) {
    return aCommandLine.HasSwitch("INSTALL") || aCommandLine.HasSwitch("UNINSTALL") ||
           IsOwnServiceStartPending();
}

bool IsServiceMode() {
    // Worked out from the command line once per process and cached for every later call.
    static const bool serviceMode = IsServiceModeOf(dvProcessCommandLine());
    return serviceMode;
}

bool HasServiceOrUISwitch(const TdvCommandLine& aCommandLine) {
    // The leading space is part of the search, so the switch must follow an earlier argument,
    // which the program name at Args[0] always is.
    return ContainsUpper(aCommandLine, " -K SERVICE") || ContainsUpper(aCommandLine, " -UI");
}

bool HasRDPSwitch(const TdvCommandLine& aCommandLine) {
    // Without a leading space this also matches "-RDP" inside a longer argument.
    return ContainsUpper(aCommandLine, "-RDP");
}

bool HasMarkerFile() {
    const std::string program = ProgramFilePath();
    if (program.empty())
        return false;
    // The marker sits beside the program under the program's name with its extension replaced by
    // ".rha".
    const fs::path marker = dvToPath(ChangeFileExt(program, ".rha"));
    std::error_code error;
    // The marker counts only as a regular file that can be opened for reading; a folder of that
    // name does not count.
    return fs::is_regular_file(marker, error) && CanOpenForReading(marker);
}
