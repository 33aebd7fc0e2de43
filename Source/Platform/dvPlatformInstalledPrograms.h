#pragma once
// The system's list of installed programs: one entry per key, each a list of named values, from
// which the user removes a program.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class TdvEntryValueKind { evkText, evkInteger };

struct TdvEntryValue {
    std::string Name;
    TdvEntryValueKind Kind = TdvEntryValueKind::evkText;
    std::string Text;
    uint32_t Integer = 0;

    static TdvEntryValue OfText(std::string aName, std::string aText) {
        return {std::move(aName), TdvEntryValueKind::evkText, std::move(aText), 0};
    }
    static TdvEntryValue OfInteger(std::string aName, uint32_t aValue) {
        return {std::move(aName), TdvEntryValueKind::evkInteger, {}, aValue};
    }
    bool operator==(const TdvEntryValue&) const = default;
};

using TdvEntryValues = std::vector<TdvEntryValue>;

// Keys and value names compare without regard to ASCII case. Calls may come from several processes
// at once.
class TdvInstalledPrograms {
public:
    virtual ~TdvInstalledPrograms() = default;

    // Creates the entry when missing and sets aValues in their order; values not named stay as they
    // are. False, with nothing changed, when the key is not a plain name or the entry cannot be
    // written.
    virtual bool WriteValues(const std::string& aKey, const TdvEntryValues& aValues) = 0;
    virtual std::optional<TdvEntryValues> Read(const std::string& aKey) = 0;
    virtual bool Remove(const std::string& aKey) = 0;
    // Every key, sorted.
    virtual std::vector<std::string> Keys() = 0;
};
