#pragma once
// Program text (UTF-8) and file-system paths.

#include <filesystem>
#include <string>

// The file system's folder separator: "/" on POSIX, "\" on Windows.
inline char dvPathSeparator() {
    return static_cast<char>(std::filesystem::path::preferred_separator);
}

// Through char8_t, so that Windows reads the text as UTF-8 and not in its ANSI code page.
inline std::filesystem::path dvToPath(const std::string& aText) {
    return std::filesystem::path(std::u8string(aText.begin(), aText.end()));
}

inline std::string dvPathText(const std::filesystem::path& aPath) {
    const std::u8string text = aPath.u8string();
    return std::string(text.begin(), text.end());
}
