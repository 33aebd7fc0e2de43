/*
 * Implements the store on POSIX. Each folder has a ".lock" file that flock holds shared for reads
 * and exclusive for changes; the TLock owns the descriptor, and closing it frees the lock. Values
 * are escaped on write and unescaped on read, so one can hold line breaks. Every write goes to a
 * flushed temporary file beside the target, which rename then puts in its place, or link for
 * exclusive creation. A name is looked up exactly first, then without regard to ASCII case, so a
 * file keeps the spelling it was created with.
 */
#include "dvSandboxStore.h"

#include "dvPlatformPath.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr size_t kLongestName = 200;
const char* const kLockFileName = ".lock";

char LowerAscii(char aChar) {
    return aChar >= 'A' && aChar <= 'Z' ? static_cast<char>(aChar - 'A' + 'a') : aChar;
}

// Only backslash, LF and CR are escaped. Read splits a line at its first "=", so a value may hold
// "=" but a key may not, nor any line break.
std::string Escape(const std::string& aValue) {
    std::string escaped;
    for (const char c : aValue) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '\n')
            escaped += "\\n";
        else if (c == '\r')
            escaped += "\\r";
        else
            escaped += c;
    }
    return escaped;
}

// The reverse of Escape: the text a\nb gives a line break between a and b, an unknown escape such
// as \x gives just x, and a lone trailing backslash is kept.
std::string Unescape(const std::string& aValue) {
    std::string value;
    for (size_t i = 0; i < aValue.size(); ++i) {
        if (aValue[i] != '\\' || i + 1 == aValue.size()) {
            value += aValue[i];
            continue;
        }
        const char next = aValue[++i];
        value += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return value;
}

// Loops because write may take only part of the content; EINTR is retried, and a zero-byte write
// counts as failure so the loop cannot spin.
bool WriteWhole(int aHandle, const std::string& aContent) {
    size_t done = 0;
    while (done < aContent.size()) {
        const ssize_t written = write(aHandle, aContent.data() + done, aContent.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

// A new file beside aPath holding aContent, flushed to disk; empty when it could not be written.
std::string WriteTemporary(const std::string& aPath, const std::string& aContent) {
    // mkostemp replaces the six X's with a unique suffix and opens the file exclusively, so
    // concurrent writers never share a temporary.
    std::string pattern = aPath + ".tmp-XXXXXX";
    const int handle = mkostemp(pattern.data(), O_CLOEXEC);
    if (handle < 0)
        return {};
    // The content is on disk before the rename, so the name never points at a file whose data was
    // not yet written.
    const bool written = WriteWhole(handle, aContent) && fsync(handle) == 0;
    if (close(handle) != 0 || !written) {
        unlink(pattern.c_str());
        return {};
    }
    return pattern;
}

} // namespace

// Any "..", even inside a name like "a..b", is refused, as are bytes below 0x20 and DEL.
bool dvIsPlainName(const std::string& aName) {
    if (aName.empty() || aName.size() > kLongestName || aName.find("..") != std::string::npos)
        return false;
    return std::none_of(aName.begin(), aName.end(), [](char c) {
        const unsigned char byte = static_cast<unsigned char>(c);
        return c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F;
    });
}

// Only A to Z are folded; every other byte, including those of UTF-8 letters, must match exactly.
bool dvSameNameNoCase(const std::string& aLeft, const std::string& aRight) {
    return aLeft.size() == aRight.size() &&
           std::equal(aLeft.begin(), aLeft.end(), aRight.begin(),
                      [](char a, char b) { return LowerAscii(a) == LowerAscii(b); });
}

// With duplicate keys, the first one wins.
std::string dvStoreValue(const TdvStoreRecord& aRecord, const std::string& aKey) {
    for (const auto& [key, value] : aRecord)
        if (key == aKey)
            return value;
    return {};
}

void dvSetStoreValue(TdvStoreRecord& aRecord, const std::string& aKey, const std::string& aValue) {
    for (auto& [key, value] : aRecord)
        if (key == aKey) {
            value = aValue;
            return;
        }
    aRecord.emplace_back(aKey, aValue);
}

bool dvReplaceFile(const std::string& aPath, const std::string& aContent) {
    const std::string temporary = WriteTemporary(aPath, aContent);
    if (temporary.empty())
        return false;
    // rename replaces the target in one step, so readers see the old file or the new one.
    if (rename(temporary.c_str(), aPath.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool dvCreateFileExclusively(const std::string& aPath, const std::string& aContent) {
    const std::string temporary = WriteTemporary(aPath, aContent);
    if (temporary.empty())
        return false;
    // A hard link never replaces an existing name, so the check and the creation are one step.
    const bool linked = link(temporary.c_str(), aPath.c_str()) == 0;
    // The temporary name is removed either way; on success the target keeps the content through
    // its own link.
    unlink(temporary.c_str());
    return linked;
}

TdvSandboxStore::TdvSandboxStore(std::string aFolder, std::string aExtension)
    : FFolder(std::move(aFolder)), FExtension(std::move(aExtension)) {}

// The moved-from lock gets -1, so only one destructor closes the descriptor.
TdvSandboxStore::TLock::TLock(TLock&& aOther) noexcept : FHandle(aOther.FHandle), FStore(aOther.FStore) {
    aOther.FHandle = -1;
}

TdvSandboxStore::TLock::~TLock() {
    if (FHandle >= 0)
        close(FHandle); // frees the lock
}

TdvSandboxStore::TLock TdvSandboxStore::Lock(bool aExclusive) const {
    std::error_code error;
    // A failure here is ignored; it shows as the open below failing.
    fs::create_directories(dvToPath(FFolder), error);
    // Close-on-exec: a program started while the lock is held must not keep it.
    const int handle = open((FFolder + "/" + kLockFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (handle < 0)
        return TLock(-1, this);
    int result;
    // Blocks until the lock is granted, retrying when a signal interrupts the wait.
    while ((result = flock(handle, aExclusive ? LOCK_EX : LOCK_SH)) != 0 && errno == EINTR) {
    }
    if (result != 0) {
        close(handle);
        return TLock(-1, this);
    }
    return TLock(handle, this);
}

std::optional<std::string> TdvSandboxStore::ExistingFile(const std::string& aName) const {
    if (!dvIsPlainName(aName))
        return std::nullopt;
    const std::string exact = FFolder + "/" + aName + FExtension;
    std::error_code error;
    if (fs::is_regular_file(dvToPath(exact), error))
        return exact;
    // When no exact match exists, takes the first file in directory order whose name matches
    // without regard to ASCII case.
    const std::string wanted = aName + FExtension;
    for (fs::directory_iterator it(dvToPath(FFolder), error), end; !error && it != end; it.increment(error)) {
        const std::string file = dvPathText(it->path().filename());
        if (dvSameNameNoCase(file, wanted) && it->is_regular_file(error))
            return dvPathText(it->path());
    }
    return std::nullopt;
}

bool TdvSandboxStore::Exists(const TLock& aLock, const std::string& aName) const {
    return Owns(aLock) && ExistingFile(aName).has_value();
}

bool TdvSandboxStore::Read(const TLock& aLock, const std::string& aName, TdvStoreRecord& aRecord) const {
    // Without this store's held lock, reading fails like a missing file.
    const auto file = Owns(aLock) ? ExistingFile(aName) : std::nullopt;
    if (!file)
        return false;
    std::ifstream in(dvToPath(*file), std::ios::binary);
    if (!in)
        return false;
    aRecord.clear();
    std::string line;
    while (std::getline(in, line)) {
        // Dropping a trailing CR lets CRLF files read; empty lines, "#" lines and lines without
        // "=" are skipped, while an empty value after "=" is kept.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t equals = line.find('=');
        if (line.empty() || line[0] == '#' || equals == std::string::npos)
            continue;
        aRecord.emplace_back(line.substr(0, equals), Unescape(line.substr(equals + 1)));
    }
    return true;
}

bool TdvSandboxStore::Write(const TLock& aLock, const std::string& aName,
                            const TdvStoreRecord& aRecord) const {
    if (!Owns(aLock) || !dvIsPlainName(aName))
        return false;
    std::string content;
    for (const auto& [key, value] : aRecord)
        content += key + "=" + Escape(value) + "\n";
    // An existing file of any case is rewritten under its own spelling; only a new name creates
    // NAME plus the extension.
    const std::string file = ExistingFile(aName).value_or(FFolder + "/" + aName + FExtension);
    return dvReplaceFile(file, content);
}

bool TdvSandboxStore::Remove(const TLock& aLock, const std::string& aName) const {
    const auto file = Owns(aLock) ? ExistingFile(aName) : std::nullopt;
    return file && unlink(file->c_str()) == 0;
}

std::vector<std::string> TdvSandboxStore::Names(const TLock& aLock) const {
    std::vector<std::string> names;
    if (!Owns(aLock))
        return names;
    std::error_code error;
    for (fs::directory_iterator it(dvToPath(FFolder), error), end; !error && it != end; it.increment(error)) {
        const std::string file = dvPathText(it->path().filename());
        // The name must be non-empty before the extension, so a file named just ".service" is
        // skipped.
        if (file.size() <= FExtension.size() ||
            file.compare(file.size() - FExtension.size(), FExtension.size(), FExtension) != 0)
            continue;
        const std::string name = file.substr(0, file.size() - FExtension.size());
        if (dvIsPlainName(name) && it->is_regular_file(error))
            names.push_back(name);
    }
    // Sorted by byte value, so upper-case names come before lower-case ones.
    std::sort(names.begin(), names.end());
    return names;
}
