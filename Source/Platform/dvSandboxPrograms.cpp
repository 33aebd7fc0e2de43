/*
 * Keeps two sandboxed stores behind the platform interfaces. Installed-program records live in
 * FStore, one record per key holding pairs of a name and an encoded value; every change takes the
 * lock with true and reads, merges and writes under that one lock, while reads take it with false.
 * Shortcuts are freedesktop desktop entry texts in the sandbox's desktop folders, stored under the
 * name plus ".lnk"; dvDesktopEntryText writes one and dvShortcutOfDesktopEntry reads back its
 * Exec, Path and Comment, undoing each layer of escaping in reverse order.
 */
#include "dvSandboxPrograms.h"

#include "dvPlatformPath.h"
#include "dvPlatformSandbox.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const std::string kTextPrefix = "text:";
const std::string kIntegerPrefix = "dword:";

bool IsValueName(const std::string& aName) {
    // Refuses an empty name, one holding '=' or a control character, and one starting with '#'.
    return !aName.empty() && aName.find('=') == std::string::npos && aName[0] != '#' &&
           std::none_of(aName.begin(), aName.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

std::string Encode(const TdvEntryValue& aValue) {
    return aValue.Kind == TdvEntryValueKind::evkInteger ? kIntegerPrefix + std::to_string(aValue.Integer)
                                                        : kTextPrefix + aValue.Text;
}

std::optional<TdvEntryValue> Decode(const std::string& aName, const std::string& aStored) {
    if (aStored.rfind(kTextPrefix, 0) == 0)
        return TdvEntryValue::OfText(aName, aStored.substr(kTextPrefix.size()));
    if (aStored.rfind(kIntegerPrefix, 0) != 0)
        return std::nullopt;
    const std::string digits = aStored.substr(kIntegerPrefix.size());
    // Ten digits at most keep stoull from overflowing: "dword:4294967295" is read,
    // "dword:4294967296" passes this check but fails the next, and eleven digits are refused here.
    if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const uint64_t number = std::stoull(digits);
    if (number > UINT32_MAX)
        return std::nullopt;
    return TdvEntryValue::OfInteger(aName, static_cast<uint32_t>(number));
}

// ---- Desktop entries (freedesktop.org Desktop Entry Specification)

// The escapes of a string value.
std::string EscapeValue(const std::string& aText) {
    std::string escaped;
    for (const char c : aText) {
        switch (c) {
        case '\\':
            escaped += "\\\\";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\t':
            escaped += "\\t";
            break;
        case '\r':
            escaped += "\\r";
            break;
        default:
            escaped += c;
        }
    }
    // A leading blank would be trimmed away by readers.
    if (!escaped.empty() && escaped[0] == ' ')
        escaped.replace(0, 1, "\\s");
    return escaped;
}

std::string UnescapeValue(const std::string& aText) {
    std::string text;
    for (size_t i = 0; i < aText.size(); ++i) {
        // A lone backslash at the end is kept as it is.
        if (aText[i] != '\\' || i + 1 == aText.size()) {
            text += aText[i];
            continue;
        }
        const char next = aText[++i];
        // An unknown escape gives the character itself, so "\\;" gives ";" and "\\\\" one
        // backslash.
        text += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
    }
    return text;
}

// One quoted argument of an Exec line: reserved characters escaped, "%" doubled (field codes).
std::string QuoteExecArgument(const std::string& aArgument) {
    std::string quoted = "\"";
    for (const char c : aArgument) {
        // Each of these is preceded by a backslash and each "%" is doubled: the target /opt/run%1
        // becomes "/opt/run%%1" in quotes.
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
        if (c == '%')
            quoted += '%';
    }
    return quoted + "\"";
}

std::optional<std::string> UnquoteExecArgument(const std::string& aText) {
    if (aText.size() < 2 || aText.front() != '"' || aText.back() != '"')
        return std::nullopt;
    std::string argument;
    for (size_t i = 1; i + 1 < aText.size(); ++i) {
        char c = aText[i];
        // The i + 2 bound keeps the closing quote from being taken as an escaped or doubled
        // character.
        if (c == '\\' && i + 2 < aText.size())
            c = aText[++i];
        else if (c == '%' && i + 2 < aText.size() && aText[i + 1] == '%')
            ++i;
        argument += c;
    }
    return argument;
}

std::string ReadWhole(const fs::path& aPath) {
    std::ifstream file(aPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

} // namespace

// ---- Installed programs

TdvSandboxInstalledPrograms::TdvSandboxInstalledPrograms(const std::string& aFolder)
    : FStore(aFolder, ".entry") {}

bool TdvSandboxInstalledPrograms::WriteValues(const std::string& aKey, const TdvEntryValues& aValues) {
    if (!dvIsPlainName(aKey) || !std::all_of(aValues.begin(), aValues.end(),
                                             [](const TdvEntryValue& v) { return IsValueName(v.Name); }))
        return false;
    // The write lock is held from the read to the write, so changes made at the same time are not
    // lost.
    const auto lock = FStore.Lock(true);
    TdvStoreRecord stored;
    if (FStore.Exists(lock, aKey) && !FStore.Read(lock, aKey, stored))
        return false;
    for (const TdvEntryValue& value : aValues) {
        const auto same = std::find_if(stored.begin(), stored.end(), [&](const auto& aLine) {
            return dvSameNameNoCase(aLine.first, value.Name);
        });
        // A name already stored is matched without case, keeps its place and takes the new
        // spelling and value; a name given twice in aValues ends with the second.
        if (same != stored.end())
            *same = {value.Name, Encode(value)};
        else
            stored.emplace_back(value.Name, Encode(value));
    }
    return FStore.Write(lock, aKey, stored);
}

std::optional<TdvEntryValues> TdvSandboxInstalledPrograms::Read(const std::string& aKey) {
    const auto lock = FStore.Lock(false);
    TdvStoreRecord stored;
    if (!FStore.Read(lock, aKey, stored))
        return std::nullopt;
    TdvEntryValues values;
    for (const auto& [name, text] : stored)
        if (const auto value = Decode(name, text))
            values.push_back(*value);
    return values;
}

bool TdvSandboxInstalledPrograms::Remove(const std::string& aKey) {
    const auto lock = FStore.Lock(true);
    return FStore.Remove(lock, aKey);
}

std::vector<std::string> TdvSandboxInstalledPrograms::Keys() {
    const auto lock = FStore.Lock(false);
    return FStore.Names(lock);
}

// ---- Shortcuts

std::string dvDesktopEntryText(const std::string& aName, const TdvShortcut& aShortcut) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.0\n"
           "Name=" +
           EscapeValue(aName) + "\nComment=" + EscapeValue(aShortcut.Description) +
           "\nExec=" + EscapeValue(QuoteExecArgument(aShortcut.Target)) +
           "\nPath=" + EscapeValue(aShortcut.WorkingFolder) + "\nTerminal=false\n";
}

std::optional<TdvShortcut> dvShortcutOfDesktopEntry(const std::string& aText) {
    std::istringstream lines(aText);
    std::string line;
    bool inEntry = false;
    bool hasExec = false;
    TdvShortcut shortcut;
    while (std::getline(lines, line)) {
        // Only keys in the [Desktop Entry] group count; any other group header switches reading
        // off until that header comes again.
        if (!line.empty() && line[0] == '[') {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        const size_t equals = line.find('=');
        if (!inEntry || equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        const std::string value = UnescapeValue(line.substr(equals + 1));
        // A key given twice takes its last value; Name and any other key are ignored.
        if (key == "Exec") {
            const auto target = UnquoteExecArgument(value);
            // An Exec that is not one quoted argument makes the whole entry unreadable.
            if (!target)
                return std::nullopt;
            shortcut.Target = *target;
            hasExec = true;
        } else if (key == "Path") {
            shortcut.WorkingFolder = value;
        } else if (key == "Comment") {
            shortcut.Description = value;
        }
    }
    if (!hasExec)
        return std::nullopt;
    return shortcut;
}

TdvSandboxShortcuts::TdvSandboxShortcuts(const std::string& aRoot) : FRoot(aRoot) {}

std::string TdvSandboxShortcuts::PathOf(TdvDesktop aDesktop, const std::string& aName) {
    if (!dvIsPlainName(aName))
        return {};
    const TdvSandboxFolders folders(FRoot);
    const std::string desktop =
        folders.SpecialFolder(aDesktop == TdvDesktop::dtAllUsers ? TdvSpecialFolder::sfCommonDesktop
                                                                 : TdvSpecialFolder::sfUserDesktop);
    // The name is checked as plain above, so the file stays directly in the chosen desktop folder.
    return dvPathText(dvToPath(desktop) / dvToPath(aName + ".lnk"));
}

bool TdvSandboxShortcuts::Create(TdvDesktop aDesktop, const std::string& aName,
                                 const TdvShortcut& aShortcut) {
    const std::string path = PathOf(aDesktop, aName);
    // Created exclusively, so an existing shortcut of that name is never replaced and the call
    // fails instead.
    return !path.empty() && dvCreateFileExclusively(path, dvDesktopEntryText(aName, aShortcut));
}

std::optional<TdvShortcut> TdvSandboxShortcuts::Read(TdvDesktop aDesktop, const std::string& aName) {
    const std::string path = PathOf(aDesktop, aName);
    std::error_code error;
    // Only a regular file is read; a missing path or one that is a folder gives nullopt.
    if (path.empty() || !fs::is_regular_file(dvToPath(path), error))
        return std::nullopt;
    return dvShortcutOfDesktopEntry(ReadWhole(dvToPath(path)));
}

bool TdvSandboxShortcuts::Remove(TdvDesktop aDesktop, const std::string& aName) {
    const std::string path = PathOf(aDesktop, aName);
    std::error_code error;
    // False for a name not plain and for a shortcut that does not exist.
    return !path.empty() && fs::remove(dvToPath(path), error);
}
