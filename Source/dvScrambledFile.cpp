/*
 * Stores a record on disk in three steps: turn it into code text, scramble that text with a key,
 * and hand the bytes to dvWriteFileAtomically. dvWriteFileAtomically writes a temporary file of
 * its own beside the target, flushes and closes it, renames it over the target, and then flushes
 * the folder. Reading runs the same path backwards: read the whole file, unscramble it, parse it.
 * The overloads without a key take it from dvSettings. The Try forms turn read and parse errors
 * into false and an empty record.
 */
#include "dvScrambledFile.h"

#include "Settings/dvSettings.h"
#include "dvCrypt.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Closes a descriptor on every path out.
class TFileHandle {
public:
    explicit TFileHandle(int aHandle) : FHandle(aHandle) {}
    ~TFileHandle() {
        if (FHandle >= 0)
            ::close(FHandle);
    }
    TFileHandle(const TFileHandle&) = delete;
    TFileHandle& operator=(const TFileHandle&) = delete;
    int Get() const { return FHandle; }
    // Closes now, reporting the error a late write-back may only show here.
    bool Close() {
        // FHandle is cleared before the call so the destructor cannot close the same number again,
        // which by then may belong to another open file.
        const int handle = FHandle;
        FHandle = -1;
        return ::close(handle) == 0;
    }

private:
    int FHandle;
};

bool Failed(std::string* aError, const std::string& aWhat, const std::string& aPath, int aErrno) {
    if (aError)
        *aError = aWhat + " " + aPath + ": " + std::strerror(aErrno);
    return false;
}

// "a/b.rec" gives "a", "/b.rec" gives "/", and a bare "b.rec" gives the current folder ".".
std::string FolderOf(const std::string& aPath) {
    const size_t slash = aPath.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : aPath.substr(0, slash);
}

// A new, empty file next to aPath that nobody else has opened.
int CreateTemporary(const std::string& aPath, std::string& aTemporary) {
    // Each name joins the target path, the process id and this shared atomic counter, so threads
    // and processes draw different names. O_EXCL still refuses a name that already exists, and
    // only that refusal leads to another try, up to 100.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        aTemporary = aPath + "." + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";
        const int handle = ::open(aTemporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (handle >= 0 || errno != EEXIST)
            return handle;
    }
    errno = EEXIST;
    return -1;
}

bool WriteAll(int aHandle, std::string_view aBytes) {
    while (!aBytes.empty()) {
        const ssize_t written = ::write(aHandle, aBytes.data(), aBytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A write of zero bytes sets no errno, so EIO is given to keep the caller's message
            // meaningful.
            if (written == 0)
                errno = EIO;
            return false;
        }
        aBytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

// Makes the rename itself durable; a folder that cannot be flushed does not undo the write.
void SyncFolder(const std::string& aFolder) {
    TFileHandle folder(::open(aFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() >= 0)
        ::fsync(folder.Get());
}

} // namespace

bool dvWriteFileAtomically(const std::string& aPath, std::string_view aBytes, std::string* aError) {
    std::string temporary;
    TFileHandle file(CreateTemporary(aPath, temporary));
    if (file.Get() < 0)
        return Failed(aError, "cannot create a file next to", aPath, errno);
    // errno is saved before unlink, which may change it, so the message reports the failed step.
    // Every failure after creation removes the temporary file and leaves the target as it was.
    const auto discard = [&](const char* aWhat) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return Failed(aError, aWhat, aPath, error);
    };
    if (!WriteAll(file.Get(), aBytes))
        return discard("cannot write");
    if (::fsync(file.Get()) != 0)
        return discard("cannot flush");
    // The descriptor is closed here rather than by the destructor, so a close error fails the
    // write before the rename takes place.
    if (!file.Close())
        return discard("cannot close");
    if (::rename(temporary.c_str(), aPath.c_str()) != 0)
        return discard("cannot replace");
    SyncFolder(FolderOf(aPath));
    return true;
}

bool WriteScrambledFile(const std::string& aPath, const TRtcRecord& aRecord, std::string_view aKeyText,
                        std::string* aError) {
    std::string code = aRecord.toCode();
    CryptText(code, aKeyText);
    return dvWriteFileAtomically(aPath, code, aError);
}

bool WriteScrambledFile(const std::string& aPath, const TRtcRecord& aRecord, std::string* aError) {
    return WriteScrambledFile(aPath, aRecord, dvSettings().FileScrambleKey, aError);
}

TRtcRecord ReadScrambledFile(const std::string& aPath, std::string_view aKeyText) {
    std::string code = dvReadWholeFile(aPath);
    DeCryptText(code, aKeyText);
    return TRtcRecord::FromCode(code);
}

TRtcRecord ReadScrambledFile(const std::string& aPath) {
    return ReadScrambledFile(aPath, dvSettings().FileScrambleKey);
}

bool TryReadScrambledFile(const std::string& aPath, TRtcRecord& aRecord, std::string_view aKeyText) {
    // Assignment replaces the whole record, so the caller's AutoCreate setting is saved and put
    // back. Exceptions of any other type still propagate.
    const bool autoCreate = aRecord.AutoCreate();
    try {
        aRecord = ReadScrambledFile(aPath, aKeyText);
        aRecord.setAutoCreate(autoCreate);
        return true;
    } catch (const ERtcCodeError&) {
    } catch (const std::system_error&) {
    }
    // On failure no field from before the call survives.
    aRecord.Clear();
    return false;
}

bool TryReadScrambledFile(const std::string& aPath, TRtcRecord& aRecord) {
    return TryReadScrambledFile(aPath, aRecord, dvSettings().FileScrambleKey);
}
