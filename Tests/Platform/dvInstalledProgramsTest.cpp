/*
 * Runs one contract over every system platform in kSystemPlatforms. Installed-program entries must
 * keep their values in write order, match keys and value names ignoring case, merge on rewrite,
 * refuse unusable names, and lose nothing to concurrent writers. Two sandbox-only tests pin the
 * on-disk form: one entry file per key, made of name=kind:value lines.
 */
#include "Platform/dvPlatformInstalledPrograms.h"

#include "dvSystemPartsFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

class InstalledProgramsContract : public TSystemPartsTest {
protected:
    TdvInstalledPrograms& Programs() { return FPlatform->InstalledPrograms(); }
};

TEST_P(InstalledProgramsContract, EntryKeepsItsValuesInTheirOrder) {
    const TdvEntryValues values = {
        TdvEntryValue::OfText("DisplayIcon", "/opt/Dravelo Console/DraveloMgr.exe"),
        TdvEntryValue::OfInteger("NoModify", 1),
        TdvEntryValue::OfText("UninstallString", "/opt/x/Uninstall.exe /Console \"Dravelo Console\""),
        TdvEntryValue::OfText("Lines", "one\ntwo\\n\r"),
        TdvEntryValue::OfText("Empty", ""),
        TdvEntryValue::OfInteger("Largest", UINT32_MAX),
        TdvEntryValue::OfText("Türkçe", "Güncelleme Modülü"),
    };
    // Reading with a different case finds the same entry, and Keys reports the key as first
    // written.
    ASSERT_TRUE(Programs().WriteValues("Dravelo Console", values));
    EXPECT_EQ(Programs().Read("Dravelo Console"), values);
    EXPECT_EQ(Programs().Read("DRAVELO console"), values);
    EXPECT_EQ(Programs().Keys(), std::vector<std::string>{"Dravelo Console"});
}

TEST_P(InstalledProgramsContract, WritingAgainOverwritesNamedValuesAndKeepsTheOthers) {
    ASSERT_TRUE(
        Programs().WriteValues("App", {TdvEntryValue::OfText("A", "1"), TdvEntryValue::OfText("Own", "x"),
                                       TdvEntryValue::OfInteger("B", 2)}));
    ASSERT_TRUE(
        Programs().WriteValues("app", {TdvEntryValue::OfInteger("b", 3), TdvEntryValue::OfText("A", "one"),
                                       TdvEntryValue::OfText("C", "new")}));
    // Rewritten names keep their place but take the new spelling, so B becomes b. The untouched
    // Own stays, the new C goes last, and the key keeps its first spelling, App.
    const TdvEntryValues expected = {TdvEntryValue::OfText("A", "one"), TdvEntryValue::OfText("Own", "x"),
                                     TdvEntryValue::OfInteger("b", 3), TdvEntryValue::OfText("C", "new")};
    EXPECT_EQ(Programs().Read("App"), expected);
    EXPECT_EQ(Programs().Keys(), std::vector<std::string>{"App"});
}

TEST_P(InstalledProgramsContract, RemovedEntryIsGone) {
    ASSERT_TRUE(Programs().WriteValues("App", {TdvEntryValue::OfText("A", "1")}));
    EXPECT_TRUE(Programs().Remove("APP"));
    EXPECT_FALSE(Programs().Read("App").has_value());
    // A second removal finds nothing and reports false.
    EXPECT_FALSE(Programs().Remove("App"));
    EXPECT_TRUE(Programs().Keys().empty());
}

TEST_P(InstalledProgramsContract, KeysAndValueNamesThatCouldEscapeAreRefused) {
    // Keys that are empty or carry separators, dot-dot or a tab are refused for writing, reading
    // and removing alike.
    for (const std::string key : {"", "a/b", "..", "../../Services/x", "a\\b", "tab\tkey"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(Programs().WriteValues(key, {TdvEntryValue::OfText("A", "1")}));
        EXPECT_FALSE(Programs().Read(key).has_value());
        EXPECT_FALSE(Programs().Remove(key));
    }
    // These value names clash with the entry file's line form: = splits name from value, a newline
    // ends a line, and a leading # marks a line that is skipped.
    for (const std::string name : {"", "a=b", "line\nbreak", "#comment"})
        EXPECT_FALSE(Programs().WriteValues("App", {TdvEntryValue::OfText(name, "1")})) << name;
    EXPECT_TRUE(Programs().Keys().empty());
    // The dot-dot key must not have created a file outside the store.
    EXPECT_FALSE(fs::exists(FFolder.Path() / "root/Services/x.entry"));
}

TEST_P(InstalledProgramsContract, WritersAtOnceLoseNoValue) {
    // Four threads each add fifteen distinct names to one entry. All 60 must survive, so no write
    // may overwrite another's values.
    constexpr int kThreads = 4;
    constexpr int kEach = 15;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                EXPECT_TRUE(Programs().WriteValues(
                    "Shared",
                    {TdvEntryValue::OfInteger("V" + std::to_string(t) + "_" + std::to_string(i), 1)}));
        });
    for (std::thread& writer : writers)
        writer.join();
    const auto values = Programs().Read("Shared");
    ASSERT_TRUE(values.has_value());
    EXPECT_EQ(values->size(), static_cast<size_t>(kThreads * kEach));
}

INSTANTIATE_TEST_SUITE_P(Implementations, InstalledProgramsContract, ::testing::ValuesIn(kSystemPlatforms),
                         SystemPlatformName);

TEST(SandboxInstalledPrograms, EachEntryIsAReadableFileUnderTheRoot) {
    TdvTempFolder folder;
    const auto platform = dvCreateSandboxPlatform(folder / "root");
    ASSERT_TRUE(platform->InstalledPrograms().WriteValues(
        "Dravelo Console",
        {TdvEntryValue::OfText("DisplayName", "Dravelo Console"), TdvEntryValue::OfInteger("NoModify", 1)}));
    std::ifstream file(folder.Path() / "root/Uninstall/Dravelo Console.entry");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Text values are written with text: and integers with dword:, one line each, in write order.
    EXPECT_EQ(text, "DisplayName=text:Dravelo Console\nNoModify=dword:1\n");
}

TEST(SandboxInstalledPrograms, ValuesOfAnUnknownKindAreSkipped) {
    TdvTempFolder folder;
    const auto platform = dvCreateSandboxPlatform(folder / "root");
    fs::create_directories(folder.Path() / "root/Uninstall");
    std::ofstream(folder.Path() / "root/Uninstall/Odd.entry")
        << "A=text:1\nB=binary:00ff\nC=dword:4294967296\nD=dword:-1\n# note\nE=dword:7\n";
    const TdvEntryValues expected = {TdvEntryValue::OfText("A", "1"), TdvEntryValue::OfInteger("E", 7)};
    EXPECT_EQ(platform->InstalledPrograms().Read("Odd"), expected);
}

} // namespace
