/*
 * Checks the shortcut contract that every system platform in the fixture must keep: create, read
 * back, refuse to replace, remove, and the file path of each shortcut. The shortcuts are tested on
 * the user and all-users desktops under the test's root. A separate test checks the text that the
 * freedesktop entry writer makes and the reader that refuses malformed entries.
 */
#include "Platform/dvPlatformFolders.h"
#include "Platform/dvPlatformShortcuts.h"
#include "Platform/dvSandboxPrograms.h"

#include "dvSystemPartsFixture.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes, with no newline translation, so that a refused Create can be
// shown to have left the file byte-for-byte unchanged.
std::string ReadFile(const fs::path& aPath) {
    std::ifstream file(aPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class ShortcutsContract : public TSystemPartsTest {
protected:
    // The shortcuts part of the platform that SetUp built for the current parameter.
    TdvShortcuts& Shortcuts() { return FPlatform->Shortcuts(); }
};

TEST_P(ShortcutsContract, NewShortcutIsWrittenOnceAndReadBack) {
    const TdvShortcut shortcut{"/opt/Dravelo Console/DraveloMgr.exe", "/opt/Dravelo Console/", "Dravelo"};
    ASSERT_TRUE(Shortcuts().Create(TdvDesktop::dtUser, "Dravelo Console", shortcut));
    EXPECT_EQ(Shortcuts().Read(TdvDesktop::dtUser, "Dravelo Console"), shortcut);
    const std::string path = Shortcuts().PathOf(TdvDesktop::dtUser, "Dravelo Console");
    const std::string before = ReadFile(path);

    // An existing shortcut is never replaced.
    EXPECT_FALSE(Shortcuts().Create(TdvDesktop::dtUser, "Dravelo Console", {"/elsewhere.exe", "/", "Other"}));
    EXPECT_EQ(ReadFile(path), before);
    // Desktops are separate: a user-desktop shortcut is not visible on the all-users desktop.
    EXPECT_FALSE(Shortcuts().Read(TdvDesktop::dtAllUsers, "Dravelo Console").has_value());

    EXPECT_TRUE(Shortcuts().Remove(TdvDesktop::dtUser, "Dravelo Console"));
    EXPECT_FALSE(Shortcuts().Read(TdvDesktop::dtUser, "Dravelo Console").has_value());
    // Removing again reports false, because there is nothing left to remove.
    EXPECT_FALSE(Shortcuts().Remove(TdvDesktop::dtUser, "Dravelo Console"));
}

TEST_P(ShortcutsContract, EveryCharacterOfTheTargetComesBack) {
    // The target, folder and description hold quotes, shell metacharacters, a percent sign,
    // backslashes, non-ASCII text, a leading space, a tab and a newline; each must survive the
    // write and read unchanged.
    const TdvShortcut shortcut{"/opt/a \"b\" $HOME `x` 100% \\ ş/Srv.exe", " /lead space/\ttab\n",
                               "Line\nTwo \\ %"};
    ASSERT_TRUE(Shortcuts().Create(TdvDesktop::dtAllUsers, "Dravelo Sunucusu (ABC)", shortcut));
    EXPECT_EQ(Shortcuts().Read(TdvDesktop::dtAllUsers, "Dravelo Sunucusu (ABC)"), shortcut);
}

TEST_P(ShortcutsContract, NamesThatCouldEscapeTheDesktopAreRefused) {
    // The names are empty, contain a separator, are a parent reference or contain a newline. Each
    // must be refused by Create, PathOf and Read alike.
    for (const std::string name : {"", "../Outside", "a/b", "a\\b", "..", "x\ny"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(Shortcuts().Create(TdvDesktop::dtUser, name, {"/x.exe", "/", ""}));
        EXPECT_EQ(Shortcuts().PathOf(TdvDesktop::dtUser, name), "");
        EXPECT_FALSE(Shortcuts().Read(TdvDesktop::dtUser, name).has_value());
    }
    // From root/Desktop, the name "../Outside" would resolve to root/Outside.lnk, so that file
    // must not exist after the loop.
    EXPECT_FALSE(fs::exists(FFolder.Path() / "root/Outside.lnk"));
}

TEST_P(ShortcutsContract, LinkFilesLieOnTheSandboxDesktops) {
    // The root is compared after dvResolvedPath in SetUp, so the expected paths are built on the
    // resolved root.
    EXPECT_EQ(dvToPath(Shortcuts().PathOf(TdvDesktop::dtUser, "App")), fs::path(FRoot) / "Desktop/App.lnk");
    EXPECT_EQ(dvToPath(Shortcuts().PathOf(TdvDesktop::dtAllUsers, "App")),
              fs::path(FRoot) / "Users/Public/Desktop/App.lnk");
}

// Runs every ShortcutsContract test once per entry of kSystemPlatforms and names each run after
// its platform.
INSTANTIATE_TEST_SUITE_P(Implementations, ShortcutsContract, ::testing::ValuesIn(kSystemPlatforms),
                         SystemPlatformName);

TEST(DesktopEntries, ShortcutIsAFreedesktopEntry) {
    const std::string text =
        dvDesktopEntryText("Dravelo Console", {"/opt/D C/DraveloMgr.exe", "/opt/D C/", "Dravelo"});
    // Exec is quoted because the path holds spaces, while Path is written bare.
    EXPECT_EQ(text, "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Dravelo Console\nComment=Dravelo\n"
                    "Exec=\"/opt/D C/DraveloMgr.exe\"\nPath=/opt/D C/\nTerminal=false\n");
    EXPECT_FALSE(dvShortcutOfDesktopEntry("[Other]\nExec=\"/x\"\n").has_value());
    // An Exec value without quotes is refused, as is a file whose section is not [Desktop Entry].
    EXPECT_FALSE(dvShortcutOfDesktopEntry("[Desktop Entry]\nExec=unquoted\n").has_value());
}

} // namespace
