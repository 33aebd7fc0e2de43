/*
 * Byte-level text helpers: trimming of every byte up to the blank at both ends, ASCII-only case
 * changes, and replacement of each occurrence of a substring. Each helper returns a new string.
 */
#include "dvDeviceText.h"

namespace {

bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

} // namespace

std::string kzTrim(const std::string& aText) {
    size_t first = 0, last = aText.size();
    while (first < last && IsBlank(aText[first]))
        ++first;
    while (last > first && IsBlank(aText[last - 1]))
        --last;
    return aText.substr(first, last - first);
}

std::string kzUpperAscii(std::string aText) {
    for (char& c : aText)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return aText;
}

std::string kzLowerAscii(std::string aText) {
    for (char& c : aText)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return aText;
}

std::string kzReplaceAll(std::string aText, const std::string& aOld, const std::string& aNew) {
    if (aOld.empty())
        return aText;
    // The next search starts after the inserted text, so a replacement that contains aOld is not
    // scanned again. Replacing "a" by "aa" in "aa" gives "aaaa" and stops.
    for (size_t at = aText.find(aOld); at != std::string::npos; at = aText.find(aOld, at + aNew.size()))
        aText.replace(at, aOld.size(), aNew);
    return aText;
}
