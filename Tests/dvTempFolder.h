#pragma once
// A fresh folder for one test, removed with everything in it afterwards.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

class TdvTempFolder {
public:
    TdvTempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "dvtest-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create a temporary folder");
        FPath = pattern;
    }
    ~TdvTempFolder() {
        std::error_code error;
        std::filesystem::permissions(FPath, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, error);
        std::filesystem::remove_all(FPath, error);
    }
    TdvTempFolder(const TdvTempFolder&) = delete;
    TdvTempFolder& operator=(const TdvTempFolder&) = delete;

    const std::filesystem::path& Path() const { return FPath; }
    // The folder's path joined with aRelative, as program text.
    std::string operator/(const std::string& aRelative) const { return (FPath / aRelative).string(); }
    std::string Text() const { return FPath.string(); }

private:
    std::filesystem::path FPath;
};
