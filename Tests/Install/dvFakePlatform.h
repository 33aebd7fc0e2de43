#pragma once
// A platform whose folders and file versions a test sets by hand.

#include "Platform/dvPlatform.h"
#include "Platform/dvPlatformFileVersion.h"
#include "Platform/dvPlatformFolders.h"

#include <map>
#include <memory>
#include <string>

struct TFakeFolderValues {
    std::map<TdvSpecialFolder, std::string> Special;
    std::string Windows;
    std::string System;
    std::string Temp;
    std::string Current;
    std::string ProgramFile;
};

class TFakeFolders final : public TdvFolders {
public:
    explicit TFakeFolders(const TFakeFolderValues& aValues) : FValues(aValues) {}

    std::string SpecialFolder(TdvSpecialFolder aFolder) const override {
        const auto it = FValues.Special.find(aFolder);
        return it == FValues.Special.end() ? std::string() : it->second;
    }
    std::string WindowsFolder() const override { return FValues.Windows; }
    std::string SystemFolder() const override { return FValues.System; }
    std::string TempPath() const override { return FValues.Temp; }
    std::string CurrentDirectory() const override { return FValues.Current; }
    std::string ProgramFilePath() const override { return FValues.ProgramFile; }

private:
    const TFakeFolderValues& FValues;
};

class TFakeFileVersions final : public TdvFileVersions {
public:
    explicit TFakeFileVersions(const std::map<std::string, TdvFileVersion>& aVersions)
        : FVersions(aVersions) {}

    std::optional<TdvFileVersion> VersionOf(const std::string& aFileName) const override {
        const auto it = FVersions.find(aFileName);
        return it == FVersions.end() ? std::nullopt : std::optional<TdvFileVersion>(it->second);
    }

private:
    const std::map<std::string, TdvFileVersion>& FVersions;
};

// Puts a fake platform in force for its lifetime; the values may be changed while it lives.
class TFakePlatform {
public:
    TFakePlatform() : FScope(Make(FFolders, FVersions)) {}

    TFakeFolderValues& Folders() { return FFolders; }
    std::map<std::string, TdvFileVersion>& Versions() { return FVersions; }

private:
    static std::unique_ptr<TdvPlatform> Make(const TFakeFolderValues& aFolders,
                                             const std::map<std::string, TdvFileVersion>& aVersions) {
        TdvPlatformParts parts;
        parts.Name = "fake";
        parts.Folders = std::make_unique<TFakeFolders>(aFolders);
        parts.FileVersions = std::make_unique<TFakeFileVersions>(aVersions);
        return std::make_unique<TdvPlatform>(std::move(parts));
    }

    TFakeFolderValues FFolders;
    std::map<std::string, TdvFileVersion> FVersions;
    TdvPlatformScope FScope;
};
