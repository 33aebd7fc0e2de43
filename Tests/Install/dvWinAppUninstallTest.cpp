/*
 * Tests that registering an uninstall entry writes eight named values in a fixed order to the
 * platform's installed-programs list. Tests also check that desktop shortcuts are created only
 * once, are placed according to the all-users flag, and are refused when their names would leave
 * their folder. Each test makes its calls through dvPlatform() and then looks for files under the
 * fixture platform's sandbox. The fixture's platform must therefore be the one those calls reach.
 */
#include "Install/dvWin.AppUninstall.h"

#include "Install/dvFakePlatform.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

class UninstallEntryAndShortcut : public ::testing::Test {
protected:
    // Reads back every value stored under aKey. The tests treat an empty result as a missing
    // entry.
    std::optional<TdvEntryValues> Entry(const std::string& aKey) {
        return dvPlatform().InstalledPrograms().Read(aKey);
    }

    // The fake platform whose sandbox holds the entry and shortcut files. gtest builds a fresh
    // fixture for each test, so no state carries between tests.
    TFakePlatform FPlatform;
};

TEST_F(UninstallEntryAndShortcut, EntryHoldsTheEightValuesInOrder) {
    const std::string folder = "/opt/Dravelo Console/";
    // The version comes from the program file, not from a RegisterUninstall argument. {1,2,3,4} is
    // expected as "1.234": the first number, a dot, then the other three run together.
    FPlatform.Versions()[folder + "DraveloMgr.exe"] = TdvFileVersion{1, 2, 3, 4};
    const std::string command = folder + "Uninstall.exe /Console \"Dravelo Console\"";
    // The display name is empty here, so the key becomes DisplayName.
    RegisterUninstall("Dravelo Console", folder + "DraveloMgr.exe", "", command);
    const TdvEntryValues expected = {
        TdvEntryValue::OfText("DisplayIcon", folder + "DraveloMgr.exe"),
        TdvEntryValue::OfText("DisplayName", "Dravelo Console"),
        TdvEntryValue::OfText("DisplayVersion", "1.234"),
        TdvEntryValue::OfText("InstallLocation", folder),
        TdvEntryValue::OfInteger("NoModify", 1),
        TdvEntryValue::OfInteger("NoRepair", 1),
        TdvEntryValue::OfText("UninstallString", command),
        TdvEntryValue::OfText("Publisher", "Dravelo"),
    };
    EXPECT_EQ(Entry("Dravelo Console"), expected);
    // The folder with its blank starts the command unquoted, as given.
    EXPECT_EQ(Entry("Dravelo Console")->at(6).Text.rfind("/opt/Dravelo Console/Uninstall.exe /Console", 0),
              0u);
}

TEST_F(UninstallEntryAndShortcut, SecondInstallationOverwritesTheValuesAndKeepsOthers) {
    RegisterUninstall("Dravelo Console", "/opt/A/DraveloMgr.exe", "First", "/opt/A/Uninstall.exe");
    // This value is written outside RegisterUninstall to show that registering again does not
    // clear the entry.
    ASSERT_TRUE(dvPlatform().InstalledPrograms().WriteValues("Dravelo Console",
                                                             {TdvEntryValue::OfText("Comments", "kept")}));
    // The empty display name again falls back to the key, so DisplayName stays the same while the
    // paths move to B.
    RegisterUninstall("Dravelo Console", "/opt/B/DraveloMgr.exe", "", "/opt/B/Uninstall.exe");
    const auto entry = Entry("Dravelo Console");
    ASSERT_TRUE(entry.has_value());
    // The eight rewritten values keep their slots, and the extra value follows them at index 8.
    ASSERT_EQ(entry->size(), 9u);
    EXPECT_EQ(entry->at(0), TdvEntryValue::OfText("DisplayIcon", "/opt/B/DraveloMgr.exe"));
    EXPECT_EQ(entry->at(1), TdvEntryValue::OfText("DisplayName", "Dravelo Console"));
    EXPECT_EQ(entry->at(3), TdvEntryValue::OfText("InstallLocation", "/opt/B/"));
    EXPECT_EQ(entry->at(6), TdvEntryValue::OfText("UninstallString", "/opt/B/Uninstall.exe"));
    EXPECT_EQ(entry->at(8), TdvEntryValue::OfText("Comments", "kept"));
}

TEST_F(UninstallEntryAndShortcut, ProgramWithoutVersionInformation) {
    RegisterUninstall("App", "/opt/App/app.exe", "Shown Name", "/opt/App/Uninstall.exe");
    const auto entry = Entry("App");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->at(1), TdvEntryValue::OfText("DisplayName", "Shown Name"));
    // With no version record in the file, the version is four zeros joined by dots rather than the
    // short form from the first test.
    EXPECT_EQ(entry->at(2), TdvEntryValue::OfText("DisplayVersion", "0.0.0.0"));
}

TEST_F(UninstallEntryAndShortcut, KeyThatCouldEscapeTheListWritesNothing) {
    // Parent steps, a slash and the empty key are each dropped without writing anything.
    for (const std::string key : {"../Escaped", "a/b", "..", ""})
        RegisterUninstall(key, "/opt/x.exe", "", "cmd");
    EXPECT_TRUE(dvPlatform().InstalledPrograms().Keys().empty());
    EXPECT_FALSE(fs::exists(FPlatform.Sandbox().Path() / "Escaped.entry"));
}

TEST_F(UninstallEntryAndShortcut, ShortcutIsWrittenOnlyOnce) {
    const std::string target = "/opt/Dravelo Console/DraveloMgr.exe";
    EXPECT_TRUE(CreateDesktopShortcut("Dravelo Console", target, "Dravelo", false));
    const auto shortcut = dvPlatform().Shortcuts().Read(TdvDesktop::dtUser, "Dravelo Console");
    ASSERT_TRUE(shortcut.has_value());
    // The working folder is the target's folder with its trailing slash.
    EXPECT_EQ(*shortcut, (TdvShortcut{target, "/opt/Dravelo Console/", "Dravelo"}));
    EXPECT_TRUE(fs::exists(FPlatform.Sandbox().Path() / "Desktop/Dravelo Console.lnk"));

    // The second attempt leaves the first shortcut alone.
    EXPECT_FALSE(CreateDesktopShortcut("Dravelo Console", "/opt/Other/DraveloMgr.exe", "Other", false));
    // Comparing the whole optional shows the target, folder and description are unchanged.
    EXPECT_EQ(dvPlatform().Shortcuts().Read(TdvDesktop::dtUser, "Dravelo Console"), shortcut);
}

TEST_F(UninstallEntryAndShortcut, AllUsersShortcutGoesOnTheCommonDesktop) {
    EXPECT_TRUE(
        CreateDesktopShortcut("Dravelo Sunucusu (ABC)", "/opt/D/DraveloSrv-ABC.exe", "Dravelo", true));
    EXPECT_TRUE(fs::exists(FPlatform.Sandbox().Path() / "Users/Public/Desktop/Dravelo Sunucusu (ABC).lnk"));
    // The all-users shortcut does not show up on the user desktop.
    EXPECT_FALSE(dvPlatform().Shortcuts().Read(TdvDesktop::dtUser, "Dravelo Sunucusu (ABC)").has_value());
}

TEST_F(UninstallEntryAndShortcut, ShortcutNameThatCouldEscapeTheDesktopIsRefused) {
    EXPECT_FALSE(CreateDesktopShortcut("../Escaped", "/opt/x.exe", "", false));
    // A slash inside the name is refused the same way as a parent step.
    EXPECT_FALSE(CreateDesktopShortcut("a/b", "/opt/x.exe", "", false));
    EXPECT_FALSE(fs::exists(FPlatform.Sandbox().Path() / "Escaped.lnk"));
}

} // namespace
