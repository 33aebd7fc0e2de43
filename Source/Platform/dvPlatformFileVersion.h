#pragma once
// The version information a program file carries.

#include <cstdint>
#include <optional>
#include <string>

// The fixed version: major and minor from the high word pair, release and build from the low one.
struct TdvFileVersion {
    uint16_t Major = 0;
    uint16_t Minor = 0;
    uint16_t Release = 0;
    uint16_t Build = 0;
};

class TdvFileVersions {
public:
    virtual ~TdvFileVersions() = default;
    // Empty when the file is missing or carries no version information.
    virtual std::optional<TdvFileVersion> VersionOf(const std::string& aFileName) const = 0;
};

// Files on Linux carry no version information, so every query gives none.
class TdvNoFileVersions final : public TdvFileVersions {
public:
    std::optional<TdvFileVersion> VersionOf(const std::string&) const override { return std::nullopt; }
};
