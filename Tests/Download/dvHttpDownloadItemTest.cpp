/*
 * Checks download items and their helper functions without a network. A TdvHttpDownloadItem splits
 * its URL when built, counts errors and gathers received bytes. When it reaches download_Completed
 * it writes those bytes through dvWriteDownloadedFile, and its state and data are fixed from then
 * on. dvWriteDownloadedFile either replaces the target whole or leaves the folder as it was, and
 * the text and action helpers map item states and byte counts to what a download list shows.
 */
#include "Download/dvHttpDownloadTexts.h"
#include "Download/dvHttpDownloader.h"

#include "dvFullDisk.h"
#include "dvTempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& aPath) {
    std::ifstream in(aPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteText(const std::string& aPath, const std::string& aText) {
    std::ofstream(aPath, std::ios::binary) << aText;
}

// Everything in the folder, so that a test sees stray temporary files.
std::vector<std::string> Listing(const fs::path& aFolder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(aFolder))
        names.push_back(fs::relative(entry.path(), aFolder).string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(HttpDownloadItem, UrlIsSplitIntoAddressPortAndPath) {
    struct TCase {
        std::string Url;
        std::string Addr;
        std::string Port;
        std::string Path;
        std::string File;
    };
    // Only an http scheme, in any case, is parsed; other schemes and malformed text give empty
    // fields. The port defaults to 80. Without a path, the whole host text, port included, serves
    // as both path and file name, and a path ending in "/" leaves the file name empty.
    const TCase cases[] = {
        {"ftp://host/a/b.exe", "", "", "", ""},
        {"https://host/a/b.exe", "", "", "", ""},
        {"http:/", "", "", "", ""},
        {"http://dravelo.example/a/b.exe", "dravelo.example", "80", "/a/b.exe", "b.exe"},
        {"HTTP://Dravelo.Example/a/b.exe", "Dravelo.Example", "80", "/a/b.exe", "b.exe"},
        {"http://dravelo.example:8080/a/b.exe", "dravelo.example", "8080", "/a/b.exe", "b.exe"},
        {"http://dravelo.example:8080", "dravelo.example", "8080", "dravelo.example:8080",
         "dravelo.example:8080"},
        {"http://dravelo.example", "dravelo.example", "80", "dravelo.example", "dravelo.example"},
        {"http://dravelo.example/tools/", "dravelo.example", "80", "/tools/", ""},
        // The first ":" ends the address even inside the path.
        {"http://h/p:1/x", "h/p", "1", "/p:1/x", "x"},
        {"http://", "", "80", "", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Url);
        const TdvHttpDownloadItem item(nullptr, nullptr, "tag", c.Url, "");
        EXPECT_EQ(item.ServerAddr(), c.Addr);
        EXPECT_EQ(item.ServerPort(), c.Port);
        EXPECT_EQ(item.ServerFileName(), c.Path);
        EXPECT_EQ(item.FileName(), c.File);
    }
    // A given file name is used as is instead of the last part of the path.
    const TdvHttpDownloadItem named(nullptr, nullptr, "tag", "http://h/a/b.exe", "/tmp/x.exe");
    EXPECT_EQ(named.FileName(), "/tmp/x.exe");
}

TEST(HttpDownloadItem, CompletedItemIgnoresEveryLaterState) {
    TdvTempFolder folder;
    auto item = std::make_shared<TdvHttpDownloadItem>(nullptr, nullptr, "tag", "http://h/f", folder / "f");
    item->SetState(TdvHttpDownloadItemState::download_Error);
    // Setting the same state again is not a new error, so the count stays 1.
    item->SetState(TdvHttpDownloadItemState::download_Error);
    EXPECT_EQ(item->ErrorCount(), 1);
    item->SetState(TdvHttpDownloadItemState::download_Progress);
    item->AddReceivedData({'a', 'b'});
    // Completion writes the two bytes gathered so far to the file.
    item->SetState(TdvHttpDownloadItemState::download_Completed);
    for (auto state : {TdvHttpDownloadItemState::download_Error, TdvHttpDownloadItemState::download_Waiting,
                       TdvHttpDownloadItemState::download_Progress}) {
        item->SetState(state);
        EXPECT_EQ(item->State(), TdvHttpDownloadItemState::download_Completed);
    }
    item->AddReceivedData({'c'});
    // After completion, added data and Reset are both ignored, so the count, the size and the file
    // keep their completed values.
    item->Reset();
    EXPECT_EQ(item->ErrorCount(), 1);
    EXPECT_EQ(item->ReceivedSize(), 2);
    EXPECT_EQ(ReadFile(folder / "f"), "ab");
    EXPECT_EQ(item->WriteError(), "");
}

TEST(HttpDownloadItem, FailedWriteIsReportedAndLeavesNoFileBehind) {
    TdvTempFolder folder;
    WriteText(folder / "plain", "a file where a folder should be");
    auto item =
        std::make_shared<TdvHttpDownloadItem>(nullptr, nullptr, "tag", "http://h/f", folder / "plain/f.exe");
    item->AddReceivedData({'x'});
    item->SetState(TdvHttpDownloadItemState::download_Completed);
    // A write failure does not stop completion; it is reported through WriteError instead.
    EXPECT_EQ(item->State(), TdvHttpDownloadItemState::download_Completed);
    EXPECT_NE(item->WriteError(), "");
    // Only plain is left, so no partial or temporary file remains.
    EXPECT_EQ(Listing(folder.Path()), std::vector<std::string>{"plain"});
}

TEST(HttpDownloadedFile, ReplacesTheOldFileWhole) {
    TdvTempFolder folder;
    WriteText(folder / "f.exe", "old program");
    std::string error;
    // The old content is replaced whole, not overwritten in part.
    ASSERT_TRUE(dvWriteDownloadedFile(folder / "f.exe", {'n', 'e', 'w'}, error)) << error;
    EXPECT_EQ(ReadFile(folder / "f.exe"), "new");
    // Missing parent folders are created, and empty data gives a zero-length file.
    ASSERT_TRUE(dvWriteDownloadedFile(folder / "a/b/empty.exe", {}, error)) << error;
    EXPECT_EQ(fs::file_size(folder / "a/b/empty.exe"), 0u);
    EXPECT_EQ(Listing(folder.Path()), (std::vector<std::string>{"a", "a/b", "a/b/empty.exe", "f.exe"}));
}

TEST(HttpDownloadedFile, FailuresLeaveNeitherAPartNorATemporaryFile) {
    TdvTempFolder folder;
    // A folder of that name cannot be replaced by the file.
    fs::create_directories(folder / "busy.exe/inside");
    WriteText(folder / "plain", "x");
    // A folder in the way, a file as parent and an empty path each fail with an error text.
    for (const std::string& target : {folder / "busy.exe", folder / "plain/f.exe", std::string()}) {
        SCOPED_TRACE(target);
        std::string error;
        EXPECT_FALSE(dvWriteDownloadedFile(target, {'x', 'y'}, error));
        EXPECT_NE(error, "");
    }
    // The listing shows that no temporary file survived and that the existing entries are
    // untouched.
    EXPECT_EQ(Listing(folder.Path()), (std::vector<std::string>{"busy.exe", "busy.exe/inside", "plain"}));
}

// A full disk while the new program is written keeps the old program whole.
TEST(HttpDownloadedFile, FullDiskKeepsTheOldFile) {
    TdvTempFolder folder;
    WriteText(folder / "f.exe", "old program");
    EXPECT_TRUE(WriteFailsOnAFullDisk([&](std::string& aError) {
        return dvWriteDownloadedFile(folder / "f.exe", TBytes(5000, 'n'), aError);
    }));
    // The old program must remain byte for byte, with no temporary file beside it.
    EXPECT_EQ(ReadFile(folder / "f.exe"), "old program");
    EXPECT_EQ(Listing(folder.Path()), std::vector<std::string>{"f.exe"});
}

TEST(HttpDownloadItems, IndexOutsideTheListIsAnError) {
    TdvHttpDownloadItems items;
    items.Add(nullptr, "a", "http://h/a", "a");
    EXPECT_EQ(items.Count(), 1);
    EXPECT_EQ(items.pItems(0)->Index(), 0);
    // Indexes are checked in both directions and throw std::out_of_range instead of reading past
    // the list.
    EXPECT_THROW(items.pItems(1), std::out_of_range);
    EXPECT_THROW(items.pItems(-1), std::out_of_range);
    EXPECT_THROW(items.Remove(1), std::out_of_range);
}

TEST(HttpDownloadTexts, StateTextsOfTheDownloadList) {
    using S = TdvHttpDownloadItemState;
    // Both waiting states share one text.
    const std::pair<S, std::string> cases[] = {
        {S::download_Waiting, "Bekliyor..."},     {S::download_WaitingForConnection, "Bekliyor..."},
        {S::download_Progress, "İndiriliyor..."}, {S::download_Paused, "Duraklatıldı."},
        {S::download_Error, "İndirilemedi!"},     {S::download_Completed, "Tamamlandı."},
    };
    for (const auto& [state, text] : cases)
        EXPECT_EQ(dvHttpDownloadStateText(state), text);
}

TEST(HttpDownloadTexts, ProgressRoundsHalvesToEven) {
    using S = TdvHttpDownloadItemState;
    struct TCase {
        S State;
        int64_t Received;
        int64_t Total;
        std::string Text;
    };
    // The percentage is received*100/total, rounded half to even: 1/8 = 12.5 gives 12, 3/8 = 37.5
    // gives 38, 1/200 = 0.5 gives 0 and 3/200 = 1.5 gives 2. Nothing received, a total of 0 or a
    // completed item gives an empty text, while an error still shows its percentage. The last
    // case, 2^30 of 2^32, checks sizes beyond 32 bits and gives 25.
    const TCase cases[] = {
        {S::download_Progress, 1, 8, "12%"},
        {S::download_Progress, 3, 8, "38%"},
        {S::download_Progress, 1, 200, "0%"},
        {S::download_Progress, 3, 200, "2%"},
        {S::download_Progress, 50, 100, "50%"},
        {S::download_Progress, 100, 100, "100%"},
        {S::download_Progress, 0, 100, ""},
        {S::download_Progress, 10, 0, ""},
        {S::download_Completed, 100, 100, ""},
        {S::download_Error, 1, 3, "33%"},
        {S::download_Progress, 1 << 30, int64_t(1) << 32, "25%"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(dvHttpDownloadProgressText(c.State, c.Received, c.Total), c.Text)
            << c.Received << "/" << c.Total;
}

TEST(HttpDownloadActions, ChangeActionFollowsTheState) {
    using S = TdvHttpDownloadItemState;
    using A = TdvHttpDownloadItemAction;
    // Progress, Error and Completed each have their own action; every other state gives
    // dia_Changed.
    const std::pair<S, A> cases[] = {
        {S::download_Waiting, A::dia_Changed},      {S::download_WaitingForConnection, A::dia_Changed},
        {S::download_Progress, A::dia_Downloading}, {S::download_Paused, A::dia_Changed},
        {S::download_Error, A::dia_Error},          {S::download_Completed, A::dia_Completed},
    };
    for (const auto& [state, action] : cases)
        EXPECT_EQ(dvHttpDownloadActionOf(state), action);
}

} // namespace
