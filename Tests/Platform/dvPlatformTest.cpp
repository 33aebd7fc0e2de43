/*
 * Tests how platforms are built and the rules for their folders. A parameterised contract runs the
 * same folder and process checks over a sandbox platform, the native POSIX platform and a POSIX
 * platform on a made-up environment. Further tests pin the sandbox's folder layout and the POSIX
 * folders derived from HOME, TMPDIR and the XDG desktop settings. They also cover how settings and
 * TdvPlatformScope choose the platform in force, that every part is required, and the process
 * facts read from the system.
 */
#include "Platform/dvPlatform.h"
#include "Platform/dvPlatformFileVersion.h"
#include "Platform/dvPlatformFolders.h"
#include "Platform/dvPlatformInstalledPrograms.h"
#include "Platform/dvPlatformPath.h"
#include "Platform/dvPlatformPosix.h"
#include "Platform/dvPlatformProcesses.h"
#include "Platform/dvPlatformSandbox.h"
#include "Platform/dvPlatformServices.h"
#include "Platform/dvPlatformShortcuts.h"
#include "Platform/dvProcessFacts.h"
#include "Platform/dvSystemFacts.h"

#include "dvTempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>

namespace fs = std::filesystem;

namespace {

// The special folders that every contract test checks.
const TdvSpecialFolder kSpecialFolders[] = {
    TdvSpecialFolder::sfCommonAppData, TdvSpecialFolder::sfCommonDesktop, TdvSpecialFolder::sfUserDesktop,
    TdvSpecialFolder::sfProgramFiles};

// ---- The contract every platform keeps

struct TPlatformMaker {
    std::string Name;
    // Builds a fresh platform for each test, given that test's temp folder; Name labels the test
    // instance.
    std::function<std::unique_ptr<TdvPlatform>(const TdvTempFolder& aFolder)> Make;
};

// Lets gtest print a parameter by its name in failure messages.
std::ostream& operator<<(std::ostream& aStream, const TPlatformMaker& aMaker) {
    return aStream << aMaker.Name;
}

class PlatformContract : public ::testing::TestWithParam<TPlatformMaker> {
protected:
    // Each test gets a new platform, built with its own temp folder at hand.
    void SetUp() override { FPlatform = GetParam().Make(FFolder); }

    TdvFolders& Folders() { return FPlatform->Folders(); }

    // Absolute, normal and without a trailing separator (the root itself aside).
    static void ExpectWellFormed(const std::string& aPath, const std::string& aWhat) {
        SCOPED_TRACE(aWhat + " = " + aPath);
        ASSERT_FALSE(aPath.empty());
        const fs::path path = dvToPath(aPath);
        EXPECT_TRUE(path.is_absolute());
        EXPECT_EQ(path.lexically_normal(), path);
        if (path != path.root_path()) {
            EXPECT_NE(aPath.back(), dvPathSeparator());
        }
    }

    TdvTempFolder FFolder;
    std::unique_ptr<TdvPlatform> FPlatform;
};

TEST_P(PlatformContract, EveryFolderIsAnAbsolutePathWithoutTrailingSeparator) {
    for (const TdvSpecialFolder folder : kSpecialFolders)
        ExpectWellFormed(Folders().SpecialFolder(folder), "special folder " + std::to_string(int(folder)));
    ExpectWellFormed(Folders().WindowsFolder(), "Windows folder");
    ExpectWellFormed(Folders().SystemFolder(), "system folder");
    ExpectWellFormed(Folders().TempPath(), "temp path");
    ExpectWellFormed(Folders().CurrentDirectory(), "current directory");
    ExpectWellFormed(Folders().ProgramFilePath(), "program file");
}

TEST_P(PlatformContract, FoldersThatHoldDifferentThingsDiffer) {
    const std::string appData = Folders().SpecialFolder(TdvSpecialFolder::sfCommonAppData);
    EXPECT_NE(appData, Folders().SpecialFolder(TdvSpecialFolder::sfUserDesktop));
    EXPECT_NE(appData, Folders().SpecialFolder(TdvSpecialFolder::sfProgramFiles));
    EXPECT_NE(appData, Folders().TempPath());
    EXPECT_NE(Folders().SpecialFolder(TdvSpecialFolder::sfCommonDesktop),
              Folders().SpecialFolder(TdvSpecialFolder::sfUserDesktop));
    // This must hold for every implementation; on POSIX the Windows folder is / and the system
    // folder is /etc.
    EXPECT_NE(Folders().WindowsFolder(), Folders().SystemFolder());
}

TEST_P(PlatformContract, TempPathIsAnExistingFolder) {
    EXPECT_TRUE(fs::is_directory(dvToPath(Folders().TempPath())));
}

TEST_P(PlatformContract, ProcessFactsAreTheRealOnes) {
    // Even the sandbox reports the real current directory, and the test binary, named
    // PlatformTests, as the program file.
    EXPECT_EQ(dvToPath(Folders().CurrentDirectory()), fs::current_path());
    const fs::path program = dvToPath(Folders().ProgramFilePath());
    EXPECT_TRUE(fs::is_regular_file(program));
    EXPECT_EQ(program.filename(), "PlatformTests");
}

TEST_P(PlatformContract, LinuxFilesCarryNoVersion) {
    // An existing file and a missing one both give no version.
    EXPECT_FALSE(FPlatform->FileVersions().VersionOf(Folders().ProgramFilePath()).has_value());
    EXPECT_FALSE(FPlatform->FileVersions().VersionOf(FFolder / "missing.exe").has_value());
}

// The POSIX platform on a made-up environment, so the test does not depend on the machine's.
std::unique_ptr<TdvPlatform> MakePosixWithEnvironment(const TdvTempFolder& aFolder) {
    // HOME points inside the temp folder and TMPDIR at the temp folder itself, which exists, so
    // the temp path check holds. Any other variable reads as unset.
    const std::map<std::string, std::string> variables = {{"HOME", aFolder / "home"},
                                                          {"TMPDIR", aFolder.Text()}};
    TdvPlatformParts parts;
    parts.Name = "posix";
    parts.Folders = std::make_unique<TdvPosixFolders>([variables](const std::string& aName) {
        const auto it = variables.find(aName);
        return it == variables.end() ? std::nullopt : std::optional<std::string>(it->second);
    });
    parts.FileVersions = std::make_unique<TdvNoFileVersions>();
    dvAddSandboxSystemParts(parts, aFolder / "root", false);
    parts.Facts = dvCreateNativeFacts();
    return std::make_unique<TdvPlatform>(std::move(parts));
}

// The last lambda names each instance after its maker's Name.
INSTANTIATE_TEST_SUITE_P(
    Implementations, PlatformContract,
    ::testing::Values(TPlatformMaker{"Sandbox",
                                     [](const TdvTempFolder& aFolder) {
                                         return dvCreateSandboxPlatform(aFolder / "root");
                                     }},
                      TPlatformMaker{"Posix", [](const TdvTempFolder&) { return dvCreateNativePlatform(); }},
                      TPlatformMaker{"PosixOwnEnvironment", MakePosixWithEnvironment}),
    [](const ::testing::TestParamInfo<TPlatformMaker>& aInfo) { return aInfo.param.Name; });

// ---- Sandbox

TEST(SandboxFolders, EveryFolderLivesUnderTheRootAndExistsOnceAskedFor) {
    TdvTempFolder folder;
    const TdvSandboxFolders sandbox(folder / "root");
    const std::map<std::string, std::string> expected = {
        {sandbox.SpecialFolder(TdvSpecialFolder::sfCommonAppData), "ProgramData"},
        {sandbox.SpecialFolder(TdvSpecialFolder::sfCommonDesktop), "Users/Public/Desktop"},
        {sandbox.SpecialFolder(TdvSpecialFolder::sfUserDesktop), "Desktop"},
        {sandbox.SpecialFolder(TdvSpecialFolder::sfProgramFiles), "Program Files"},
        {sandbox.WindowsFolder(), "Windows"},
        {sandbox.SystemFolder(), "Windows/System32"},
        {sandbox.TempPath(), "Temp"},
    };
    // The map is keyed by path, so seven entries prove the seven folders are distinct.
    ASSERT_EQ(expected.size(), 7u); // no two folders alike
    for (const auto& [path, relative] : expected) {
        EXPECT_EQ(dvToPath(path), folder.Path() / "root" / relative);
        EXPECT_TRUE(fs::is_directory(dvToPath(path))) << path;
    }
}

TEST(SandboxFolders, RootIsMadeAbsoluteAndNormal) {
    TdvTempFolder folder;
    const fs::path before = fs::current_path();
    // The sandbox is built with the current directory moved into the temp folder, and the
    // directory is put back before the check.
    fs::current_path(folder.Path());
    const TdvSandboxFolders relative("box/./inner/");
    fs::current_path(before);
    // Dot segments and the trailing slash are dropped.
    EXPECT_EQ(dvToPath(relative.Root()), folder.Path() / "box" / "inner");
    // The folders stay where the root was when the sandbox was made.
    EXPECT_EQ(dvToPath(relative.TempPath()), folder.Path() / "box" / "inner" / "Temp");
}

TEST(SandboxFolders, TakesItsRootFromTheSettings) {
    TdvTempFolder folder;
    TdvSettings settings;
    settings.Platform = TdvPlatformKind::pkSandbox;
    settings.SandboxRoot = folder / "from-settings";
    const auto platform = dvCreatePlatform(settings);
    EXPECT_EQ(platform->Name(), "sandbox");
    EXPECT_EQ(dvToPath(platform->Folders().TempPath()), folder.Path() / "from-settings" / "Temp");
}

// ---- POSIX

class PosixFolders : public ::testing::Test {
protected:
    TdvPosixFolders Make() {
        // The lambda captures this and reads FVariables when called, so the folders must not
        // outlive the fixture. Each test rebuilds them after changing a variable.
        return TdvPosixFolders([this](const std::string& aName) {
            const auto it = FVariables.find(aName);
            return it == FVariables.end() ? std::nullopt : std::optional<std::string>(it->second);
        });
    }
    void WriteUserDirs(const std::string& aContent) {
        fs::create_directories(FFolder.Path() / "config");
        std::ofstream(FFolder.Path() / "config" / "user-dirs.dirs") << aContent;
    }

    TdvTempFolder FFolder;
    std::map<std::string, std::string> FVariables{{"HOME", FFolder / "home"}};
};

TEST_F(PosixFolders, FixedPlacesFollowTheHierarchyStandard) {
    const TdvPosixFolders folders = Make();
    // These places are fixed and depend on none of the variables.
    EXPECT_EQ(folders.SpecialFolder(TdvSpecialFolder::sfCommonAppData), "/var/lib");
    EXPECT_EQ(folders.SpecialFolder(TdvSpecialFolder::sfCommonDesktop), "/usr/local/share/applications");
    EXPECT_EQ(folders.SpecialFolder(TdvSpecialFolder::sfProgramFiles), "/opt");
    EXPECT_EQ(folders.WindowsFolder(), "/");
    EXPECT_EQ(folders.SystemFolder(), "/etc");
}

TEST_F(PosixFolders, TempPathFollowsTmpdir) {
    // An unset TMPDIR gives /tmp, a trailing slash is dropped, and a relative TMPDIR is ignored in
    // favour of /tmp.
    EXPECT_EQ(Make().TempPath(), "/tmp");
    FVariables["TMPDIR"] = "/var/tmp/";
    EXPECT_EQ(Make().TempPath(), "/var/tmp");
    FVariables["TMPDIR"] = "relative/tmp"; // not a place to rely on
    EXPECT_EQ(Make().TempPath(), "/tmp");
}

TEST_F(PosixFolders, UserDesktopFromVariableThenUserDirsThenHome) {
    // Precedence, lowest first: HOME/Desktop, then XDG_DESKTOP_DIR from user-dirs.dirs under
    // XDG_CONFIG_HOME with $HOME expanded, then the XDG_DESKTOP_DIR variable itself. A relative
    // entry in the file is ignored, and an absolute one loses its trailing slash.
    EXPECT_EQ(Make().SpecialFolder(TdvSpecialFolder::sfUserDesktop), FFolder / "home/Desktop");

    FVariables["XDG_CONFIG_HOME"] = FFolder / "config";
    WriteUserDirs("# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
                  "XDG_DESKTOP_DIR=\"$HOME/Masaüstü\"\n");
    EXPECT_EQ(Make().SpecialFolder(TdvSpecialFolder::sfUserDesktop), FFolder / "home/Masaüstü");

    WriteUserDirs("XDG_DESKTOP_DIR=\"/srv/desk/\"\n");
    EXPECT_EQ(Make().SpecialFolder(TdvSpecialFolder::sfUserDesktop), "/srv/desk");

    WriteUserDirs("XDG_DESKTOP_DIR=\"Desktop\"\n"); // relative: ignored
    EXPECT_EQ(Make().SpecialFolder(TdvSpecialFolder::sfUserDesktop), FFolder / "home/Desktop");

    FVariables["XDG_DESKTOP_DIR"] = "/media/desk";
    EXPECT_EQ(Make().SpecialFolder(TdvSpecialFolder::sfUserDesktop), "/media/desk");
}

TEST_F(PosixFolders, UserDirsDefaultsToTheHomeConfigFolder) {
    fs::create_directories(FFolder.Path() / "home/.config");
    std::ofstream(FFolder.Path() / "home/.config/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Escritorio\"\n";
    // Without XDG_CONFIG_HOME, the file is looked for in HOME/.config.
    EXPECT_EQ(Make().SpecialFolder(TdvSpecialFolder::sfUserDesktop), FFolder / "home/Escritorio");
}

// ---- Choosing and reaching the platform

TdvPlatformParts FakeParts(const std::string& aName, const std::string& aRoot) {
    // Builds a complete set of parts over a sandbox root, named so the scope tests can tell
    // platforms apart by Name.
    TdvPlatformParts parts;
    parts.Name = aName;
    parts.Folders = std::make_unique<TdvSandboxFolders>(aRoot);
    parts.FileVersions = std::make_unique<TdvNoFileVersions>();
    dvAddSandboxSystemParts(parts, aRoot, true);
    parts.Facts = dvCreateNativeFacts();
    return parts;
}

TEST(PlatformChoice, SettingsChooseTheImplementation) {
    TdvSettings settings;
    settings.Platform = TdvPlatformKind::pkPosix;
    EXPECT_EQ(dvCreatePlatform(settings)->Name(), "posix");
    settings.Platform = TdvPlatformKind::pkSandbox;
    EXPECT_EQ(dvCreatePlatform(settings)->Name(), "sandbox");
}

TEST(PlatformChoice, ScopePutsAPlatformInForceAndRestoresTheOneBefore) {
    TdvTempFolder folder;
    TdvPlatformScope outer(std::make_unique<TdvPlatform>(FakeParts("outer", folder / "outer")));
    {
        TdvPlatformScope inner(std::make_unique<TdvPlatform>(FakeParts("inner", folder / "inner")));
        // Scopes nest: leaving the inner one restores the outer platform, not none.
        EXPECT_EQ(dvPlatform().Name(), "inner");
    }
    EXPECT_EQ(dvPlatform().Name(), "outer");
}

TEST(PlatformChoice, MadeFromTheSettingsWhenNoneWasSet) {
    TdvTempFolder folder;
    TdvSettings settings;
    settings.SandboxRoot = folder / "lazy";
    const TdvSettings before = dvSettings();
    dvSetSettings(settings);
    // With no platform set, dvPlatform builds one from the current settings. The old platform and
    // settings are put back afterwards so later tests see them.
    auto previous = dvSetPlatform(nullptr);
    EXPECT_EQ(dvToPath(dvPlatform().Folders().TempPath()), folder.Path() / "lazy" / "Temp");
    dvSetPlatform(std::move(previous));
    dvSetSettings(before);
}

TEST(PlatformChoice, EveryPartMustBeGiven) {
    const std::vector<std::function<void(TdvPlatformParts&)>> drops = {
        [](TdvPlatformParts& aParts) { aParts.Folders.reset(); },
        [](TdvPlatformParts& aParts) { aParts.FileVersions.reset(); },
        [](TdvPlatformParts& aParts) { aParts.Services.reset(); },
        [](TdvPlatformParts& aParts) { aParts.Processes.reset(); },
        [](TdvPlatformParts& aParts) { aParts.InstalledPrograms.reset(); },
        [](TdvPlatformParts& aParts) { aParts.Shortcuts.reset(); },
        [](TdvPlatformParts& aParts) { aParts.Facts.reset(); },
    };
    for (size_t i = 0; i < drops.size(); ++i) {
        // A fresh complete set each time leaves exactly one part missing per check, and the
        // message names which one.
        TdvPlatformParts parts = FakeParts("partial", "/nonexistent");
        drops[i](parts);
        EXPECT_THROW(TdvPlatform(std::move(parts)), std::invalid_argument) << "part " << i;
    }
}

TEST(PlatformChoice, PosixKeepsItsSystemListsInTheSandboxRoot) {
    TdvTempFolder folder;
    TdvSettings settings;
    settings.Platform = TdvPlatformKind::pkPosix;
    settings.SandboxRoot = folder / "box";
    const auto platform = dvCreatePlatform(settings);
    // Even the POSIX platform keeps services and desktop shortcuts under SandboxRoot, as
    // Kept.service and App.lnk.
    ASSERT_EQ(platform->Services().Create({"Kept", "", "\"/opt/x.exe\"", {}}), TdvServiceResult::svrOk);
    EXPECT_TRUE(fs::exists(folder.Path() / "box/Services/Kept.service"));
    EXPECT_EQ(platform->Shortcuts().PathOf(TdvDesktop::dtUser, "App"), folder / "box/Desktop/App.lnk");
}

// ---- Process facts

TEST(ProcessFacts, ArgumentsComeFromTheKernel) {
    const std::vector<std::string> arguments = dvProcessArguments();
    ASSERT_FALSE(arguments.empty());
    // The first argument is the test binary's path.
    EXPECT_EQ(dvToPath(arguments[0]).filename(), "PlatformTests");
}

TEST(ProcessFacts, NumberFormatOfNamedLocales) {
    TdvNumberFormat format;
    // The C locale has no thousands separator and a dot for decimals, and an unknown locale
    // returns false.
    ASSERT_TRUE(dvNumberFormatOfLocale("C", format));
    EXPECT_EQ(format.ThousandSeparator, "");
    EXPECT_EQ(format.DecimalSeparator, ".");
    EXPECT_FALSE(dvNumberFormatOfLocale("xx_NOWHERE.UTF-8", format));

    // Named locales depend on what the machine has generated, so the test skips when tr_TR.UTF-8
    // is missing; its separators are the reverse of en_US's.
    if (!dvNumberFormatOfLocale("tr_TR.UTF-8", format))
        GTEST_SKIP() << "tr_TR.UTF-8 is not installed (Scripts/setup.sh generates it)";
    EXPECT_EQ(format.ThousandSeparator, ".");
    EXPECT_EQ(format.DecimalSeparator, ",");
    ASSERT_TRUE(dvNumberFormatOfLocale("en_US.UTF-8", format));
    EXPECT_EQ(format.ThousandSeparator, ",");
    EXPECT_EQ(format.DecimalSeparator, ".");
}

} // namespace
