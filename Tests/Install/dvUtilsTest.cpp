/*
 * Tests the install helper functions against a TFakePlatform and real temporary folders. The
 * helpers covered are folder lookup, path trimming, deletion, the retrying copy with its backup,
 * service and version names, number and size formatting, the three-digit byte encoding, CRC-32,
 * text normalization, validators and command-line role checks. The copy tests pass a
 * TdvCopyOptions whose Sleep and OnAttemptFailed callbacks record pauses and failures instead of
 * waiting. Those callbacks let a test count attempts, and change files between attempts, without
 * real delays. Random content comes from a seeded generator, so a failing case repeats the same
 * way.
 */
#include "Install/dvUtils.h"

#include "Install/dvFakePlatform.h"
#include "Runtime/dvFakeClock.h"
#include "dvTempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Reads a whole file; a file that cannot be opened reads as an empty string.
std::string ReadFile(const fs::path& aPath) {
    std::ifstream file(aPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The temporary stream is closed at the end of the statement, so the content is on disk before the
// next line and any earlier content is replaced.
void WriteFile(const fs::path& aPath, const std::string& aContent) {
    std::ofstream(aPath, std::ios::binary) << aContent;
}

// A fixed seed gives the same bytes on every run. Each byte keeps only the low 8 bits of a
// generator output.
std::string RandomBytes(size_t aSize, unsigned aSeed) {
    std::mt19937 generator(aSeed);
    std::string bytes(aSize, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(generator());
    return bytes;
}

// Sorted so that comparisons do not depend on the order directory_iteration happens to return.
std::vector<std::string> FileNamesIn(const fs::path& aFolder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(aFolder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// ---- Folder locations

class FolderLocations : public ::testing::Test {
protected:
    // Points common app data, the system folder and the program file into the temp folder, so
    // every folder the helpers create lands there and is removed with it.
    void SetUp() override {
        FPlatform.Folders().Special[TdvSpecialFolder::sfCommonAppData] = FFolder / "ProgramData";
        FPlatform.Folders().System = FFolder / "Windows/System32";
        FPlatform.Folders().ProgramFile = FFolder / "bin/DraveloSetup.exe";
    }

    TdvTempFolder FFolder;
    TFakePlatform FPlatform;
};

// Each folder is trimmed and given exactly one trailing separator. A folder already ending in one
// is left as it is, the root "/" stays "/", and an unset folder stays empty rather than becoming
// "/".
TEST_F(FolderLocations, EveryFolderEndsWithOneSeparatorAndIsTrimmed) {
    FPlatform.Folders().Special[TdvSpecialFolder::sfUserDesktop] = "  /home/ayşe/Desktop ";
    FPlatform.Folders().Special[TdvSpecialFolder::sfCommonDesktop] = "/srv/desk/";
    FPlatform.Folders().Windows = "/";
    EXPECT_EQ(GetUserDesktopFolder(), "/home/ayşe/Desktop/");
    EXPECT_EQ(GetCommonDesktopFolder(), "/srv/desk/");
    EXPECT_EQ(GetWindowsFolder(), "/");
    EXPECT_EQ(GetProgramFilesFolder(), ""); // the system has none
    EXPECT_EQ(PathDelimiter(), "/");
}

// The fallback order is: a fixed subfolder of common app data, then the same subfolder of the
// system folder, then "Data/" beside the program file. When none of the three is set, the result
// is empty.
TEST_F(FolderLocations, DataRootIsCommonAppDataThenSystemThenProgramFolder) {
    EXPECT_EQ(GetDataRoot(), FFolder / "ProgramData/Dravelo/");
    FPlatform.Folders().Special.erase(TdvSpecialFolder::sfCommonAppData);
    EXPECT_EQ(GetDataRoot(), FFolder / "Windows/System32/Dravelo/");
    FPlatform.Folders().System = "";
    EXPECT_EQ(GetDataRoot(), FFolder / "bin/Data/");
    FPlatform.Folders().ProgramFile = "";
    EXPECT_EQ(GetDataRoot(), "");
}

// The app folder is named after the program file without its extension. GetAppFolder creates every
// missing level, and the UI settings file lives inside it.
TEST_F(FolderLocations, AppFolderIsCreatedWithItsParents) {
    const std::string expected = FFolder / "ProgramData/Dravelo/DraveloSetup/";
    EXPECT_FALSE(fs::exists(expected));
    EXPECT_EQ(GetAppFolder(), expected);
    EXPECT_TRUE(fs::is_directory(expected));
    EXPECT_EQ(GetUISettingsFile(), expected + "UISettings.ini");
}

// A temp path made only of blanks counts as unset after trimming, so "Temp/" under the current
// folder is used.
TEST_F(FolderLocations, TempFolderFallsBackToTheCurrentFolder) {
    FPlatform.Folders().Temp = FFolder / "tmp";
    FPlatform.Folders().Current = FFolder / "work";
    EXPECT_EQ(GetTempFolder(), FFolder / "tmp/");
    FPlatform.Folders().Temp = " ";
    EXPECT_EQ(GetTempFolder(), FFolder / "work/Temp/");
}

// An empty name falls back to the program file's base name, and with no program file to a fixed
// name. The folder is only named, not created.
TEST_F(FolderLocations, TempSubFolderNamedByCallerThenProgramThenFixedName) {
    FPlatform.Folders().Temp = "/tmp";
    EXPECT_EQ(GetTempSubFolder("DraveloSrv"), "/tmp/DraveloSrv/");
    EXPECT_EQ(GetTempSubFolder(""), "/tmp/DraveloSetup/");
    FPlatform.Folders().ProgramFile = "";
    EXPECT_EQ(GetTempSubFolder(""), "/tmp/TempApp65000/");
    EXPECT_FALSE(fs::exists("/tmp/TempApp65000/")); // only named, not created
}

// ---- Paths

TEST(PathHelpers, IncludeTrailingBackslash) {
    // Blank input, once trimmed, stays empty instead of becoming a lone separator.
    const std::pair<std::string, std::string> cases[] = {
        {"/a/b", "/a/b/"}, {"/a/b/", "/a/b/"}, {"  /a/b  ", "/a/b/"},     {" /a/b/ ", "/a/b/"}, {"", ""},
        {"   ", ""},       {"/", "/"},         {"relative", "relative/"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(IncludeTrailingBackslash(path), expected) << "'" << path << "'";
}

// Surrounding blanks are trimmed. A regular file, a missing path and an empty path all give false.
TEST(PathHelpers, DirectoryExistsTrimsAndTellsFilesApart) {
    TdvTempFolder folder;
    WriteFile(folder.Path() / "file", "x");
    EXPECT_TRUE(DirectoryExists("  " + folder.Text() + "  "));
    EXPECT_FALSE(DirectoryExists(folder / "file"));
    EXPECT_FALSE(DirectoryExists(folder / "missing"));
    EXPECT_FALSE(DirectoryExists(""));
}

TEST(ForceDirectoriesTest, CreatesEveryMissingLevel) {
    TdvTempFolder folder;
    // The path is trimmed before use. Asking again for a folder that exists, with a trailing
    // separator, still succeeds.
    EXPECT_TRUE(ForceDirectories(" " + (folder / "a/b/c") + " "));
    EXPECT_TRUE(fs::is_directory(folder.Path() / "a/b/c"));
    EXPECT_TRUE(ForceDirectories(folder / "a/b/c/")); // already there
}

TEST(ForceDirectoriesTest, EmptyPathIsRefused) {
    EXPECT_FALSE(ForceDirectories(""));
    EXPECT_FALSE(ForceDirectories("  "));
}

// A failure at one level returns false but keeps the levels already made. A regular file in the
// way also fails and is left untouched.
TEST(ForceDirectoriesTest, LevelThatCannotBeCreatedFailsButKeepsTheLevelsBefore) {
    TdvTempFolder folder;
    const std::string tooLong(300, 'x'); // longer than any file system allows for one name
    EXPECT_FALSE(ForceDirectories(folder / ("a/b/" + tooLong + "/c")));
    EXPECT_TRUE(fs::is_directory(folder.Path() / "a/b"));

    WriteFile(folder.Path() / "a/file", "in the way");
    EXPECT_FALSE(ForceDirectories(folder / "a/file/c"));
    EXPECT_TRUE(fs::is_regular_file(folder.Path() / "a/file"));
}

// ---- Deleting

TEST(Deleting, FolderWithNestedFilesAndReadOnlyEntriesGoes) {
    TdvTempFolder folder;
    fs::create_directories(folder.Path() / "gone/sub/deeper");
    WriteFile(folder.Path() / "gone/a.txt", "a");
    WriteFile(folder.Path() / "gone/sub/deeper/b.txt", "b");
    // Read-only entries inside the folder must not stop the deletion.
    fs::permissions(folder.Path() / "gone/a.txt", fs::perms::owner_read);
    fs::permissions(folder.Path() / "gone/sub/deeper/b.txt", fs::perms::owner_read);
    EXPECT_TRUE(DeleteFolder(folder / "gone"));
    EXPECT_FALSE(fs::exists(folder.Path() / "gone"));
    // A folder that is already gone counts as deleted, unlike DeleteFileOrFolder on a missing
    // file.
    EXPECT_TRUE(DeleteFolder(folder / "gone")); // nothing left to delete
}

TEST(Deleting, LinksInsideAFolderAreRemovedNotFollowed) {
    TdvTempFolder folder;
    fs::create_directories(folder.Path() / "keep");
    WriteFile(folder.Path() / "keep/precious.txt", "keep me");
    fs::create_directories(folder.Path() / "gone");
    // Links inside the folder are removed as links; the folder and file they point to must keep
    // their content.
    fs::create_directory_symlink(folder.Path() / "keep", folder.Path() / "gone/link-to-folder");
    fs::create_symlink(folder.Path() / "keep/precious.txt", folder.Path() / "gone/link-to-file");
    EXPECT_TRUE(DeleteFolder(folder / "gone"));
    EXPECT_EQ(ReadFile(folder.Path() / "keep/precious.txt"), "keep me");

    fs::create_directory_symlink(folder.Path() / "keep", folder.Path() / "top-link");
    EXPECT_TRUE(DeleteFileOrFolder(folder / "top-link"));
    // symlink_status looks at the link itself, so this shows the link is gone while its target
    // folder remains.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder.Path() / "top-link")));
    EXPECT_EQ(ReadFile(folder.Path() / "keep/precious.txt"), "keep me");
}

TEST(Deleting, EmptyPathDeletesNothing) {
    TdvTempFolder folder;
    WriteFile(folder.Path() / "bystander.txt", "x");
    const fs::path before = fs::current_path();
    // With the current folder set to the temp folder, an empty path that resolved to "." would
    // take the bystander file with it. The original folder is restored before the check.
    fs::current_path(folder.Path());
    EXPECT_FALSE(DeleteFolder(""));
    EXPECT_FALSE(DeleteFolder("  "));
    EXPECT_FALSE(DeleteFileOrFolder(""));
    fs::current_path(before);
    EXPECT_TRUE(fs::exists(folder.Path() / "bystander.txt"));
}

TEST(Deleting, FileOrFolder) {
    TdvTempFolder folder;
    WriteFile(folder.Path() / "read-only.txt", "x");
    fs::permissions(folder.Path() / "read-only.txt", fs::perms::owner_read | fs::perms::group_read);
    EXPECT_TRUE(DeleteFileOrFolder(" " + (folder / "read-only.txt") + " "));
    EXPECT_FALSE(fs::exists(folder.Path() / "read-only.txt"));

    fs::create_directories(folder.Path() / "dir/sub");
    WriteFile(folder.Path() / "dir/sub/x", "x");
    EXPECT_TRUE(DeleteFileOrFolder(folder / "dir"));
    EXPECT_FALSE(fs::exists(folder.Path() / "dir"));

    // A missing file, unlike a missing folder, reports failure.
    EXPECT_FALSE(DeleteFileOrFolder(folder / "missing.txt"));
}

// ---- Copying with retries

class CopyWithRetries : public ::testing::Test {
protected:
    // Sleep records each pause instead of waiting and passes the count of pauses so far to
    // FOnPause. OnAttemptFailed records the attempt number, the total number of attempts and the
    // kind of failure.
    TdvCopyOptions Options() {
        TdvCopyOptions options;
        options.Sleep = [this](std::chrono::milliseconds aPause) {
            FPauses.push_back(aPause);
            if (FOnPause)
                FOnPause(FPauses.size());
        };
        options.OnAttemptFailed = [this](int aAttempt, int aAttempts, TdvCopyFailure aFailure,
                                         const std::string&) {
            FFailures.push_back({aAttempt, aAttempts, aFailure});
        };
        return options;
    }
    fs::path Path(const std::string& aRelative) const { return FFolder.Path() / aRelative; }

    struct TFailure {
        int Attempt;
        int Attempts;
        TdvCopyFailure Failure;
    };

    TdvTempFolder FFolder;
    std::vector<std::chrono::milliseconds> FPauses;
    std::vector<TFailure> FFailures;
    std::function<void(size_t aPause)> FOnPause;
};

TEST_F(CopyWithRetries, CopiesIntoNewFoldersInBlocks) {
    const std::string content = RandomBytes(4816 * 20 + 17, 1); // many blocks and a part
    WriteFile(Path("src.bin"), content);
    // Adds the owner-execute bit so the test can check that the copy keeps the source's
    // permissions.
    fs::permissions(Path("src.bin"), fs::perms::owner_exec, fs::perm_options::add);
    // The third argument is the number of retries; attempts are one more, so 120 allows 121
    // attempts. A new destination leaves no backup file and needs no pause.
    EXPECT_TRUE(CopyFileWithRetries(Path("src.bin"), Path("new/folder/dst.exe"), 120, Options()));
    EXPECT_EQ(ReadFile(Path("new/folder/dst.exe")), content);
    EXPECT_NE(fs::status(Path("new/folder/dst.exe")).permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_TRUE(FPauses.empty());
    EXPECT_EQ(FileNamesIn(Path("new/folder")), std::vector<std::string>{"dst.exe"});
}

TEST_F(CopyWithRetries, EmptySourceGivesEmptyCopy) {
    WriteFile(Path("empty"), "");
    // Zero retries still makes one attempt.
    EXPECT_TRUE(CopyFileWithRetries(Path("empty"), Path("copy"), 0, Options()));
    EXPECT_TRUE(fs::is_regular_file(Path("copy")));
    EXPECT_EQ(fs::file_size(Path("copy")), 0u);
}

TEST_F(CopyWithRetries, SameExistingFileIsNotCopied) {
    fs::create_directories(Path("dir"));
    WriteFile(Path("dir/same.bin"), "original");
    fs::create_symlink(Path("dir"), Path("alias"));
    // All four names resolve to the same file, through ".", through ".." and through a linked
    // folder. Each copy reports success without rewriting the file or making a backup.
    const std::string names[] = {Path("dir/same.bin"), Path("dir/./same.bin"), Path("dir/../dir/same.bin"),
                                 Path("alias/same.bin")};
    for (const std::string& destination : names)
        EXPECT_TRUE(CopyFileWithRetries(Path("dir/same.bin"), destination, 120, Options())) << destination;
    EXPECT_EQ(ReadFile(Path("dir/same.bin")), "original");
    EXPECT_EQ(FileNamesIn(Path("dir")), std::vector<std::string>{"same.bin"}); // no backup either
    EXPECT_TRUE(FPauses.empty());
}

TEST_F(CopyWithRetries, NamesDifferingInCaseAreTwoFilesHere) {
    WriteFile(Path("Setup.exe"), "upper");
    WriteFile(Path("setup.exe"), "lower");
    // The file system is case-sensitive, so the copy overwrites the other file rather than seeing
    // the same file.
    EXPECT_TRUE(CopyFileWithRetries(Path("Setup.exe"), Path("setup.exe"), 0, Options()));
    EXPECT_EQ(ReadFile(Path("setup.exe")), "upper");
}

TEST_F(CopyWithRetries, SameMissingFileFailsAfterEveryAttempt) {
    // A missing file is not taken as a copy onto itself. Two retries give three failed attempts,
    // each followed by a pause.
    EXPECT_FALSE(CopyFileWithRetries(Path("ghost"), Path("ghost"), 2, Options()));
    EXPECT_EQ(FPauses.size(), 3u);
}

TEST_F(CopyWithRetries, ExistingDestinationLeavesItsBackupBeside) {
    fs::create_directories(Path("install"));
    WriteFile(Path("install/DraveloSrv.exe"), "old version");
    WriteFile(Path("DraveloSrv.exe"), "new version");
    EXPECT_TRUE(CopyFileWithRetries(Path("DraveloSrv.exe"), Path("install/DraveloSrv.exe"), 120, Options()));
    EXPECT_EQ(ReadFile(Path("install/DraveloSrv.exe")), "new version");

    const auto names = FileNamesIn(Path("install"));
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "DraveloSrv.exe");
    // The backup takes the destination's base name, "_", a number of one to three digits and
    // ".tmp". It keeps the old content and stays after a successful copy.
    EXPECT_THAT(names[1], ::testing::MatchesRegex("DraveloSrv_[0-9]{1,3}\\.tmp"));
    EXPECT_EQ(ReadFile(Path("install") / names[1]), "old version");
}

TEST_F(CopyWithRetries, OlderBackupsAreNeverOverwritten) {
    fs::create_directories(Path("install"));
    // Every backup number from 0 to 999 except 417 is taken, so the backup must land in the only
    // free slot without touching the others.
    for (int n = 0; n < 1000; ++n)
        if (n != 417)
            WriteFile(Path("install/app_" + std::to_string(n) + ".tmp"), "older backup");
    WriteFile(Path("install/app.exe"), "current");
    WriteFile(Path("app.exe"), "next");
    EXPECT_TRUE(CopyFileWithRetries(Path("app.exe"), Path("install/app.exe"), 0, Options()));
    EXPECT_EQ(ReadFile(Path("install/app_417.tmp")), "current");
    EXPECT_EQ(ReadFile(Path("install/app_0.tmp")), "older backup");
}

TEST_F(CopyWithRetries, BackupIsRestoredWhenEveryAttemptFails) {
    fs::create_directories(Path("install"));
    WriteFile(Path("install/app.exe"), "installed");
    // A folder opens for reading on Linux but yields no bytes: every attempt fails after the backup.
    fs::create_directories(Path("not-a-file"));
    // The failure comes after the backup is made. The destination is then restored from the
    // backup, and the backup file disappears.
    EXPECT_FALSE(CopyFileWithRetries(Path("not-a-file"), Path("install/app.exe"), 120, Options()));

    EXPECT_EQ(ReadFile(Path("install/app.exe")), "installed");
    EXPECT_EQ(FileNamesIn(Path("install")), std::vector<std::string>{"app.exe"});
    // 120 retries give 121 attempts, and each one, the last included, is followed by a 1000 ms
    // pause.
    ASSERT_EQ(FPauses.size(), 121u);
    EXPECT_EQ(FPauses.front(), std::chrono::milliseconds(1000));
    ASSERT_EQ(FFailures.size(), 121u);
    EXPECT_EQ(FFailures.front().Attempt, 1);
    EXPECT_EQ(FFailures.back().Attempt, 121);
    EXPECT_EQ(FFailures.back().Attempts, 121);
    EXPECT_EQ(FFailures.back().Failure, TdvCopyFailure::cfIncomplete);
}

TEST_F(CopyWithRetries, MissingSourceLeavesTheDestinationAlone) {
    WriteFile(Path("installed.exe"), "installed");
    // Opening the source fails before any backup is made, so the destination and its folder stay
    // as they were. 3 retries give 4 attempts and 4 pauses.
    EXPECT_FALSE(CopyFileWithRetries(Path("missing.exe"), Path("installed.exe"), 3, Options()));
    EXPECT_EQ(ReadFile(Path("installed.exe")), "installed");
    EXPECT_EQ(FPauses.size(), 4u);
    ASSERT_EQ(FFailures.size(), 4u);
    EXPECT_EQ(FFailures[0].Failure, TdvCopyFailure::cfSourceOpen);
    EXPECT_EQ(FileNamesIn(FFolder.Path()), std::vector<std::string>{"installed.exe"});
}

TEST_F(CopyWithRetries, SourceThatAppearsLaterIsCopiedOnTheNextAttempt) {
    WriteFile(Path("dst"), "old");
    // The source appears during the second pause, so attempt 3 succeeds after two recorded
    // failures. Each failure reports 6 attempts in total, from 5 retries.
    FOnPause = [this](size_t aPause) {
        if (aPause == 2)
            WriteFile(Path("late"), "arrived");
    };
    EXPECT_TRUE(CopyFileWithRetries(Path("late"), Path("dst"), 5, Options()));
    EXPECT_EQ(ReadFile(Path("dst")), "arrived");
    ASSERT_EQ(FFailures.size(), 2u);
    EXPECT_EQ(FFailures[1].Attempt, 2);
    EXPECT_EQ(FFailures[1].Attempts, 6);
}

TEST_F(CopyWithRetries, FailureTextsAreTurkish) {
    EXPECT_EQ(CopyFailureText(TdvCopyFailure::cfSourceOpen), "Kaynak dosya açılamadı");
    EXPECT_EQ(CopyFailureText(TdvCopyFailure::cfDestinationCreate), "Hedef dosya oluşturulamadı");
    EXPECT_EQ(CopyFailureText(TdvCopyFailure::cfIncomplete), "Dosya eksik kopyalandı");
}

TEST_F(CopyWithRetries, PausesGoThroughTheRuntimeClockByDefault) {
    TdvFakeClock clock;
    dvSetClock(&clock);
    // Without a Sleep callback, pauses go to the runtime clock, here a fake one that advances
    // instead of waiting. The default clock is restored before any expectation is checked.
    const bool copied = CopyFileWithRetries(Path("missing.bin"), Path("dst.bin"), 120);
    dvSetClock(nullptr);
    EXPECT_FALSE(copied);
    EXPECT_EQ(clock.NowMs(), 121000u); // one pause of 1000 ms after each of the 121 attempts
}

// ---- Service and version names

TEST(ServiceNames, FromTheFileName) {
    // The suffix is the text of the file's base name after its first "-", or after its first "_"
    // if it has no "-", up to the extension. It is appended as "_suffix" to a fixed prefix, and an
    // empty suffix leaves the prefix alone. For "Srv_a-b.exe" the "-" wins, giving the suffix "b".
    const std::pair<std::string, std::string> cases[] = {
        {"DraveloSrv-ABC123.exe", "DraveloServer_ABC123"},
        {"C:/Program Files/Dravelo/DraveloSrv-X.exe", "DraveloServer_X"},
        {"/opt/dravelo/Setup_1.exe", "DraveloServer_1"},
        {"Srv-a_b.exe", "DraveloServer_a_b"},
        {"Srv_a-b.exe", "DraveloServer_b"}, // a "-" anywhere is taken before any "_"
        {"DraveloSrv.exe", "DraveloServer"},
        {"Dravelo-.exe", "DraveloServer"},              // nothing after the mark
        {"/opt/my-folder/DraveloSrv", "DraveloServer"}, // marks in folders do not count
    };
    for (const auto& [file, expected] : cases)
        EXPECT_EQ(ServiceNameOfFile(file), expected) << file;
    EXPECT_EQ(GetServiceName(), "");
}

TEST(ServiceNames, EmptyNameMeansTheProgramsOwnFile) {
    TFakePlatform platform;
    platform.Folders().ProgramFile = "/opt/dravelo/DraveloSrv-Q7.exe";
    // An empty file name means the program's own file, here taken from the fake platform.
    EXPECT_EQ(ServiceSuffixOfFile(""), "Q7");
    EXPECT_EQ(ServiceNameOfFile(""), "DraveloServer_Q7");
}

TEST(FileVersions, ShortAndFullTexts) {
    TFakePlatform platform;
    struct Case {
        TdvFileVersion Version;
        std::string Short;
        std::string Full;
    };
    const Case cases[] = {
        {{1, 2, 3, 4}, "1.234", "1.2.3.4"},
        {{1, 2, 0, 0}, "1.2", "1.2.0.0"},
        {{1, 0, 0, 0}, "1.0", "1.0.0.0"},
        {{3, 10, 0, 0}, "3.1", "3.10.0.0"},
        {{2, 0, 5, 0}, "2.5", "2.0.5.0"},
        {{0, 0, 0, 0}, "0.0", "0.0.0.0"},
        {{10, 0, 0, 0}, "10.0", "10.0.0.0"},
        {{5, 1, 2, 30}, "5.15", "5.1.2.30"},
        {{65535, 655, 0, 0}, "65535.655", "65535.655.0.0"},
    };
    for (const Case& c : cases) {
        platform.Versions()["app.exe"] = c.Version;
        EXPECT_EQ(FileVersionShort("app.exe"), c.Short) << c.Full;
        EXPECT_EQ(FileVersionFull("app.exe"), c.Full);
    }
    EXPECT_EQ(FileVersionShort("none.exe"), "0.0.0.0");
    EXPECT_EQ(FileVersionFull("none.exe"), "1.0.0.0");
}

// ---- Numbers and sizes

TEST(NumberTexts, ZeroPad) {
    // Pads with zeros up to the width and leaves longer numbers as they are. For a negative number
    // the sign goes before the padding, which counts digits only: -5 at width 4 becomes "-005".
    EXPECT_EQ(ZeroPad(3, 7), "007");
    EXPECT_EQ(ZeroPad(3, 255), "255");
    EXPECT_EQ(ZeroPad(2, 1234), "1234");
    EXPECT_EQ(ZeroPad(0, 0), "0");
    EXPECT_EQ(ZeroPad(4, -5), "-005");
}

TEST(NumberTexts, FormatByteSizeWithGivenSeparators) {
    const TdvNumberFormat english{",", "."};
    const TdvNumberFormat turkish{".", ","};
    constexpr int64_t KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024;
    struct Case {
        int MaxUnit;
        int64_t Size;
        std::string English;
        std::string Turkish;
    };
    // MaxUnit caps the unit at 0 bytes, 1 KB, 2 MB, 3 GB or 4 TB; values out of range are clamped,
    // a negative one to bytes and one above 4 to TB. Sizes stay in bytes below 1024, and negative
    // sizes stay in bytes. Larger sizes are divided by 1024 per unit and shown with two decimals,
    // so 1536 gives 1.50 KB. INT64_MAX / 2^40 is just under 8388608, which rounds to 8,388,608.00
    // TB.
    const Case cases[] = {
        {2, 0, "0 Bayt", "0 Bayt"},
        {2, 512, "512 Bayt", "512 Bayt"},
        {2, 1023, "1,023 Bayt", "1.023 Bayt"},
        {2, 1536, "1.50 KB", "1,50 KB"},
        {2, 1152, "1.13 KB", "1,13 KB"}, // 1.125 rounds away from zero
        {2, 5 * GiB, "5,120.00 MB", "5.120,00 MB"},
        {0, 5 * MiB, "5,242,880 Bayt", "5.242.880 Bayt"},
        {4, 5 * GiB, "5.00 GB", "5,00 GB"},
        {19, 3 * KiB * GiB, "3.00 TB", "3,00 TB"},
        {25, 2048 * KiB * GiB, "2,048.00 TB", "2.048,00 TB"}, // beyond the last unit stays in TB
        {-3, 4096, "4,096 Bayt", "4.096 Bayt"},
        {2, -2048, "-2,048 Bayt", "-2.048 Bayt"},
        {4, INT64_MAX, "8,388,608.00 TB", "8.388.608,00 TB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatByteSize(c.MaxUnit, c.Size, english), c.English) << c.Size;
        EXPECT_EQ(FormatByteSize(c.MaxUnit, c.Size, turkish), c.Turkish) << c.Size;
    }
}

// Sets LC_ALL for the test's duration.
class PinnedLocale {
public:
    explicit PinnedLocale(const char* aName) {
        if (const char* old = std::getenv("LC_ALL"))
            FOld = old;
        setenv("LC_ALL", aName, 1);
    }
    ~PinnedLocale() {
        if (FOld)
            setenv("LC_ALL", FOld->c_str(), 1);
        else
            unsetenv("LC_ALL");
    }

private:
    std::optional<std::string> FOld;
};

// Without an explicit format, the separators come from the locale named in the environment; the C
// locale has no grouping and uses "." for decimals. The test is skipped when either named locale
// cannot be loaded.
TEST(NumberTexts, FormatByteSizeFollowsTheUsersLocale) {
    TdvNumberFormat probe;
    if (!dvNumberFormatOfLocale("tr_TR.UTF-8", probe) || !dvNumberFormatOfLocale("en_US.UTF-8", probe))
        GTEST_SKIP() << "tr_TR.UTF-8 or en_US.UTF-8 is not installed (Scripts/setup.sh generates them)";
    {
        PinnedLocale locale("tr_TR.UTF-8");
        EXPECT_EQ(FormatByteSize(2, int64_t(5) << 30), "5.120,00 MB");
    }
    {
        PinnedLocale locale("en_US.UTF-8");
        EXPECT_EQ(FormatByteSize(2, int64_t(5) << 30), "5,120.00 MB");
    }
    {
        PinnedLocale locale("C");
        EXPECT_EQ(FormatByteSize(2, int64_t(5) << 30), "5120.00 MB");
    }
}

// Each byte becomes exactly three decimal digits, so 256 bytes give 768 digits, and bytes 0, 1 and
// 2 begin "000001002".
TEST(NumberTexts, DigitsRoundTripEveryByte) {
    TBytes every(256);
    for (int i = 0; i < 256; ++i)
        every[i] = static_cast<uint8_t>(i);
    const std::string digits = BytesToDigits(every);
    EXPECT_EQ(digits.size(), 768u);
    EXPECT_EQ(digits.substr(0, 9), "000001002");
    EXPECT_EQ(DigitsToBytes(digits), every);

    const std::string random = RandomBytes(1000, 7);
    const TBytes bytes(random.begin(), random.end());
    EXPECT_EQ(DigitsToBytes(BytesToDigits(bytes)), bytes);
    EXPECT_EQ(BytesToDigits({65, 66}), "065066");
    EXPECT_EQ(DigitsToBytes(""), TBytes{});
}

TEST(NumberTexts, DigitsToBytesStopsAtTheFirstGroupThatIsNoNumber) {
    // Digits are read in groups of three. The first group that is not a number adds a zero byte
    // and ends the parsing. A trailing single digit is dropped, while a trailing group of two
    // digits is still read.
    const std::pair<std::string, TBytes> cases[] = {
        {"065x66067", {65, 0}},                 // the bad group leaves a zero byte
        {"abc", {0}},           {"0650", {65}}, // a last lone digit is no group
        {"06566", {65, 66}},                    // a last group of two digits still counts
        {"065 66", {65, 0}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(DigitsToBytes(text), expected) << text;
}

TEST(Checksums, Crc32OfTextUsesTheAnsiCodePage) {
    // 0xCBF43926 is the standard CRC-32 check value for "123456789". The UTF-8 text below is
    // converted to Windows-1254 bytes before hashing.
    EXPECT_EQ(Crc32OfText("123456789"), 0xCBF43926u);
    EXPECT_EQ(Crc32OfText(""), 0u);
    const std::string ansi = "\xF0\xFC\xFE"; // ğüş in Windows-1254
    EXPECT_EQ(Crc32OfText("ğüş"), crc32(0, reinterpret_cast<const Bytef*>(ansi.data()), 3));
}

TEST(Checksums, Crc32OfStreamReadsFromTheCurrentPositionToTheEnd) {
    // The data is 3 MiB plus 123 bytes, so hashing spans several chunks. The result must equal
    // zlib's crc32 over the same bytes.
    const std::string data = RandomBytes(3 * 1048576 + 123, 3); // more than one chunk
    std::istringstream stream(data);
    EXPECT_EQ(Crc32OfStream(stream),
              crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));

    std::istringstream partial(data);
    // Hashing starts wherever the stream is positioned, so the first 1000 bytes are left out here.
    partial.seekg(1000);
    EXPECT_EQ(Crc32OfStream(partial),
              crc32(0, reinterpret_cast<const Bytef*>(data.data() + 1000), uInt(data.size() - 1000)));

    std::istringstream empty;
    EXPECT_EQ(Crc32OfStream(empty), 0u);
}

// ---- Texts

TEST(Texts, ReplaceTextNoCase) {
    struct Case {
        std::string Old, New, Text, Expected;
    };
    // Matching ignores case, including the Turkish dotted capital I. An empty old text leaves the
    // text unchanged.
    const Case cases[] = {
        {"%systemroot%", "/", "%SystemRoot%/System32", "//System32"},
        {"ab", "", "aABb", ""}, // a replacement joins a new occurrence, which goes too
        {"x", "y", "XxX", "yyy"},
        {"", "y", "text", "text"},
        {"a", "AA", "bab", "bAAb"}, // the new text holds the old one: no endless loop
        {"a", "aa", "aXa", "aaXaa"},
        {"İ", "i", "İstanbul İzmir", "istanbul izmir"},
        {"missing", "y", "text", "text"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReplaceTextNoCase(c.Old, c.New, c.Text), c.Expected) << c.Old << " in " << c.Text;
}

TEST(Texts, NormalizeCode) {
    // Trims, maps Turkish letters to their plain ASCII capitals and upper-cases the result. It
    // keeps only letters, digits, "-" and ".", and drops blanks, "/", "_", "@" and other symbols.
    const std::pair<std::string, std::string> cases[] = {
        {"  abç-12.x  ", "ABC-12.X"},
        {"çÇöÖüÜğĞıİşŞ", "CCOOUUGGIISS"},
        {"ab/cd ef", "ABCDEF"},
        {"x_y@z€", "XYZ"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(NormalizeCode(text), expected) << text;
}

TEST(Texts, NormalizePhone) {
    // Blanks and parentheses are removed and "-" is kept. A result that would be only "+" becomes
    // empty.
    const std::pair<std::string, std::string> cases[] = {
        {" +90 (212) 555 12 34 ", "+902125551234"}, {"+", ""}, {" ( + ) ", ""}, {"", ""}, {"05-55", "05-55"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(NormalizePhone(text), expected) << text;
}

TEST(Validators, EMail) {
    // Only ASCII is accepted, the domain must contain a dot and may not end with one, and the
    // whole string must match, so a trailing line break fails.
    const std::pair<std::string, bool> cases[] = {
        {"ali.veli+test@my-domain.com.tr", true},
        {"a@b.c", true},
        {"x_y@sub.domain.org", true},
        {"ali@localhost", false}, // the domain has no dot
        {"ali@domain.", false},
        {"ali@-.x", true}, // the pattern allows it
        {"@domain.com", false},
        {"ali veli@domain.com", false},
        {"ayşe@domain.com", false},
        {"ali@domain.com\n", false}, // a trailing line break does not pass
        {"", false},
    };
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(IsValidEMail(text), valid) << text;
}

TEST(Validators, URL) {
    // The scheme is optional, but when present it must be http or https. The host needs a dot, so
    // a bare name such as localhost fails.
    const std::pair<std::string, bool> cases[] = {
        {"http://www.dravelo.com", true},
        {"https://dravelo.com/tools/DraveloSrv.exe?x=1&y=2#top", true},
        {"dravelo.com", true},
        {"sub.dravelo.com:8080/path", true},
        {"localhost", false},
        {"ftp://dravelo.com", false},
        {"http://dra velo.com", false},
        {"http://dravelo.com\n", false},
        {"", false},
    };
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(IsValidURL(text), valid) << text;
}

TEST(Validators, URLWithHeavyBacktrackingIsRejected) {
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "a.";
    text += " ";
    // A 4001-character input of repeated "a." ending in a blank forces heavy backtracking. It must
    // still end with false rather than hang or throw.
    EXPECT_FALSE(IsValidURL(text));
}

TEST(Validators, InvalidUtf8IsRejected) {
    // Malformed UTF-8 makes both validators return false.
    EXPECT_FALSE(IsValidEMail("a\xFF@b.com"));
    EXPECT_FALSE(IsValidURL("http://b.com/\xC3"));
}

TEST(Validators, Identifier) {
    struct Case {
        std::string Text;
        int MinLength;
        bool AllowEmpty;
        bool Valid;
    };
    // From the table: empty text passes only with AllowEmpty, and the length must exceed
    // MinLength. Only ASCII letters, digits and ". - _ @" are allowed. Doubled ".", "-" or "_"
    // fail, and so does ending in one of them, except for the case at the end of the list.
    const Case cases[] = {
        {"", 3, true, true},
        {"", 3, false, false},
        {"abcd", 3, false, true},
        {"abc", 3, false, false}, // must be longer than the minimum
        {"a.b-c_d@E9", 3, false, true},
        {"ab..cd", 1, false, false},
        {"ab--cd", 1, false, false},
        {"ab__cd", 1, false, false},
        {"abcd.", 1, false, false},
        {"abcd-", 1, false, false},
        {"abcd_", 1, false, false},
        {"a.bc.", 1, false, true}, // only the first "." must not be last
        {"ab cd", 1, false, false},
        {"abçd", 1, false, false},
        {"ab#cd", 1, false, false},
        {"ab[cd", 1, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsValidIdentifier(c.Text, c.MinLength, c.AllowEmpty), c.Valid) << c.Text;
}

TEST(Validators, MinLengthCountsCharacters) {
    // Length is counted in characters, not bytes, so multi-byte Turkish letters count once each.
    EXPECT_TRUE(HasMinLength("", 6, true));
    EXPECT_FALSE(HasMinLength("", 6, false));
    EXPECT_TRUE(HasMinLength("şifre1", 6, false)); // six characters, seven bytes
    EXPECT_FALSE(HasMinLength("ğüşöç", 6, false)); // ten bytes, five characters
    EXPECT_TRUE(HasMinLength("abcdef", 6, false));
}

// ---- Role checks

TEST(RoleChecks, CommandLineText) {
    // Arguments containing blanks, and empty ones, are quoted; all others are written bare,
    // separated by single blanks.
    const TdvCommandLine line{{"/opt/Dravelo Setup/setup", "-k", "service", "two words", ""}};
    EXPECT_EQ(line.Text(), "\"/opt/Dravelo Setup/setup\" -k service \"two words\" \"\"");
}

TEST(RoleChecks, Switches) {
    struct Case {
        std::vector<std::string> Args;
        bool ServiceMode, ServiceOrUI, RDP;
    };
    // Service mode needs "install" or "uninstall" as a whole argument after one "-" or "/", in any
    // case. The UI check looks for " -UI" or "-k" in the line text, and RDP matches "RDP" anywhere
    // in it, in any case. The three checks are independent, so one line can pass all of them.
    const Case cases[] = {
        {{"setup"}, false, false, false},
        {{"setup", "-install"}, true, false, false},
        {{"setup", "/Install", "-silent"}, true, false, false},
        {{"setup", "/UNINSTALL"}, true, false, false},
        {{"setup", "--install"}, false, false, false}, // the switch must follow one mark
        {{"setup", "-installer"}, false, false, false},
        {{"setup", "install"}, false, false, false},
        {{"setup", "-k", "Service"}, false, true, false},
        {{"setup", "-ui"}, false, true, false},
        {{"setup", "-uifoo"}, false, true, false}, // " -UI" is found inside the line
        {{"setup-ui"}, false, false, false},       // no blank before it
        {{"setup", "-rdp"}, false, false, true},
        {{"setup", "x-RDPy"}, false, false, true},
        {{"setup", "-install", "-ui", "-rdp"}, true, true, true},
    };
    for (const Case& c : cases) {
        const TdvCommandLine line{c.Args};
        SCOPED_TRACE(line.Text());
        EXPECT_EQ(IsServiceModeOf(line), c.ServiceMode);
        EXPECT_EQ(HasServiceOrUISwitch(line), c.ServiceOrUI);
        EXPECT_EQ(HasRDPSwitch(line), c.RDP);
    }
}

TEST(RoleChecks, ProcessCommandLineIsOurOwn) {
    // Reads the running process's own arguments, so the first one names the test program.
    const TdvCommandLine line = dvProcessCommandLine();
    ASSERT_FALSE(line.Args.empty());
    EXPECT_EQ(fs::path(line.Args[0]).filename(), "InstallTests");
    EXPECT_FALSE(IsServiceMode()); // the tests run without INSTALL or UNINSTALL
}

// The marker is the program file with its extension replaced by ".rha", in the same folder. A
// program file without an extension gets ".rha" appended, and a folder with that name does not
// count.
TEST(RoleChecks, MarkerFileBesideTheProgram) {
    TdvTempFolder folder;
    TFakePlatform platform;
    platform.Folders().ProgramFile = folder / "DraveloSetup.exe";
    EXPECT_FALSE(HasMarkerFile());
    WriteFile(folder.Path() / "DraveloSetup.rha", "");
    EXPECT_TRUE(HasMarkerFile());

    platform.Folders().ProgramFile = folder / "noext";
    EXPECT_FALSE(HasMarkerFile());
    fs::create_directories(folder.Path() / "noext.rha"); // a folder is no marker
    EXPECT_FALSE(HasMarkerFile());
}

} // namespace
