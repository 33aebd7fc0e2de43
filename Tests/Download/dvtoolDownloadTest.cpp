// dvtool download end to end: the real program against the local HTTP server.

#include "Support/dvTestHttpServer.h"
#include "Support/dvTestProcess.h"
#include "dvTempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// Reads the whole file as bytes. A file that cannot be opened gives an empty TBytes, because a
// failed stream yields no characters.
TBytes ReadFile(const std::string& aPath) {
    std::ifstream in(aPath, std::ios::binary);
    return TBytes(std::istreambuf_iterator<char>(in), {});
}

class DvtoolDownloadTest : public ::testing::Test {
protected:
    // Builds the argument list in this order: the tool, the subcommand, the local server as
    // download host, a settings file inside the temp folder that no test creates, the URLs, and
    // the output folder. Bare paths such as "/tools/Uninstall.exe" are accepted as downloads from
    // the download host, while a relative path is refused.
    std::vector<std::string> Command(std::vector<std::string> aUrls) {
        std::vector<std::string> command = {DV_DVTOOL,          "download",   "--download-host",
                                            FServer.HostPort(), "--settings", FFolder / "none.ini"};
        command.insert(command.end(), aUrls.begin(), aUrls.end());
        command.insert(command.end(), {"--to", FFolder / "out"});
        return command;
    }

    TdvTestHttpServer FServer;
    TdvTempFolder FFolder;
};

// The 2,500,000-byte file is large enough to give percentage progress lines. The second file's
// first two requests get 404, so two failed attempts must appear before it completes.
TEST_F(DvtoolDownloadTest, EveryFileArrivesWithProgressAndStateLines) {
    FServer.AddFile("/tools/DraveloMgr.exe", TdvTestHttpServer::Pattern(2500000));
    FServer.AddFile("/tools/Uninstall.exe", TdvTestHttpServer::Pattern(10));
    FServer.SetFault(TdvTestHttpFault::tfNotFound, 2, "/tools/Uninstall.exe");
    TdvTestProcess dvtool(Command({FServer.Url("/tools/DraveloMgr.exe"), "/tools/Uninstall.exe"}));
    // ASSERT stops the test here, so no file comparisons run after a failed run. The tool's output
    // goes into the failure message.
    ASSERT_EQ(dvtool.Wait(), 0) << dvtool.Output();
    EXPECT_EQ(ReadFile(FFolder / "out/DraveloMgr.exe"), TdvTestHttpServer::Pattern(2500000));
    EXPECT_EQ(ReadFile(FFolder / "out/Uninstall.exe"), TdvTestHttpServer::Pattern(10));
    const std::string output = dvtool.Output();
    EXPECT_NE(output.find("DraveloMgr.exe: 0 bytes, Bekliyor..."), std::string::npos) << output;
    EXPECT_NE(output.find("İndiriliyor..."), std::string::npos) << output;
    // The "%" shows that at least one progress line carried a percentage.
    EXPECT_NE(output.find("%, İndiriliyor..."), std::string::npos) << output;
    EXPECT_NE(output.find("DraveloMgr.exe: 2500000 / 2500000 bytes, Tamamlandı."), std::string::npos)
        << output;
    EXPECT_NE(output.find("Uninstall.exe: 0 bytes, İndirilemedi! (attempt 1: HTTP 404 Not Found)"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("(attempt 2: HTTP 404 Not Found)"), std::string::npos) << output;
    EXPECT_NE(output.find("Uninstall.exe: 10 / 10 bytes, Tamamlandı."), std::string::npos) << output;
}

// No file is registered, so every attempt gets a failure. The tool keeps retrying until the test
// sees the failure line, sends SIGINT and expects exit code 130 (128 plus the signal number). No
// partial file may be left behind.
TEST_F(DvtoolDownloadTest, FileThatKeepsFailingIsRetriedUntilInterrupted) {
    TdvTestProcess dvtool(Command({FServer.Url("/tools/missing.exe")}));
    ASSERT_TRUE(dvtool.WaitForOutput("İndirilemedi!", 3)) << dvtool.Output();
    dvtool.Signal(SIGINT);
    EXPECT_EQ(dvtool.Wait(), 130) << dvtool.Output();
    EXPECT_NE(dvtool.Output().find("stopped; 1 file(s) did not arrive"), std::string::npos)
        << dvtool.Output();
    EXPECT_FALSE(std::filesystem::exists(FFolder / "out/missing.exe"));
}

TEST_F(DvtoolDownloadTest, UrlsThatNameNoFileAreRefused) {
    for (const std::string url : {"ftp://127.0.0.1/a.exe", "http://127.0.0.1/tools/", "relative/a.exe"}) {
        SCOPED_TRACE(url);
        TdvTestProcess dvtool(Command({url}));
        EXPECT_EQ(dvtool.Wait(), 2);
        EXPECT_NE(dvtool.Output().find("not an http:// URL of a file: " + url), std::string::npos)
            << dvtool.Output();
    }
    EXPECT_TRUE(FServer.Requests().empty());
}

// A regular file named "out" stands where the output folder must be created. The write failure
// gives exit code 1, which differs from 2 for bad arguments and 130 for interruption.
TEST_F(DvtoolDownloadTest, FileThatCannotBeWrittenFailsTheCommand) {
    FServer.AddFile("/tools/a.exe", {'a'});
    std::ofstream(FFolder / "out") << "a file where the folder should be";
    TdvTestProcess dvtool(Command({"/tools/a.exe"}));
    EXPECT_EQ(dvtool.Wait(), 1) << dvtool.Output();
    EXPECT_NE(dvtool.Output().find("a.exe: cannot"), std::string::npos) << dvtool.Output();
}

} // namespace
