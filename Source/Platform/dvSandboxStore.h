#pragma once
// The sandbox's system lists (services, installed programs): a folder of small text files, one per
// name, each a list of "Key=Value" lines. Several processes read and change a folder at once: every
// sequence of reads and writes holds the folder's lock (a lock file that the system frees when its
// holder ends), and every write replaces its file at once, so a reader never sees half a file.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A name that can be a file name and nothing else: not empty, at most 200 bytes, without a path
// separator ("/" or "\"), "..", or a control character.
bool dvIsPlainName(const std::string& aName);
// Compared without regard to ASCII case.
bool dvSameNameNoCase(const std::string& aLeft, const std::string& aRight);

// The lines of one file in their order.
using TdvStoreRecord = std::vector<std::pair<std::string, std::string>>;

// The value of aKey, empty when absent.
std::string dvStoreValue(const TdvStoreRecord& aRecord, const std::string& aKey);
// Replaces the value of aKey where it stands, or adds it at the end.
void dvSetStoreValue(TdvStoreRecord& aRecord, const std::string& aKey, const std::string& aValue);

class TdvSandboxStore {
public:
    // Files are aFolder/NAME + aExtension; the folder is created when first locked.
    TdvSandboxStore(std::string aFolder, std::string aExtension);

    // Holds the folder's lock while it lives; shared locks let others read at the same time.
    class TLock {
    public:
        TLock(TLock&& aOther) noexcept;
        ~TLock();
        TLock(const TLock&) = delete;
        TLock& operator=(const TLock&) = delete;
        TLock& operator=(TLock&&) = delete;
        bool Held() const { return FHandle >= 0; }

    private:
        friend class TdvSandboxStore;
        TLock(int aHandle, const TdvSandboxStore* aStore) : FHandle(aHandle), FStore(aStore) {}
        int FHandle;
        const TdvSandboxStore* FStore;
    };

    TLock Lock(bool aExclusive) const;

    // The calls below need the folder's lock: an exclusive one to change it. Names are plain names
    // (dvIsPlainName) and find their file without regard to ASCII case.
    bool Exists(const TLock& aLock, const std::string& aName) const;
    bool Read(const TLock& aLock, const std::string& aName, TdvStoreRecord& aRecord) const;
    // Replaces the file (keeping the spelling of the name it had), or creates it.
    bool Write(const TLock& aLock, const std::string& aName, const TdvStoreRecord& aRecord) const;
    bool Remove(const TLock& aLock, const std::string& aName) const;
    // Every name as its file spells it, sorted.
    std::vector<std::string> Names(const TLock& aLock) const;

    const std::string& Folder() const { return FFolder; }

private:
    bool Owns(const TLock& aLock) const { return aLock.Held() && aLock.FStore == this; }
    std::optional<std::string> ExistingFile(const std::string& aName) const;

    std::string FFolder;
    std::string FExtension;
};

// Writes aContent to aPath through a new file beside it that then takes its place.
bool dvReplaceFile(const std::string& aPath, const std::string& aContent);
// Writes aContent to aPath unless something of that name exists; the file appears whole or not at all.
bool dvCreateFileExclusively(const std::string& aPath, const std::string& aContent);
